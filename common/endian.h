#pragma once
// Little- and big-endian numbers in byte buffers. Level files, disc images and executables
// (the game's, and our own for the crash reporter's symbol readers) are little-endian; the
// stream headers inside dialogue files and movies are big-endian. The loads take any byte type
// (std::byte, std::uint8_t, char) and the caller makes sure the bytes are there.

#include <cstdint>
#include <vector>

namespace lumo {

template <class Byte>
constexpr std::uint8_t ByteValue(Byte byte) {
  return static_cast<std::uint8_t>(byte);
}

template <class Byte>
constexpr std::uint16_t LoadLe16(const Byte* at) {
  return static_cast<std::uint16_t>(ByteValue(at[0]) | ByteValue(at[1]) << 8);
}

template <class Byte>
constexpr std::uint32_t LoadLe32(const Byte* at) {
  return std::uint32_t{ByteValue(at[0])} | std::uint32_t{ByteValue(at[1])} << 8 |
         std::uint32_t{ByteValue(at[2])} << 16 | std::uint32_t{ByteValue(at[3])} << 24;
}

template <class Byte>
constexpr std::uint64_t LoadLe64(const Byte* at) {
  return std::uint64_t{LoadLe32(at)} | std::uint64_t{LoadLe32(at + 4)} << 32;
}

template <class Byte>
constexpr std::uint16_t LoadBe16(const Byte* at) {
  return static_cast<std::uint16_t>(ByteValue(at[0]) << 8 | ByteValue(at[1]));
}

template <class Byte>
constexpr std::uint32_t LoadBe32(const Byte* at) {
  return std::uint32_t{ByteValue(at[0])} << 24 | std::uint32_t{ByteValue(at[1])} << 16 |
         std::uint32_t{ByteValue(at[2])} << 8 | std::uint32_t{ByteValue(at[3])};
}

// Writes the low `bytes` bytes of `value`, lowest first.
constexpr void StoreLe(std::uint8_t* at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void AppendLe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void AppendLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace lumo
