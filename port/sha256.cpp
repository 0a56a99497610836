#include "port/sha256.h"

// The digest's text; the digest itself comes from one file per system (sha256_win32.cpp,
// sha256_openssl.cpp).

namespace lumo::port {

std::string Sha256::FinalHex() { return DigestHex(Final()); }

std::string DigestHex(std::span<const std::uint8_t> digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (std::uint8_t byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

}  // namespace lumo::port
