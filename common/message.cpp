/*
 * Writes a number as lowercase hex without padding.
 */
#include "common/message.h"

namespace lumo {

std::string Hex(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char text[16];
  int length = 0;
  // Runs once even for zero, giving "0".
  do {
    text[length++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  // Reverses the digits: 31 was stored as "f1".
  return std::string(std::reverse_iterator(text + length), std::reverse_iterator(text));
}

}  // namespace lumo
