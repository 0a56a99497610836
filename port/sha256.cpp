#include "port/sha256.h"

#include "common/message.h"

// The digest's text; the digest itself comes from one file per system (sha256_win32.cpp,
// sha256_openssl.cpp).

namespace lumo::port {

std::string Sha256::FinalHex() { return DigestHex(Final()); }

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
