// SHA-256 on Windows: the system's BCrypt provider.

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "common/message.h"
#include "port/sha256.h"

namespace lumo::port {

// One hash object per digest over the process-wide SHA-256 provider, opened once.
struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

namespace {

BCRYPT_ALG_HANDLE Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    const NTSTATUS status = BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (status < 0)
      Fail("SHA-256 is not available (BCrypt status ", PrefixedHex(static_cast<std::uint32_t>(status)), ")");
    return handle;
  }();
  return provider;
}

void Check(NTSTATUS status, const char* what) {
  if (status < 0)
    Fail("SHA-256 ", what, " failed (BCrypt status ", PrefixedHex(static_cast<std::uint32_t>(status)), ")");
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
  Check(BCryptCreateHash(Provider(), &state_->hash, nullptr, 0, nullptr, 0, 0), "start");
}

Sha256::~Sha256() {
  if (state_->hash) BCryptDestroyHash(state_->hash);
}

void Sha256::Update(std::span<const std::uint8_t> bytes) {
  // BCryptHashData takes at most 4 GiB at a time.
  while (!bytes.empty()) {
    const std::size_t count = std::min<std::size_t>(bytes.size(), 0x40000000);
    Check(BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(count), 0), "update");
    bytes = bytes.subspan(count);
  }
}

std::array<std::uint8_t, 32> Sha256::Final() {
  std::array<std::uint8_t, 32> digest{};
  Check(BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0), "finish");
  return digest;
}

}  // namespace lumo::port
