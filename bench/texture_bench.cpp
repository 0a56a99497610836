// The whole conversion of a level file with 300 images of 256 x 256 pixels from 8-bit bitmaps,
// all of shader kinds 0 and 1 (so every image is block-compressed), some frames repeated: the
// converter's run from reading the file to the assembled output. For comparison, the block
// compressor alone over the same blocks. The whole conversion should take at most 1.25 times
// the compressor alone.

#include <benchmark/benchmark.h>

#include <cstring>

#include <stb_dxt.h>

#include "brx/pc_images.h"
#include "brx/walker.h"
#include "builders/temp_dir.h"
#include "builders/texture_pass.h"

namespace {

using lumo::test::Rgba;

constexpr std::uint16_t kSide = 256;
constexpr int kBitmaps = 240;
constexpr int kCluts = 4;

// One conversion the pass makes: bitmap, CLUT.
struct Conversion {
  std::uint16_t bitmap;
  std::uint16_t clut;
};

struct TextureLevel {
  TextureLevel() {
    lumo::test::TextureData data;
    for (int c = 0; c < kCluts; ++c) {
      std::vector<Rgba> palette(256);
      for (int i = 0; i < 256; ++i)
        palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>((i * 3 + c * 50) & 255),
                      static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(c == 3 ? (i & 127) : 128)};
      section.cluts.push_back(data.clut(palette, 256));
    }
    std::vector<std::uint8_t> indices(kSide * kSide);
    std::uint32_t noise = 1;
    for (int b = 0; b < kBitmaps; ++b) {
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
          noise = noise * 1664525u + 1013904223u;
          indices[y * kSide + x] = static_cast<std::uint8_t>((x + y + b * 7) / 2 + ((noise >> 28) & 7));
        }
      section.bitmaps.push_back(data.bitmap(kSide, kSide, indices));
    }
    lumo::test::Shader single{.kind = 1, .textures = {}};
    for (std::uint16_t b = 0; b < 220; ++b) {
      const std::uint16_t clut = b % kCluts;
      single.textures.push_back({.param = 0, .flags = 0, .bitmaps = {b}, .cluts = {clut}});
      conversions.push_back({b, clut});
    }
    // Two frames of the same picture: converted twice, stored once.
    for (std::uint16_t b = 220; b < kBitmaps; ++b) {
      single.textures.push_back({.param = 0, .flags = 0, .bitmaps = {b, b}, .cluts = {0, 0}});
      conversions.push_back({b, 0});
      conversions.push_back({b, 0});
    }
    lumo::test::Shader threeWay{.kind = 0, .textures = {}};
    for (std::uint16_t b = 0; b < 20; ++b) {
      threeWay.textures.push_back({.param = 0, .flags = 1, .bitmaps = {b}, .cluts = {1, 2, 3}});
      for (std::uint16_t c = 1; c <= 3; ++c) conversions.push_back({b, c});
    }
    // A shader holds at most 255 texture references.
    lumo::test::Shader rest{.kind = 1, .textures = {}};
    rest.textures.assign(single.textures.begin() + 200, single.textures.end());
    single.textures.resize(200);
    section.shaders = {single, rest, threeWay};

    // A North American world around the textures, with a few LO objects.
    lumo::test::LevelAround around;
    around.objects.objectCount(3).lo(1).colour(95, 0x800000FF).end().lo(2).end().lo(3).u8(1, 1).end();
    const lumo::test::LevelBuilder level = lumo::test::MakeWholeLevel(section, data, around);
    bytes = level.bytes();
    dataStart = bytes.size() - data.bytes().size();
    level.writeTo(path);
  }

  lumo::test::ShaderSection section;
  std::vector<std::uint8_t> bytes;
  std::uint64_t dataStart = 0;
  std::vector<Conversion> conversions;
  lumo::test::TempDir dir;
  std::filesystem::path path = dir / "level.brx";
};

const TextureLevel& Level() {
  static const TextureLevel level;
  return level;
}

void BM_WholeConversion(benchmark::State& state) {
  const TextureLevel& level = Level();
  std::size_t outputSize = 0;
  for (auto _ : state) {
    lumo::BrxWalker walker(lumo::StringEncoding::Narrow, lumo::BrxSourceRegion::Ntsc, false);
    // The converter writes the level's pieces as they are; nothing assembles them.
    const lumo::RebuiltLevel output = walker.RebuildFile(level.path);
    outputSize = output.Size();
    benchmark::DoNotOptimize(output.Pieces().data());
  }
  state.counters["output_bytes"] = static_cast<double>(outputSize);
}
BENCHMARK(BM_WholeConversion)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The compressor alone, over every block that the pass compresses (repeated frames included).
void BM_CompressBlocksAlone(benchmark::State& state) {
  const TextureLevel& level = Level();
  std::vector<std::uint8_t> blocks;  // 64 bytes each
  std::vector<int> alphaFlags;
  lumo::CBinaryInputStream stream(level.bytes, lumo::StringEncoding::Narrow);
  stream.Seek(level.dataStart);
  lumo::TextureSource source(stream);
  for (const Conversion& c : level.conversions) {
    const auto& b = level.section.bitmaps[c.bitmap];
    const auto& k = level.section.cluts[c.clut];
    const lumo::RgbaPicture picture = source.DecodeIndexedImage(
        {b.width, b.height, b.auxWord, b.dataSize, b.dataOffset, 0, 0, 0}, {0, k.colorCount, k.colorMultiplier, k.dataOffset},
        false);
    const int alpha = lumo::HasTranslucentPixel(picture) ? 1 : 0;
    std::uint8_t block[64];
    for (std::uint32_t by = 0; by < kSide / 4; ++by)
      for (std::uint32_t bx = 0; bx < kSide / 4; ++bx) {
        lumo::GatherBlock(picture, bx, by, block);
        blocks.insert(blocks.end(), block, block + 64);
        alphaFlags.push_back(alpha);
      }
  }
  std::uint8_t out[16];
  for (auto _ : state) {
    for (std::size_t i = 0; i < alphaFlags.size(); ++i) {
      stb_compress_dxt_block(out, blocks.data() + i * 64, alphaFlags[i], STB_DXT_HIGHQUAL);
      benchmark::DoNotOptimize(out);
    }
  }
  state.counters["blocks"] = static_cast<double>(alphaFlags.size());
}
BENCHMARK(BM_CompressBlocksAlone)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
