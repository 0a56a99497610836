// Level decompression: the scheme's small cases, the block flush with tokens placed at its
// edge, random streams against a byte-at-a-time model, round trips through the test
// compressor, the size limit and the progress reports.

#include <gtest/gtest.h>

#include <random>

#include "builders/level_compressor.h"
#include "builders/memory_image.h"
#include "tests/support/expect_failure.h"
#include "unpacker/decompress.h"

namespace lumo::pal {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Inflate(const Bytes& compressed, ProgressReporter& progress) {
  const std::vector<std::byte> out = Decompress(std::as_bytes(std::span(compressed)), progress);
  const auto* first = reinterpret_cast<const std::uint8_t*>(out.data());
  return Bytes(first, first + out.size());
}

Bytes Inflate(const Bytes& compressed) {
  ProgressReporter quiet;
  return Inflate(compressed, quiet);
}

Bytes Model(const Bytes& in) { return test::DecompressModel(in); }

TEST(Decompress, SmallStreams) {
  struct Case {
    const char* name;
    Bytes input;
    Bytes expected;
  };
  Bytes eight = {0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
  Bytes eightThenFlag = eight;
  eightThenFlag.push_back(0x00);
  Bytes longest = {0x01, 0x41, 0x00, 0xFF};  // 10 bytes from position 0x1FFF: zeros there
  Bytes longestOut = {0x41};
  longestOut.resize(11, 0);
  const Case cases[] = {
      {"empty", {}, {}},
      {"one literal", {0x01, 0x41}, {0x41}},
      {"eight literals", eight, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"a back-reference into the zeroed window", {0x00, 0x00, 0x00}, {0, 0, 0}},
      {"a copy that reads what it writes", {0x01, 0x41, 0x00, 0x20}, {0x41, 0x41, 0x41, 0x41, 0x41}},
      {"a back-reference without its second byte", {0x00, 0x05}, {}},
      {"the same after a literal", {0x01, 0x41, 0x05}, {0x41}},
      {"a flag byte at the end", eightThenFlag, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"a flag byte alone", {0x55}, {}},
      {"unused flag bits", {0xFD, 0x41, 0x00, 0x00}, {0x41, 0x41, 0x41, 0x41}},
      {"the longest copy from the last position", longest, longestOut},
      // Position 0x0100 (a = 0x00, c = 0x01) lies past the two literals: zeros.
      {"an absolute position, not a distance", {0x03, 0x41, 0x42, 0x00, 0x01}, {0x41, 0x42, 0, 0, 0}},
      {"position 1 from further on", {0x07, 0x41, 0x42, 0x43, 0x01, 0x00}, {0x41, 0x42, 0x43, 0x42, 0x43, 0x42}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Inflate(c.input), c.expected);
    EXPECT_EQ(Model(c.input), c.expected);
  }
}

// The bytes of `count` output positions: varied, so a wrong source shows.
Bytes Varied(std::size_t count, unsigned seed) {
  Bytes out(count);
  for (std::size_t k = 0; k < count; ++k) out[k] = static_cast<std::uint8_t>((k * 7 + seed) ^ (k >> 8));
  return out;
}

// A writer whose next token starts at `position` of the second block; the first block holds
// Varied bytes, so the slots a token reads before they are folded back hold known older bytes.
test::LevelStreamWriter WriterAt(std::size_t position, Bytes& expected) {
  test::LevelStreamWriter writer;
  expected = Varied(8192 + position, 3);
  writer.Compress(expected);
  EXPECT_EQ(writer.Position(), position);
  return writer;
}

TEST(Decompress, TokensAcrossTheFlush) {
  {
    // At 8190, reading from 8189 for 10 bytes: the byte at 8189 three times (8190 and 8191
    // are readable once written), then positions 0 to 6 as they were before this token: the
    // output 8192 positions earlier, not the bytes the token wrote past 8191.
    Bytes before;
    test::LevelStreamWriter writer = WriterAt(8190, before);
    writer.Reference(8189, 10);
    const Bytes out = Inflate(writer.Stream());
    ASSERT_EQ(out.size(), 2 * 8192 + 8u);
    const std::uint8_t x = before[8192 + 8189];
    const Bytes tail(out.begin() + 8192 + 8190, out.end());
    const Bytes expected = {x, x, x, before[8192], before[8193], before[8194], before[8195], before[8196],
                            before[8197], before[8198]};
    EXPECT_EQ(tail, expected);
    EXPECT_EQ(out, writer.Expected());
  }
  {
    // At 8191 a 10-byte copy leaves 9 bytes past the block; they are the window's first 9
    // positions after the flush, which the next token reads.
    Bytes before;
    test::LevelStreamWriter writer = WriterAt(8191, before);
    writer.Reference(100, 10);
    writer.Reference(0, 10);
    writer.Literal(0x5A);
    writer.Reference(8190, 5);  // wraps from 8191 to 0 and 1
    const Bytes out = Inflate(writer.Stream());
    const Bytes copied(before.begin() + 8192 + 100, before.begin() + 8192 + 110);
    ASSERT_EQ(out.size(), 2 * 8192 + 25u);
    EXPECT_EQ(Bytes(out.begin() + 2 * 8192 - 1, out.begin() + 2 * 8192 + 9), copied);
    EXPECT_EQ(Bytes(out.begin() + 2 * 8192 + 9, out.begin() + 2 * 8192 + 18), Bytes(copied.begin() + 1, copied.end()));
    EXPECT_EQ(out, writer.Expected());
  }
  // Every start position near the block's end, every length, sources on both sides.
  for (std::size_t position = 8180; position < 8192; ++position) {
    Bytes before;
    const test::LevelStreamWriter base = WriterAt(position, before);
    for (std::uint32_t length = 3; length <= 10; ++length) {
      for (std::uint32_t source : {0u, 5u, 8185u, 8189u, 8191u, static_cast<std::uint32_t>(position) - 1}) {
        test::LevelStreamWriter writer = base;
        writer.Reference(source, length);
        writer.Reference(2, 10);
        const Bytes out = Inflate(writer.Stream());
        ASSERT_EQ(out, writer.Expected()) << position << " " << length << " " << source;
        ASSERT_EQ(out, Model(writer.Stream()));
      }
    }
  }
}

TEST(Decompress, RandomStreamsAgreeWithTheModel) {
  std::mt19937 random(12);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    // Flag bytes with few, some or many literals; short copies near the write position and
    // copies from anywhere; lengths that cut the last group anywhere.
    const unsigned literalShare = random() % 4;
    const bool near = random() % 2;
    const std::size_t groups = 1 + random() % 5000;
    Bytes in;
    std::size_t written = 0;
    for (std::size_t g = 0; g < groups; ++g) {
      std::uint8_t flags = 0;
      for (int b = 0; b < 8; ++b)
        if (random() % 4 < literalShare) flags |= static_cast<std::uint8_t>(1 << b);
      in.push_back(flags);
      for (int b = 0; b < 8; ++b) {
        if (flags >> b & 1) {
          in.push_back(static_cast<std::uint8_t>(random()));
          ++written;
          continue;
        }
        const unsigned length = random() % 8;
        unsigned position = random() % 8192;
        if (near) position = static_cast<unsigned>(written + 8192 - 1 - random() % 12) % 8192;
        in.push_back(static_cast<std::uint8_t>(position));
        in.push_back(static_cast<std::uint8_t>(length << 5 | position >> 8));
        written += length + 3;
      }
    }
    in.resize(in.size() - random() % std::min<std::size_t>(in.size(), 20));
    ASSERT_EQ(Inflate(in), Model(in));
  }
}

TEST(Decompress, CompressorRoundTrips) {
  for (std::size_t size : {0u, 1u, 8191u, 8192u, 8193u, 100000u}) {
    SCOPED_TRACE(size);
    const Bytes level = test::LevelLikeBytes(size, static_cast<unsigned>(size));
    test::LevelStreamWriter writer;
    writer.Compress(level);
    EXPECT_EQ(writer.Expected(), level);
    EXPECT_EQ(Inflate(writer.Stream()), level);
    if (size == 100000) {
      EXPECT_LT(writer.Stream().size(), size / 2);
    }
    // Cut short anywhere in its last bytes: what the rule gives, no failure.
    for (std::size_t cut = 1; cut <= std::min<std::size_t>(writer.Stream().size(), 20); ++cut) {
      const Bytes shorter(writer.Stream().begin(), writer.Stream().end() - static_cast<std::ptrdiff_t>(cut));
      ASSERT_EQ(Inflate(shorter), Model(shorter)) << cut;
    }
  }
}

// A stream of the longest back-references, 80 bytes out per 17 bytes in, producing `total`
// bytes and then `literals` literal bytes.
Bytes LongestReferences(std::size_t total, int literals) {
  Bytes in;
  in.reserve(total / 80 * 17 + 32);
  std::size_t tokens = 0;
  std::size_t flagAt = 0;
  for (std::size_t done = 0; done < total;) {
    const std::size_t n = std::min<std::size_t>(10, total - done);
    if (tokens % 8 == 0) flagAt = in.size(), in.push_back(0);
    in.push_back(0x00);
    in.push_back(static_cast<std::uint8_t>((n - 3) << 5 | 0x1F));
    ++tokens;
    done += n;
  }
  for (int k = 0; k < literals; ++k) {
    if (tokens % 8 == 0) flagAt = in.size(), in.push_back(0);
    in[flagAt] |= static_cast<std::uint8_t>(1 << (tokens % 8));
    in.push_back(0x41);
    ++tokens;
  }
  return in;
}

TEST(Decompress, SizeLimit) {
  // The largest level: 268435456 bytes in whole blocks and a last block of 8191 bytes.
  const std::size_t largest = 268435456 + 8191;
  {
    const Bytes in = LongestReferences(largest, 0);
    EXPECT_GT(in.size(), 57000000u);
    const Bytes out = Inflate(in);
    EXPECT_EQ(out.size(), largest);
  }
  // One byte more makes one more block due: refused.
  EXPECT_FAILURE(Inflate(LongestReferences(largest, 1)), "Decompressed level is too large");
}

TEST(Decompress, OneThrottledReportPerBlock) {
  int calls = 0;
  std::int64_t now = 0;
  // Each look at the clock is 50 ms after the last: every throttled report calls back.
  ProgressReporter reporter([&](const ExtractionProgress&) { ++calls; }, [&] { return now += kProgressIntervalNs; });
  test::LevelStreamWriter writer;
  writer.Compress(test::LevelLikeBytes(5 * 8192 + 100, 9));
  Inflate(writer.Stream(), reporter);
  EXPECT_EQ(calls, 5);

  // A clock that stands still: no report at all.
  calls = 0;
  ProgressReporter still([&](const ExtractionProgress&) { ++calls; }, [] { return std::int64_t{1}; });
  Inflate(writer.Stream(), still);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace lumo::pal
