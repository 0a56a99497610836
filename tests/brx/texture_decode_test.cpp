// Palette textures to RGBA8: 4-bit and 8-bit indices, the CLUT index swizzle, the alpha
// rescale, the flip, and the range checks of the texture data block.

#include <gtest/gtest.h>

#include "brx/texture_decode.h"
#include "builders/texture_builder.h"
#include "tests/support/expect_failure.h"

namespace lumo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::Rgba;

// The fields are matched by position, so their order must follow the declaration of SourceBitmap.
// Swapping two of the same type, such as dataSize and dataOffset, would still compile.
SourceBitmap ToSource(const test::BitmapRecord& b) {
  return {b.width, b.height, b.auxWord, b.dataSize, b.dataOffset, b.auxByte0, b.auxByte1, b.auxHalf};
}
// The palette holds colorCount times colorMultiplier entries of four bytes each.
SourceClut ToSource(const test::ClutRecord& c) { return {c.clutWord, c.colorCount, c.colorMultiplier, c.dataOffset}; }

// The texture data block follows three bytes of something else, so block offsets and file
// offsets differ.
struct Block {
  // The 0xAA filler makes a missing base offset visible: a palette at block offset 0 lies at file
  // offset 3, so a decoder that used block offsets directly would read filler as colours.
  explicit Block(const test::TextureData& data) {
    bytes.assign(3 + data.bytes().size(), 0xAA);
    std::copy(data.bytes().begin(), data.bytes().end(), bytes.begin() + 3);
  }
  // TextureSource is given no offset, so the stream must already stand at the start of the block
  // when it is built. Each call makes its own stream, which lets one Block decode several pictures
  // independently.
  RgbaPicture Decode(const test::BitmapRecord& bitmap, const test::ClutRecord& clut, bool flip = false) {
    CBinaryInputStream stream(bytes, StringEncoding::Narrow);
    stream.Seek(3);
    TextureSource source(stream);
    return source.DecodeIndexedImage(ToSource(bitmap), ToSource(clut), flip);
  }
  Bytes bytes;
};

// A palette whose entry i is (i, 255 - i, i ^ 0x5A, 128).
std::vector<Rgba> NumberedPalette(int count) {
  std::vector<Rgba> entries;
  for (int i = 0; i < count; ++i)
    entries.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                       static_cast<std::uint8_t>(i ^ 0x5A), 128});
  // Alpha 128 is full opacity on the console and decodes to 255, which is why Pixel ends in 255
  // for the same entry.
  return entries;
}
// The converted colour of a NumberedPalette entry; the two formulas must stay in step. Entry 9
// gives (9, 246, 83, 255).
Bytes Pixel(int entry) { return {static_cast<std::uint8_t>(entry), static_cast<std::uint8_t>(255 - entry),
                                 static_cast<std::uint8_t>(entry ^ 0x5A), 255}; }
