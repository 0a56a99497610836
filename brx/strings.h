#pragma once
// The PC string form: a u16 byte count, then the UTF-8 bytes, no terminator.

#include <cstdint>
#include <string_view>
#include <vector>

namespace lumo {

// Fails with `tooLongMessage` when the text does not fit the 16-bit count.
std::vector<std::uint8_t> PcStringForm(std::string_view text, std::string_view tooLongMessage);

}  // namespace lumo
