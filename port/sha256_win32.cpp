// MD5, SHA-1 and SHA-256 on Windows: the system's BCrypt providers.

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "common/message.h"
#include "port/sha256.h"

namespace lumo::port {

// One hash object per digest over the process-wide provider of its algorithm, opened once.
struct MessageDigest::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  const char* name = nullptr;
  ULONG length = 0;
};

namespace {

BCRYPT_ALG_HANDLE OpenProvider(LPCWSTR algorithm, const char* name) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  const NTSTATUS status = BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0);
  // A negative NTSTATUS is an error; success and informational codes are zero or above.
  if (status < 0) Fail(name, " is not available (BCrypt status ", PrefixedHex(static_cast<std::uint32_t>(status)), ")");
  return handle;
}

BCRYPT_ALG_HANDLE Provider(DigestKind kind) {
  switch (kind) {
    case DigestKind::Md5: {
      // A function-local static is set once even when threads race here. If OpenProvider throws,
      // it stays unset and the next call tries again.
      static const BCRYPT_ALG_HANDLE provider = OpenProvider(BCRYPT_MD5_ALGORITHM, "MD5");
      return provider;
    }
    case DigestKind::Sha1: {
      static const BCRYPT_ALG_HANDLE provider = OpenProvider(BCRYPT_SHA1_ALGORITHM, "SHA-1");
      return provider;
    }
    case DigestKind::Sha256: break;
  }
  static const BCRYPT_ALG_HANDLE provider = OpenProvider(BCRYPT_SHA256_ALGORITHM, "SHA-256");
  return provider;
}

void Check(NTSTATUS status, const char* name, const char* what) {
  if (status < 0)
    Fail(name, " ", what, " failed (BCrypt status ", PrefixedHex(static_cast<std::uint32_t>(status)), ")");
}

}  // namespace

MessageDigest::MessageDigest(DigestKind kind) : state_(std::make_unique<State>()) {
  state_->name = DigestName(kind);
  // BCryptFinishHash needs an output size equal to the algorithm's digest length, so this value
  // must match the provider chosen below.
  state_->length = kind == DigestKind::Md5 ? 16 : kind == DigestKind::Sha1 ? 20 : 32;
  // With a null buffer of size 0, BCrypt allocates the hash object's memory itself and
  // BCryptDestroyHash releases it.
  Check(BCryptCreateHash(Provider(kind), &state_->hash, nullptr, 0, nullptr, 0, 0), state_->name, "start");
}

MessageDigest::~MessageDigest() {
  if (state_->hash) BCryptDestroyHash(state_->hash);
}

void MessageDigest::Update(std::span<const std::uint8_t> bytes) {
  // BCryptHashData takes at most 4 GiB at a time.
  while (!bytes.empty()) {
    // The cap is 1 GiB, which fits a ULONG: 2.5 GiB goes in as 1, 1 and 0.5 GiB. An empty span
    // makes no call.
    const std::size_t count = std::min<std::size_t>(bytes.size(), 0x40000000);
    // The parameter is declared non-const, but BCrypt only reads the input, so the cast changes
    // nothing in the caller's bytes.
    Check(BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(count), 0), state_->name,
          "update");
    bytes = bytes.subspan(count);
  }
}

std::vector<std::uint8_t> MessageDigest::Final() {
  std::vector<std::uint8_t> digest(state_->length);
  Check(BCryptFinishHash(state_->hash, digest.data(), state_->length, 0), state_->name, "finish");
  return digest;
}

}  // namespace lumo::port
