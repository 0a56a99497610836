#include "unpacker/decompress.h"

#include <algorithm>
#include <cstring>

#include "brx/message.h"

namespace lumo::pal {

namespace {

constexpr std::size_t kWindowMask = kLevelWindow - 1;
constexpr std::size_t kLongestToken = 10;
// A whole group of eight tokens writes at most this many bytes and reads at most 17.
constexpr std::size_t kLongestGroupOutput = 8 * kLongestToken;
constexpr std::size_t kLongestGroupInput = 1 + 8 * 2;

template <std::size_t N>
void CopySmall(std::uint8_t* to, const std::uint8_t* from) {
  std::uint8_t bytes[N];
  std::memcpy(bytes, from, N);
  std::memcpy(to, bytes, N);
}

// Copies n (3 to 10) bytes between ranges that do not overlap: two fixed-size copies that
// overlap each other cover every length without a loop.
inline void CopyDisjoint(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
  if (n <= 4) {
    CopySmall<2>(to, from);
    CopySmall<2>(to + n - 2, from + n - 2);
  } else if (n <= 8) {
    CopySmall<4>(to, from);
    CopySmall<4>(to + n - 4, from + n - 4);
  } else {
    CopySmall<8>(to, from);
    CopySmall<8>(to + n - 8, from + n - 8);
  }
}

// One back-reference at `pos` (below 8192); returns the new write position. Reads go to window
// positions only (mod 8192), never to the bytes this token writes past position 8191.
inline std::size_t CopyReference(std::uint8_t* buffer, std::size_t pos, std::uint8_t a, std::uint8_t c) {
  const std::size_t n = (c >> 5) + 3;
  const std::size_t p = (std::size_t{c & 0x1Fu} << 8) | a;
  if (p + n <= kLevelWindow) {
    if (p + n <= pos || p >= pos + n) {
      CopyDisjoint(buffer + pos, buffer + p, n);
    } else if (p + 1 == pos) {
      std::memset(buffer + pos, buffer[p], n);  // a run of the last byte
    } else {
      for (std::size_t j = 0; j < n; ++j) buffer[pos + j] = buffer[p + j];
    }
  } else {  // the source wraps from position 8191 to 0
    for (std::size_t j = 0; j < n; ++j) buffer[pos + j] = buffer[(p + j) & kWindowMask];
  }
  return pos + n;
}

}  // namespace

std::vector<std::byte> Decompress(std::span<const std::byte> compressed, const IsoReader& reader) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  const std::size_t length = compressed.size();

  std::vector<std::byte> output;
  output.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{length} * 3, kLargestDecompressedLevel)));

  std::uint8_t buffer[kLevelWindow + kLongestToken] = {};
  std::size_t pos = 0;
  const auto flush = [&] {
    if (output.size() > kLargestOutputBeforeFlush) Fail("Decompressed level is too large");
    const auto* block = reinterpret_cast<const std::byte*>(buffer);
    output.insert(output.end(), block, block + kLevelWindow);
    reader.ThrottledReport();
    std::memcpy(buffer, buffer + kLevelWindow, pos - kLevelWindow);
    pos -= kLevelWindow;
  };

  std::size_t i = 0;
  std::uint32_t flags = 0;  // the flag byte with eight 1-bits above it; bit 9 runs out after 8 tokens
  while (i < length) {
    if ((flags & 0x200) == 0) {
      // A whole group that cannot reach the block's end nor the input's: no checks per token.
      if (pos + kLongestGroupOutput < kLevelWindow && length - i >= kLongestGroupInput) {
        std::uint32_t bits = in[i++];
        if (bits == 0xFF) {
          std::memcpy(buffer + pos, in + i, 8);
          pos += 8;
          i += 8;
          continue;
        }
        for (int token = 0; token < 8; ++token, bits >>= 1) {
          if (bits & 1) {
            buffer[pos++] = in[i++];
          } else {
            pos = CopyReference(buffer, pos, in[i], in[i + 1]);
            i += 2;
          }
        }
        continue;
      }
      flags = in[i++] | 0xFF00u;
      if (i >= length) break;
    } else {
      flags >>= 1;
    }
    if (flags & 1) {
      buffer[pos++] = in[i++];
    } else {
      if (i + 1 >= length) break;
      pos = CopyReference(buffer, pos, in[i], in[i + 1]);
      i += 2;
    }
    if (pos >= kLevelWindow) flush();
  }
  const auto* rest = reinterpret_cast<const std::byte*>(buffer);
  output.insert(output.end(), rest, rest + pos);
  return output;
}

}  // namespace lumo::pal
