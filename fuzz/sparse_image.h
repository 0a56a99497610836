#pragma once
// A disc image described by a few pieces over zero bytes, so that a small fuzz input can stand
// for an image of any size (the reader takes the image's size from its stream, and most of a
// test disc is zero filling).
//
// Layout of the input:
//   u32  image size in bytes
//   then pieces, to the end of the input:
//     u32  image offset of the piece
//     u16  piece length
//     the piece's bytes (a piece cut short by the end of the input keeps the bytes it has)
// A later piece lies over an earlier one; bytes beyond the image size are never read.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <span>
#include <streambuf>
#include <vector>

namespace lumo::fuzz {

class SparseImage : public std::streambuf {
 public:
  explicit SparseImage(std::span<const std::uint8_t> input) {
    if (input.size() < 4) return;
    size_ = ReadU32(input, 0);
    std::size_t at = 4;
    while (input.size() - at >= 6) {
      Piece piece;
      piece.offset = ReadU32(input, at);
      const std::size_t length = input[at + 4] | (input[at + 5] << 8);
      at += 6;
      piece.bytes = input.subspan(at, std::min(length, input.size() - at));
      at += piece.bytes.size();
      pieces_.push_back(piece);
    }
  }

  std::uint64_t Size() const { return size_; }

 protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    const std::int64_t base = dir == std::ios_base::beg   ? 0
                              : dir == std::ios_base::end ? static_cast<std::int64_t>(size_)
                                                          : static_cast<std::int64_t>(position_);
    if (offset < -base) return pos_type(off_type(-1));
    position_ = static_cast<std::uint64_t>(base + offset);
    return pos_type(off_type(position_));
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode mode) override {
    return seekoff(off_type(position), std::ios_base::beg, mode);
  }
  std::streamsize xsgetn(char* out, std::streamsize count) override {
    const std::uint64_t start = position_;
    const std::uint64_t end = std::min<std::uint64_t>(size_, start + static_cast<std::uint64_t>(count));
    if (start >= end) return 0;
    std::memset(out, 0, end - start);
    for (const Piece& piece : pieces_) {
      const std::uint64_t from = std::max<std::uint64_t>(start, piece.offset);
      const std::uint64_t to = std::min<std::uint64_t>(end, piece.offset + piece.bytes.size());
      if (from < to) std::memcpy(out + (from - start), piece.bytes.data() + (from - piece.offset), to - from);
    }
    position_ = end;
    return static_cast<std::streamsize>(end - start);
  }
  int_type underflow() override { return traits_type::eof(); }

 private:
  struct Piece {
    std::uint64_t offset = 0;
    std::span<const std::uint8_t> bytes;
  };

  static std::uint32_t ReadU32(std::span<const std::uint8_t> input, std::size_t at) {
    return std::uint32_t{input[at]} | std::uint32_t{input[at + 1]} << 8 | std::uint32_t{input[at + 2]} << 16 |
           std::uint32_t{input[at + 3]} << 24;
  }

  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
  std::vector<Piece> pieces_;
};

// An input stream over a sparse image; the input bytes must outlive it.
class SparseImageStream : public std::istream {
 public:
  explicit SparseImageStream(std::span<const std::uint8_t> input)
      : std::istream(nullptr), image_(std::make_unique<SparseImage>(input)) {
    rdbuf(image_.get());
  }

 private:
  std::unique_ptr<SparseImage> image_;
};

// Writes the sparse form of an image of `size` bytes (below 4 GiB) from the ranges of it that
// matter: the non-zero 2048-byte blocks of each range become pieces of at most 65535 bytes.
class SparseImageWriter {
 public:
  explicit SparseImageWriter(std::uint64_t size) { PutU32(size); }

  void Add(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kBlock = 2048;
    constexpr std::size_t kLargestPiece = 65535;
    auto zeroBlock = [&](std::size_t at) {
      const std::size_t end = std::min(bytes.size(), at + kBlock);
      return std::all_of(bytes.begin() + at, bytes.begin() + end, [](std::uint8_t b) { return b == 0; });
    };
    std::size_t at = 0;
    while (at < bytes.size()) {
      if (zeroBlock(at)) {
        at += kBlock;
        continue;
      }
      std::size_t end = at;
      while (end < bytes.size() && !zeroBlock(end) && end - at < kLargestPiece) end += kBlock;
      end = std::min({end, bytes.size(), at + kLargestPiece});
      PutU32(offset + at);
      out_.push_back(static_cast<std::uint8_t>(end - at));
      out_.push_back(static_cast<std::uint8_t>((end - at) >> 8));
      out_.insert(out_.end(), bytes.begin() + at, bytes.begin() + end);
      at = end;
    }
  }

  const std::vector<std::uint8_t>& Bytes() const { return out_; }

 private:
  void PutU32(std::uint64_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }

  std::vector<std::uint8_t> out_;
};

}  // namespace lumo::fuzz
