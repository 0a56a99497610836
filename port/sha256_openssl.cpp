// MD5, SHA-1 and SHA-256 on Linux: libcrypto's EVP interface.

#include <openssl/evp.h>

#include "common/message.h"
#include "port/sha256.h"

namespace lumo::port {

struct MessageDigest::State {
  EVP_MD_CTX* context = nullptr;
  const char* name = nullptr;
};

MessageDigest::MessageDigest(DigestKind kind) : state_(std::make_unique<State>()) {
  state_->name = DigestName(kind);
  const EVP_MD* algorithm = kind == DigestKind::Md5 ? EVP_md5() : kind == DigestKind::Sha1 ? EVP_sha1() : EVP_sha256();
  state_->context = EVP_MD_CTX_new();
  if (!state_->context || EVP_DigestInit_ex(state_->context, algorithm, nullptr) != 1) {
    // When Fail throws out of a constructor the destructor does not run, and State frees nothing
    // itself, so the context is released here. EVP_MD_CTX_free accepts the null left by a failed
    // allocation.
    EVP_MD_CTX_free(state_->context);
    Fail(state_->name, " is not available");
  }
}

MessageDigest::~MessageDigest() { EVP_MD_CTX_free(state_->context); }

void MessageDigest::Update(std::span<const std::uint8_t> bytes) {
  if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) Fail(state_->name, " update failed");
}

std::vector<std::uint8_t> MessageDigest::Final() {
  // The buffer has room for the longest EVP digest; the length written back then cuts it to 16
  // bytes for MD5, 20 for SHA-1 or 32 for SHA-256.
  std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context, digest.data(), &length) != 1) Fail(state_->name, " finish failed");
  digest.resize(length);
  return digest;
}

}  // namespace lumo::port
