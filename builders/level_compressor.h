#pragma once
// A compressor for level data in the disc's LZ scheme, for test data: flag bytes whose bits
// (from bit 0) mark literals (1) and back-references (0); a back-reference a, c copies
// (c >> 5) + 3 bytes from the absolute window position ((c & 0x1F) << 8) | a.
//
// The writer keeps its own model of what a decoder holds: the 8192-byte window plus room for
// one token, folded back after every token that reaches position 8192, so bytes a token writes
// past position 8191 are not readable until then. Every token it emits is applied to that
// model, and `Expected()` is what the model produced: for `Compress` it is the input itself (a
// candidate match is accepted only when the model reproduces the input's bytes), for tokens
// placed by hand it is whatever the rule gives.
//
//   LevelStreamWriter writer;
//   writer.Compress(bytes);            // greedy, longest verified match of 3 to 10 bytes
//   writer.Literal(0x41);              // single tokens, for positions a test chooses
//   writer.Reference(8189, 10);
//   writer.Position();                 // where the next token writes (0 to 8191)
//   writer.Stream(), writer.Expected();

#include <algorithm>
#include <array>
#include <random>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace lumo::test {

class LevelStreamWriter {
 public:
  static constexpr std::size_t kWindow = 8192;

  void Literal(std::uint8_t byte) {
    Flag(true);
    stream_.push_back(byte);
    buffer_[pos_++] = byte;
    AfterToken();
  }

  // A back-reference copying `length` (3 to 10) bytes from window position `position`.
  void Reference(std::uint32_t position, std::uint32_t length) {
    if (position >= kWindow || length < 3 || length > 10) throw std::logic_error("no such back-reference");
    Flag(false);
    stream_.push_back(static_cast<std::uint8_t>(position & 0xFF));
    stream_.push_back(static_cast<std::uint8_t>((length - 3) << 5 | position >> 8));
    Produce(position, length, &buffer_[pos_]);
    pos_ += length;
    AfterToken();
  }

  // Compresses `data` onto the stream; the expected output grows by exactly `data`.
  void Compress(std::span<const std::uint8_t> data) {
    std::size_t at = 0;
    while (at < data.size()) {
      std::uint32_t bestPosition = 0, bestLength = 0;
      const std::size_t most = std::min<std::size_t>(10, data.size() - at);
      if (most >= 3) {
        for (std::uint32_t candidate : Candidates(data[at], data[at + 1], data[at + 2])) {
          std::uint8_t produced[10];
          Produce(candidate, static_cast<std::uint32_t>(most), produced);
          std::uint32_t length = 0;
          while (length < most && produced[length] == data[at + length]) ++length;
          if (length >= 3 && length > bestLength) bestPosition = candidate, bestLength = length;
        }
      }
      if (bestLength >= 3) {
        Reference(bestPosition, bestLength);
        at += bestLength;
      } else {
        Literal(data[at]);
        ++at;
      }
    }
  }

