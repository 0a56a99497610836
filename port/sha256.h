#pragma once
// SHA-256 from the platform's maintained implementation: libcrypto's EVP interface on Linux,
// the system's BCrypt provider on Windows. Digests are written as 64 lower-case hexadecimal
// digits, the form sha256sum prints.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace lumo::port {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::span<const std::uint8_t> bytes);
  // Ends the digest; the object cannot be updated afterwards.
  std::array<std::uint8_t, 32> Final();
  std::string FinalHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string DigestHex(std::span<const std::uint8_t> digest);

}  // namespace lumo::port
