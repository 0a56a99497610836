#pragma once
// Message digests from the platform's maintained implementations: libcrypto's EVP interface on
// Linux, the system's BCrypt providers on Windows. SHA-256 records what the port writes; MD5
// and SHA-1 (beside SHA-256) describe a whole disc image for comparison with dump databases.
// Digests are written as lower-case hexadecimal digits, the form sha256sum and md5sum print.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace lumo::port {

enum class DigestKind { Md5, Sha1, Sha256 };

class MessageDigest {
 public:
  explicit MessageDigest(DigestKind kind);
  ~MessageDigest();
  MessageDigest(const MessageDigest&) = delete;
  MessageDigest& operator=(const MessageDigest&) = delete;

  void Update(std::span<const std::uint8_t> bytes);
  // Ends the digest; the object cannot be updated afterwards.
  std::vector<std::uint8_t> Final();
  std::string FinalHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class Sha256 {
 public:
  Sha256() : digest_(DigestKind::Sha256) {}

  void Update(std::span<const std::uint8_t> bytes) { digest_.Update(bytes); }
  // Ends the digest; the object cannot be updated afterwards.
  std::array<std::uint8_t, 32> Final();
  std::string FinalHex() { return digest_.FinalHex(); }

 private:
  MessageDigest digest_;
};

// "MD5", "SHA-1", "SHA-256": the digest's name in messages.
const char* DigestName(DigestKind kind);

std::string DigestHex(std::span<const std::uint8_t> digest);

}  // namespace lumo::port
