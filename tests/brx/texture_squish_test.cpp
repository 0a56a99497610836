// The block layout of converted textures, checked with an independent decoder: every 4 x 4
// block of the output must decode to the colours of its own place in the picture.

#include <gtest/gtest.h>

#include <squish.h>

#include <cstdlib>

#include "brx/walker.h"
#include "builders/texture_pass.h"

namespace lumo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::Rgba;

// Colours that 5:6:5 holds exactly, with console alphas from opaque down.
const Rgba kColours[] = {{255, 0, 0, 128},   {0, 255, 0, 112},   {0, 0, 255, 96},   {255, 255, 0, 80},
                         {0, 255, 255, 64},  {255, 0, 255, 48},  {132, 130, 66, 32}, {66, 195, 198, 16}};

using Pixel = std::array<int, 4>;
Pixel Pc(const Rgba& c, bool alpha) { return {c[0], c[1], c[2], alpha ? std::min(255, (c[3] * 255) >> 7) : 255}; }

// A picture of 8-bit indices (0 to 7 keep their place through the CLUT swizzle), converted as
// the only texture of a kind-1 shader; returns the image's data.
Bytes ConvertPicture(std::uint16_t width, std::uint16_t height, const Bytes& indices, bool alpha,
                     std::uint32_t expectedFormat) {
  test::TextureData data;
  test::ShaderSection section;
  std::vector<Rgba> palette(32, Rgba{0, 0, 0, 128});
  for (std::size_t i = 0; i < 8; ++i) {
    palette[i] = kColours[i];
    if (!alpha) palette[i][3] = 128;
  }
  section.cluts = {data.clut(palette, 32)};
  section.bitmaps = {data.bitmap(width, height, indices)};
  section.shaders = {{.kind = 1, .textures = {{.bitmaps = {0}, .cluts = {0}}}}};
  const Bytes output = test::ConvertLevel(test::MakeLevel(section, data));
  const test::PcImageRow row = test::ImageRow(output, 0);
  EXPECT_EQ(row.format, expectedFormat);
  return Bytes(output.end() - row.dataSize, output.end());
}

// Decodes block `number` and compares its 16 pixels with `expected` (rows top to bottom).
void ExpectBlock(const Bytes& data, std::size_t number, bool alpha, const std::array<Pixel, 16>& expected) {
  const std::size_t blockBytes = alpha ? 16 : 8;
  ASSERT_LE((number + 1) * blockBytes, data.size());
  std::uint8_t rgba[64];
  squish::Decompress(rgba, data.data() + number * blockBytes, alpha ? squish::kDxt5 : squish::kDxt1);
  for (int p = 0; p < 16; ++p)
    for (int c = 0; c < 4; ++c)
      EXPECT_LE(std::abs(rgba[p * 4 + c] - expected[p][c]), 2)
          << "block " << number << " pixel " << p % 4 << "," << p / 4 << " channel " << c;
}

TEST(BlockLayout, EveryBlockDecodesToItsOwnColourInItsOwnPlace) {
  // 16 x 8 pixels: 4 blocks a row, 2 rows of blocks; block (bx, by) has colour 4 * by + bx.
  Bytes indices(16 * 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) indices[y * 16 + x] = static_cast<std::uint8_t>((y / 4) * 4 + x / 4);
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "BC3" : "BC1");
    const Bytes data = ConvertPicture(16, 8, indices, alpha, alpha ? 2 : 1);
    ASSERT_EQ(data.size(), 8u * (alpha ? 16 : 8));
    for (std::size_t block = 0; block < 8; ++block) {
      std::array<Pixel, 16> expected;
      expected.fill(Pc(kColours[block], alpha));
      ExpectBlock(data, block, alpha, expected);
    }
  }
}

TEST(BlockLayout, EdgePixelsRepeatIntoTheLastBlocks) {
  // 5 x 3 pixels: rows 0 and 1 of columns 0 to 3 are colour 0, row 2 of them colour 2, and
  // column 4 is colour 1. Block 0 repeats row 2 as its fourth row; block 1 is column 4 alone.
  const Bytes indices = {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 2, 2, 2, 1};
  const Bytes data = ConvertPicture(5, 3, indices, false, 1);
  ASSERT_EQ(data.size(), 16u);
  const Pixel c0 = Pc(kColours[0], false), c1 = Pc(kColours[1], false), c2 = Pc(kColours[2], false);
  ExpectBlock(data, 0, false, {c0, c0, c0, c0, c0, c0, c0, c0, c2, c2, c2, c2, c2, c2, c2, c2});
  std::array<Pixel, 16> column4;
  column4.fill(c1);
  ExpectBlock(data, 1, false, column4);
}

}  // namespace
}  // namespace lumo
