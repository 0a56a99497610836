#pragma once
// Level decompression.
//
// Levels lie on the disc compressed with a small LZ77-style scheme. The stream is a sequence of
// groups: one flag byte, then up to eight tokens, one per flag bit from bit 0 up. A 1 bit is a
// literal byte; a 0 bit a back-reference of two bytes a, c that copies (c >> 5) + 3 bytes from
// the absolute window position ((c & 0x1F) << 8) | a, one byte at a time (so a copy may repeat
// what it has just produced). The window holds the last 8192 output bytes, output byte k at
// position k mod 8192, and starts zero-filled.
//
// The decoder fills an 8192-byte block plus room for one token; a token that ends past the block
// writes its last bytes beyond position 8191, and they reach the window's first positions only
// when the block is flushed after that token. A copy that reads those positions in the same token
// reads their older contents. The stream has no end marker: it ends with the input; a flag byte
// with nothing after it, or a back-reference without its second byte, ends it quietly.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "unpacker/progress.h"

namespace lumo::pal {

inline constexpr std::size_t kLevelWindow = 8192;
// A full block is refused once the output holds more than this many bytes, so a level never
// exceeds 268435456 bytes plus a last partial block.
inline constexpr std::uint64_t kLargestOutputBeforeFlush = 0x0FFFE000;
inline constexpr std::uint64_t kLargestDecompressedLevel = 268435456 + kLevelWindow - 1;

// Decompresses one level, with a throttled progress report per block.
std::vector<std::byte> Decompress(std::span<const std::byte> compressed, ProgressReporter& progress);

}  // namespace lumo::pal
