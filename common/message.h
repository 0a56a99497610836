#pragma once
// Failure messages. Every failure of the programs is a std::runtime_error whose text is
// assembled here: offsets as "0x" and lower-case hexadecimal without leading zeros
// (PrefixedHex), counts and identities in decimal.
//
// Three messages print their offsets in decimal, with no "0x", and keep doing so because their
// text is part of what the programs promise:
//   - "unknown sound-bank index <index> at offset <offset>" (brx/media_refs.cpp)
//   - "unknown level search key <key> at offset <offset>" (brx/level_refs.cpp)
//   - "BRX walk ended before EOF at offset <offset> of <size>" (brx/walker.cpp)

#include <concepts>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lumo {

// The digits of lower-case hexadecimal, indexed by their value.
inline constexpr char kHexDigits[] = "0123456789abcdef";

// Lower-case hexadecimal without leading zeros; 0 gives "0".
std::string Hex(std::uint64_t value);

// The same behind "0x", as messages show an offset in a file (and the few identities, flag
// words and status codes they print in hexadecimal): 0x1f48, 0x0.
std::string PrefixedHex(std::uint64_t value);

// A range of offsets as "0x<start>..0x<end>".
std::string HexRange(std::uint64_t start, std::uint64_t end);

namespace detail {
inline void AppendPiece(std::string& out, std::string_view piece) { out += piece; }
inline void AppendPiece(std::string& out, const char* piece) { out += piece; }
inline void AppendPiece(std::string& out, const std::string& piece) { out += piece; }
inline void AppendPiece(std::string& out, char piece) { out += piece; }
template <std::integral T>
  requires(!std::same_as<T, char> && !std::same_as<T, bool>)
void AppendPiece(std::string& out, T piece) {
  out += std::to_string(piece);  // decimal, signed or unsigned as the type says
}
}  // namespace detail

// Concatenates strings and integers (integers in decimal) into one message.
template <class... Pieces>
std::string Message(const Pieces&... pieces) {
  std::string out;
  (detail::AppendPiece(out, pieces), ...);
  return out;
}

// Throws std::runtime_error with the concatenated message.
template <class... Pieces>
[[noreturn]] void Fail(const Pieces&... pieces) {
  throw std::runtime_error(Message(pieces...));
}

}  // namespace lumo
