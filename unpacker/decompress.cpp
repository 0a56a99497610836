#include "unpacker/decompress.h"

#include <algorithm>
#include <cstring>

#include "common/message.h"

namespace lumo::pal {

namespace {

constexpr std::size_t kWindowMask = kLevelWindow - 1;
constexpr std::size_t kLongestToken = 10;
// A whole group of eight tokens writes at most this many bytes and reads at most 17.
constexpr std::size_t kLongestGroupOutput = 8 * kLongestToken;
constexpr std::size_t kLongestGroupInput = 1 + 8 * 2;
// Copies move 16 bytes at a time whatever their length, so the output keeps this much room
// past every block's end (its last token's overhang included).
constexpr std::size_t kCopyBytes = 16;
constexpr std::size_t kBlockRoom = kLevelWindow + kLongestToken + kCopyBytes;

// The decoder writes straight into the output. Output byte base + k of the block being filled
// sits at window position k; window positions the block has not reached yet still hold the
// previous block (bytes base - 8192 + k), or the starting zeros during the first block. So a
// window position p read at block position `pos` is the output byte `distance` behind the
// write position, distance = pos - p (p below pos) or pos - p + 8192 (from 1 to 8192). Bytes a
// token writes past the block's end are not window positions yet: a read that wraps from
// position 8191 to 0 meets the block's own first bytes, which the one slow case below handles.
class Output {
 public:
  Output(std::size_t compressedBytes, ProgressReporter& progress) : progress_(progress) {
    // A stream cannot expand more than 80 bytes per 17 read; room for all of it up front
    // keeps the output from moving (and from being touched twice).
    const std::uint64_t largest = std::uint64_t{compressedBytes} / kLongestGroupInput * kLongestGroupOutput +
                                  kLongestGroupOutput;
    bytes_.reserve(static_cast<std::size_t>(std::min(largest, kLargestDecompressedLevel) + kBlockRoom));
    bytes_.resize(kBlockRoom);
    block_ = Data();
  }

  std::uint8_t* Data() { return reinterpret_cast<std::uint8_t*>(bytes_.data()); }

  // Moves to the next block once the block is full; the bytes past its end stay where they
  // are, now at the start of the next block.
  void EndBlockIfFull() {
    if (pos_ < kLevelWindow) return;
    if (base_ > kLargestOutputBeforeFlush) Fail("Decompressed level is too large");
    base_ += kLevelWindow;
    pos_ -= kLevelWindow;
    bytes_.resize(base_ + kBlockRoom);
    block_ = Data() + base_;
    progress_.Throttled();
  }

  void Literal(std::uint8_t byte) { block_[pos_++] = byte; }
  void Literals(const std::uint8_t* eight) {
    std::memcpy(block_ + pos_, eight, 8);
    pos_ += 8;
  }

  void Reference(std::uint8_t a, std::uint8_t c) {
    const std::size_t n = (c >> 5) + 3;
    const std::size_t p = (std::size_t{c & 0x1Fu} << 8) | a;
    const std::size_t distance = p < pos_ ? pos_ - p : pos_ - p + kLevelWindow;
    std::uint8_t* to = block_ + pos_;
    // Whether the source is the output `distance` behind, byte for byte: not when it wraps from
    // position 8191 to the block's own start, nor when it reads the starting zeros.
    const bool linear = p < pos_ ? p + n <= kLevelWindow : base_ != 0;
    if (linear && distance >= n) {
      // The source ends before the copy begins: one 16-byte move. Its bytes past n land
      // where later tokens write.
      std::uint8_t bytes[kCopyBytes];
      std::memcpy(bytes, to - distance, kCopyBytes);
      std::memcpy(to, bytes, kCopyBytes);
    } else if (linear && distance >= 8) {
      // Distance 8 or 9: the second move reads only what the first wrote.
      std::memcpy(to, to - distance, 8);
      std::memcpy(to + 8, to + 8 - distance, 8);
    } else if (linear) {
      // The copy repeats its last `distance` bytes: store that pattern every `distance` bytes,
      // each store's tail overwritten by the next.
      std::uint8_t pattern[8];
      std::memcpy(pattern, to - distance, 8);
      for (std::size_t k = 0; k < n; k += distance) std::memcpy(to + k, pattern, 8);
    } else {
      for (std::size_t j = 0; j < n; ++j) to[j] = WindowByte((p + j) & kWindowMask, pos_ + j);
    }
    pos_ += n;
  }

  // The decompressed bytes; the room past the end goes.
  std::vector<std::byte> Finish() {
    bytes_.resize(base_ + pos_);
    return std::move(bytes_);
  }

  std::size_t Pos() const { return pos_; }

 private:
  // Window position q while the block's write position is `written`.
  std::uint8_t WindowByte(std::size_t q, std::size_t written) const {
    if (q < written) return block_[q];
    return base_ == 0 ? 0 : block_[q - kLevelWindow];
  }

  ProgressReporter& progress_;
  std::vector<std::byte> bytes_;
  std::uint8_t* block_ = nullptr;  // the block being filled: output byte base_
  std::size_t base_ = 0;
  std::size_t pos_ = 0;
};

}  // namespace

std::vector<std::byte> Decompress(std::span<const std::byte> compressed, ProgressReporter& progress) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  const std::size_t length = compressed.size();
  Output out(length, progress);

  std::size_t i = 0;
  std::uint32_t flags = 0;  // the flag byte with eight 1-bits above it; bit 9 runs out after 8 tokens
  while (i < length) {
    if ((flags & 0x200) == 0) {
      // A whole group that cannot reach the block's end nor the input's: no checks per token.
      if (out.Pos() + kLongestGroupOutput < kLevelWindow && length - i >= kLongestGroupInput) {
        std::uint32_t bits = in[i++];
        if (bits == 0xFF) {  // eight literals
          out.Literals(in + i);
          i += 8;
          continue;
        }
        for (int token = 0; token < 8; ++token, bits >>= 1) {
          if (bits & 1) {
            out.Literal(in[i++]);
          } else {
            out.Reference(in[i], in[i + 1]);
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
      out.Literal(in[i++]);
    } else {
      if (i + 1 >= length) break;
      out.Reference(in[i], in[i + 1]);
      i += 2;
    }
    out.EndBlockIfFull();
  }
  return out.Finish();
}

}  // namespace lumo::pal
