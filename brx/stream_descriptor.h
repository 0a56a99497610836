#pragma once
// Stream descriptors and name fields. Dialogue, music, cutscene and level references are all
// stored as one 32-byte descriptor, and all become a 32-byte zero-padded file name in the PC
// level.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "brx/binary_input_stream.h"

namespace lumo {

// Eight words, each value split over two of them by exclusive or.
struct StreamDescriptor {
  std::array<std::uint32_t, 8> words{};
  std::uint32_t Sector() const { return words[0] ^ words[5]; }
  std::uint32_t Size() const { return words[1] ^ words[7]; }
  std::uint32_t Identity() const { return words[2] ^ words[6]; }
  bool Empty() const { return words == std::array<std::uint32_t, 8>{}; }
};

inline StreamDescriptor ReadStreamDescriptor(CBinaryInputStream& stream) {
  StreamDescriptor descriptor;
  for (std::uint32_t& word : descriptor.words) word = stream.U32Read();
  return descriptor;
}

// The name followed by zero bytes up to 32; the caller makes sure the name fits.
inline std::vector<std::uint8_t> NameField(std::string_view name) {
  std::vector<std::uint8_t> field(name.begin(), name.end());
  field.resize(32, 0);
  return field;
}

}  // namespace lumo
