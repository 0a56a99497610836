/*
 * Formats 64-bit values as hexadecimal text, each function building on the one before.
 */
#include "common/message.h"

namespace lumo {

std::string Hex(std::uint64_t value) {
  char text[16];
  int length = 0;
  do {
    text[length++] = kHexDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  // Digits were stored lowest first: 0x1f48 sits as 84f1 and is read backwards.
  return std::string(std::reverse_iterator(text + length), std::reverse_iterator(text));
}

std::string PrefixedHex(std::uint64_t value) { return "0x" + Hex(value); }

std::string HexRange(std::uint64_t start, std::uint64_t end) {
  return Message(PrefixedHex(start), "..", PrefixedHex(end));
}

}  // namespace lumo
