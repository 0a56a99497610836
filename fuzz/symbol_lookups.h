#pragma once
// What the two symbol reader targets share: load a file held in memory, then look up addresses
// taken from the input. A lookup must name a terminated symbol at or below the address, or
// none; demangling the name must not fail either.

#include <cstring>
#include <span>
#include <vector>

#include "crash/symbols.h"
#include "fuzz/fuzz_target.h"

namespace lumo::fuzz {

template <class Symbols>
void LoadAndLookUp(const std::uint8_t* data, std::size_t size) {
  Symbols symbols;
  if (!symbols.load(std::span<const std::uint8_t>(data, size))) return;
  // A few fixed addresses, then every 32-bit word of the input's last 64 bytes.
  std::vector<std::uint64_t> addresses = {0, 1, 0x1000, 0x1010, 0x401000, 0xFFFFFFFFull, ~0ull};
  for (std::size_t at = size > 64 ? size - 64 : 0; at + 4 <= size; at += 4)
    addresses.push_back(std::uint64_t{data[at]} | std::uint64_t{data[at + 1]} << 8 | std::uint64_t{data[at + 2]} << 16 |
                        std::uint64_t{data[at + 3]} << 24);
  for (std::uint64_t address : addresses) {
    crash::detail::SymbolHit hit{};
    if (!symbols.find(address, hit)) continue;
    if (hit.name == nullptr) Finding("a symbol found without a name");
    if (hit.offset > address) Finding("a symbol after the address it names");
    (void)std::strlen(crash::detail::demangle(hit.name));
  }
}

}  // namespace lumo::fuzz
