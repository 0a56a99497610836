#include "port/sha256.h"

#include <algorithm>

#include "common/message.h"

// The digests' text and SHA-256's fixed length; the digests themselves come from one file per
// system (sha256_win32.cpp, sha256_openssl.cpp).

namespace lumo::port {

std::string MessageDigest::FinalHex() { return DigestHex(Final()); }

std::array<std::uint8_t, 32> Sha256::Final() {
  const std::vector<std::uint8_t> digest = digest_.Final();
  if (digest.size() != 32) Fail("SHA-256 finish failed");
  std::array<std::uint8_t, 32> out{};
  std::copy(digest.begin(), digest.end(), out.begin());
  return out;
}

const char* DigestName(DigestKind kind) {
  switch (kind) {
    case DigestKind::Md5: return "MD5";
    case DigestKind::Sha1: return "SHA-1";
    case DigestKind::Sha256: break;
  }
  return "SHA-256";
}

std::string DigestHex(std::span<const std::uint8_t> digest) {
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (std::uint8_t byte : digest) {
    hex += kHexDigits[byte >> 4];
    hex += kHexDigits[byte & 15];
  }
  return hex;
}

}  // namespace lumo::port