  // Where the next token starts writing.
  std::size_t Position() const { return pos_; }
  const std::vector<std::uint8_t>& Stream() const { return stream_; }
  // The output so far, the last partial block included.
  std::vector<std::uint8_t> Expected() const {
    std::vector<std::uint8_t> out = flushed_;
    out.insert(out.end(), buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos_));
    return out;
  }

 private:
  // The bytes a back-reference writes, one at a time, reading window positions only: a byte
  // it wrote below 8192 is readable at once, one past 8191 is not.
  void Produce(std::uint32_t position, std::uint32_t length, std::uint8_t* out) const {
    for (std::uint32_t j = 0; j < length; ++j) {
      const std::size_t source = (position + j) % kWindow;
      const bool writtenByThisToken = source >= pos_ && source < pos_ + j;
      out[j] = writtenByThisToken ? out[source - pos_] : buffer_[source];
    }
  }

  void Flag(bool literal) {
    if (bit_ == 8) {
      flagAt_ = stream_.size();
      stream_.push_back(0);
      bit_ = 0;
    }
    if (literal) stream_[flagAt_] |= static_cast<std::uint8_t>(1u << bit_);
    ++bit_;
  }

  void AfterToken() {
    // Remember where each 3-byte sequence now lies; the newest positions are tried first.
    const std::size_t total = flushed_.size() + pos_;
    for (std::size_t k = indexed_; k + 3 <= total; ++k) {
      const std::uint32_t key = Key(ByteAt(k), ByteAt(k + 1), ByteAt(k + 2));
      auto& slots = chains_[key];  // window positions + 1; 0 is empty
      std::rotate(slots.rbegin(), slots.rbegin() + 1, slots.rend());
      slots[0] = static_cast<std::uint32_t>(k % kWindow) + 1;
      indexed_ = k + 1;
    }
    if (pos_ >= kWindow) {
      flushed_.insert(flushed_.end(), buffer_.begin(), buffer_.begin() + kWindow);
      std::copy(buffer_.begin() + kWindow, buffer_.begin() + static_cast<std::ptrdiff_t>(pos_), buffer_.begin());
      pos_ -= kWindow;
    }
  }

  std::uint8_t ByteAt(std::size_t k) const {
    return k < flushed_.size() ? flushed_[k] : buffer_[k - flushed_.size()];
  }

  static std::uint32_t Key(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    return (std::uint32_t{a} * 2654435761u ^ std::uint32_t{b} * 40503u ^ c) % kChains;
  }

  std::vector<std::uint32_t> Candidates(std::uint8_t a, std::uint8_t b, std::uint8_t c) const {
    std::vector<std::uint32_t> out;
    for (std::uint32_t slot : chains_[Key(a, b, c)])
      if (slot != 0) out.push_back(slot - 1);
    return out;
  }

  static constexpr std::uint32_t kChains = 1 << 13;
  std::vector<std::uint8_t> stream_;
  std::vector<std::uint8_t> flushed_;
  std::array<std::uint8_t, kWindow + 10> buffer_{};
  std::size_t pos_ = 0;
  std::size_t flagAt_ = 0;
  int bit_ = 8;
  std::size_t indexed_ = 0;
  std::vector<std::array<std::uint32_t, 4>> chains_ = std::vector<std::array<std::uint32_t, 4>>(kChains);
};

// The decoding rule, one byte at a time, as plainly as it can be written: the reference the
// decoder is compared with.
inline std::vector<std::uint8_t> DecompressModel(const std::vector<std::uint8_t>& in) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> buffer(8202, 0);
  std::size_t pos = 0, i = 0;
  unsigned f = 0;
  while (i < in.size()) {
    if ((f & 0x200) == 0) {
      f = in[i] | 0xFF00u;
      i += 1;
      if (i >= in.size()) break;
    } else {
      f >>= 1;
    }
    if (f & 1) {
      buffer[pos++] = in[i++];
    } else {
      if (i + 1 >= in.size()) break;
      const unsigned a = in[i], c = in[i + 1];
      const unsigned n = (c >> 5) + 3, p = ((c & 0x1F) << 8) | a;
      for (unsigned j = 0; j < n; ++j) buffer[pos++] = buffer[(p + j) % 8192];
      i += 2;
    }
    if (pos >= 8192) {
      out.insert(out.end(), buffer.begin(), buffer.begin() + 8192);
      std::copy(buffer.begin() + 8192, buffer.begin() + static_cast<std::ptrdiff_t>(pos), buffer.begin());
      pos -= 8192;
    }
  }
  out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(pos));
  return out;
}

// Level-like bytes for compressor tests and benchmarks: records with small numbers, names, runs
// of zeros, repeated earlier blocks.
inline std::vector<std::uint8_t> LevelLikeBytes(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> out;
  const char* names[] = {"LANTERN_HARBOUR", "gate_01", "crate", "Waypoint", "rope bridge"};
  while (out.size() < count) {
    switch (random() % 5) {
      case 0:
        for (int k = 0; k < 16; ++k) out.push_back(static_cast<std::uint8_t>(k % 4 == 0 ? random() % 8 : 0));
        break;
      case 1:
        for (const char* c = names[random() % 5]; *c; ++c) out.push_back(static_cast<std::uint8_t>(*c));
        break;
      case 2:
        out.insert(out.end(), random() % 40, 0);
        break;
      case 3:
        if (out.size() > 64) {
          const std::size_t from = out.size() - 1 - random() % std::min<std::size_t>(out.size() - 1, 6000);
          for (std::size_t k = 0; k < 24 && from + k < out.size(); ++k) out.push_back(out[from + k]);
        }
        break;
      default:
        for (int k = 0; k < 6; ++k) out.push_back(static_cast<std::uint8_t>(random()));
    }
  }
  out.resize(count);
  return out;
}

}  // namespace lumo::test