Bytes Pixels(std::initializer_list<int> entries) {
  Bytes out;
  for (int e : entries) {
    const Bytes p = Pixel(e);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// Byte 0x10 gives pixels 0 and 1. The second row uses indices 8 to 15 and finds them in place, so
// the CLUT swizzle is not applied to 4-bit indices.
TEST(DecodeIndexedImage, FourBitIndicesTakeTheLowNibbleFirst) {
  test::TextureData data;
  const auto clut = data.clut(NumberedPalette(16), 16);
  // 8 x 3 pixels from 12 bytes: pixel 2k is the low nibble of byte k.
  const auto bitmap = data.bitmap(8, 3, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x0F, 0x1E, 0x2D, 0x3C});
  const RgbaPicture picture = Block(data).Decode(bitmap, clut);
  EXPECT_EQ(picture.width, 8u);
  EXPECT_EQ(picture.height, 3u);
  EXPECT_EQ(picture.pixels, Pixels({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                    15, 0, 14, 1, 13, 2, 12, 3}));
}

// The same two bytes are read either way: as nibbles 0x09 gives 9 and 0, and as whole bytes 9 and
// 0 give 17 and 0 after the swizzle. One bank of 8 has no entry 9, so it fails. The 17-colour
// palette needs its second bank because entry 17 lies just past the first.
TEST(DecodeIndexedImage, PathIsChosenByTheClutAlone) {
  test::TextureData data;
  const auto clut8 = data.clut(NumberedPalette(16), 8, 2);    // 4-bit, two banks of 8
  const auto clut8Single = data.clut(NumberedPalette(8), 8);  // 4-bit, one bank
  const auto clut17 = data.clut(NumberedPalette(34), 17, 2);  // 8-bit
  const auto bitmap = data.bitmap(2, 1, {0x09, 0x00});        // 2 bytes for 2 pixels
  Block block(data);
  EXPECT_EQ(block.Decode(bitmap, clut8).pixels, Pixels({9, 0}));
  EXPECT_FAILURE(block.Decode(bitmap, clut8Single), "Texture palette index is out of range");
  EXPECT_EQ(block.Decode(bitmap, clut17).pixels, Pixels({17, 0}));  // byte 9, swizzled
}

// Only indices with exactly one of the two bits set move: 8 and 16 trade places, 17 becomes 9 and
// 40 becomes 48. 7 has neither bit and 31 and 255 have both, so they stay.
TEST(DecodeIndexedImage, EightBitIndicesExchangeBitsThreeAndFour) {
  test::TextureData data;
  const auto clut = data.clut(NumberedPalette(256), 256);
  const auto bitmap = data.bitmap(7, 1, {8, 16, 17, 31, 40, 7, 255});
  EXPECT_EQ(Block(data).Decode(bitmap, clut).pixels, Pixels({16, 8, 9, 31, 48, 7, 255}));
}

TEST(DecodeIndexedImage, AlphaIsRescaledFromTheConsoleRange) {
  // The result is alpha * 255 / 128 rounded down and capped at 255: 2 gives 3 (from 3.98), 64
  // gives 127 (from 127.5), and 129 would give 256 without the cap.
  const std::pair<std::uint8_t, std::uint8_t> cases[] = {{0, 0},     {1, 1},     {2, 3},     {64, 127},
                                                         {127, 253}, {128, 255}, {129, 255}, {255, 255}};
  test::TextureData data;
  std::vector<Rgba> palette;
  Bytes expected;
  for (const auto& [console, pc] : cases) {
    palette.push_back({7, 8, 9, console});
    expected.insert(expected.end(), {7, 8, 9, pc});
  }
  const auto clut = data.clut(palette, 8);
  // With the low nibble first, these bytes are the indices 0 to 7 in order, so pixel i shows case
  // i.
  const auto bitmap = data.bitmap(8, 1, {0x10, 0x32, 0x54, 0x76});
  EXPECT_EQ(Block(data).Decode(bitmap, clut).pixels, expected);
}

// Whole rows change places while the pixels inside a row keep their order: 1 2 / 3 4 / 5 6 becomes
// 5 6 / 3 4 / 1 2. The 256-entry palette selects 8-bit indices, and values below 8 are untouched
// by the swizzle.
TEST(DecodeIndexedImage, FlipExchangesRowsAndKeepsTheMiddleRow) {
  test::TextureData data;
  const auto clut = data.clut(NumberedPalette(256), 256);
  const auto three = data.bitmap(2, 3, {1, 2, 3, 4, 5, 6});
  const auto one = data.bitmap(3, 1, {1, 2, 3});
  const auto four = data.bitmap(1, 4, {1, 2, 3, 4});
  Block block(data);
  EXPECT_EQ(block.Decode(three, clut, true).pixels, Pixels({5, 6, 3, 4, 1, 2}));
  EXPECT_EQ(block.Decode(one, clut, true).pixels, Pixels({1, 2, 3}));
  EXPECT_EQ(block.Decode(four, clut, true).pixels, Pixels({4, 3, 2, 1}));
  EXPECT_EQ(block.Decode(four, clut, false).pixels, Pixels({1, 2, 3, 4}));
}

TEST(DecodeIndexedImage, SourceBlocksMustLieInsideTheTextureData) {
  test::TextureData data;
  const auto clut = data.clut(NumberedPalette(4), 4);                  // 16 bytes at 0
  const auto bitmap = data.bitmap(3, 1, {0x10, 0x02});                 // 2 bytes at 16, the last two
  // Taken after both blocks are added, so it is 18: 16 palette bytes and 2 index bytes.
  const std::uint32_t end = data.offset();
  struct Case {
    test::BitmapRecord bitmap;
    test::ClutRecord clut;
    const char* failure;
  };
  // Changes only the size and offset of the valid bitmap. Size 0xFFFFFFFF at offset 16 would wrap
  // to 15 in 32-bit arithmetic and seem to fit. An empty block at 19 also fails, because its start
  // is already past the end.
  auto withBitmap = [&](std::uint32_t size, std::uint32_t offset) {
    test::BitmapRecord b = bitmap;
    b.dataSize = size;
    b.dataOffset = offset;
    return b;
  };
  // Four entries at offset 4 end at 20, past 18. One entry at 14 ends exactly at 18 and passes the
  // range check, so that case fails later, at index 1.
  auto withClut = [&](std::uint16_t count, std::uint16_t multiplier, std::uint32_t offset) {
    return test::ClutRecord{0, count, multiplier, offset};
  };
  const Case cases[] = {
      {bitmap, clut, nullptr},                                           // both end where the file ends
      {withBitmap(3, 16), clut, "Texture source block extends past EOF"},  // one byte more
      {withBitmap(0, end + 1), clut, "Texture source block extends past EOF"},
      {withBitmap(0xFFFFFFFF, 16), clut, "Texture source block extends past EOF"},
      {bitmap, withClut(4, 1, 4), "Texture source block extends past EOF"},
      {bitmap, withClut(1, 1, end - 4), "Texture palette index is out of range"},
      // A palette that claims 65535 x 65535 entries is refused before anything is allocated.
      {bitmap, withClut(65535, 65535, 0), "Texture source block extends past EOF"},
  };
  Block block(data);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bitmap.dataSize);
    if (c.failure == nullptr) {
      // 3 x 1 pixels of four bytes each.
      EXPECT_EQ(block.Decode(c.bitmap, c.clut).pixels.size(), 12u);
    } else {
      EXPECT_FAILURE(block.Decode(c.bitmap, c.clut), c.failure);
    }
  }
}

