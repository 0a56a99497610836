#pragma once
// Reading stream descriptors from a level, and the name fields they become. Dialogue, music,
// cutscene and level references are all stored as one 32-byte descriptor (common/names.h), and
// all become a 32-byte zero-padded file name in the PC level.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "brx/binary_input_stream.h"
#include "common/names.h"

namespace lumo {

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