// Five 4-bit pixels need three bytes, rounded up, while 8-bit data needs one byte per pixel. A
// picture without pixels needs none and decodes to an empty result.
TEST(DecodeIndexedImage, IndexDataMustCoverEveryPixel) {
  test::TextureData data;
  const auto clut4 = data.clut(NumberedPalette(16), 16);
  const auto clut8 = data.clut(NumberedPalette(256), 256);
  // Six bytes is the largest indexBytes below; a case with more would make the span run past this
  // array.
  const Bytes indices(6, 0x11);
  struct Case {
    std::uint16_t width, height;
    std::uint32_t indexBytes;
    bool eightBit;
    const char* failure;
  };
  const Case cases[] = {
      {5, 1, 3, false, nullptr},  // the last high nibble is not read
      {5, 1, 2, false, "Truncated 4-bit texture"},
      {3, 2, 6, true, nullptr},
      {3, 2, 5, true, "Truncated 8-bit texture"},
      {0, 7, 0, true, nullptr},
      {7, 0, 0, false, nullptr},
      // A damaged record of 65535 x 65535 pixels is refused before the picture is allocated.
      {65535, 65535, 6, true, "Truncated 8-bit texture"},
      {65535, 65535, 6, false, "Truncated 4-bit texture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " from " << c.indexBytes);
    // Each case extends its own copy, so the palettes keep their offsets and the index data is the
    // last block. Its recorded size lies inside the file, so a short case fails on the pixel count
    // and not as a block past EOF.
    test::TextureData withIndices = data;
    const auto bitmap = withIndices.bitmap(c.width, c.height, std::span(indices.data(), c.indexBytes));
    Block block(withIndices);
    const auto& clut = c.eightBit ? clut8 : clut4;
    if (c.failure == nullptr) {
      // Widening the width first keeps the multiplication out of int.
      EXPECT_EQ(block.Decode(bitmap, clut).pixels.size(), std::size_t{c.width} * c.height * 4);
    } else {
      EXPECT_FAILURE(block.Decode(bitmap, clut), c.failure);
    }
  }
}

// Four pixels need two bytes and only one is there. The size check has to run before the pixel
// loop, or index 15 in a two-entry palette would be reported first.
TEST(DecodeIndexedImage, TruncationIsReportedBeforeABadPaletteIndex) {
  test::TextureData data;
  const auto clut = data.clut(NumberedPalette(2), 2);
  const auto bitmap = data.bitmap(4, 1, {0x0F});  // pixel 0 is out of range, pixels 2 and 3 missing
  EXPECT_FAILURE(Block(data).Decode(bitmap, clut), "Truncated 4-bit texture");
}

// Having no pixels does not skip the range check. The data is just the 16-byte palette, so an
// empty block may start at 16, the very end, but not at 17.
TEST(DecodeIndexedImage, EmptyPictureStillNeedsItsBlocksInside) {
  test::TextureData data;
  const auto clut = data.clut(NumberedPalette(4), 4);
  test::BitmapRecord empty{0, 0, 0, 0, data.offset() + 1};
  EXPECT_FAILURE(Block(data).Decode(empty, clut), "Texture source block extends past EOF");
  empty.dataOffset = data.offset();
  EXPECT_TRUE(Block(data).Decode(empty, clut).pixels.empty());
}

}  // namespace
}  // namespace lumo
