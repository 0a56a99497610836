// The texture pass: PC texture records, font references, the image table and the texture data
// block, with encodings chosen by shader kind and images numbered by first use.

#include <gtest/gtest.h>

#include <cstring>

#include <stb_dxt.h>

#include "brx/walker.h"
#include "builders/level_builder.h"
#include "builders/temp_dir.h"
#include "builders/texture_pass.h"
#include "common/console.h"
#include "common/message.h"
#include "tests/support/expect_failure.h"
#include "tests/support/sparse_bytes.h"

namespace lumo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::kNone;
using test::Localization;
using test::PcFrame;
using test::PcImageRow;
using test::Rgba;
using test::ShaderSection;

using Pixel = std::array<std::uint8_t, 4>;

Bytes Flatten(std::initializer_list<Pixel> pixels) {
  Bytes out;
  for (const Pixel& p : pixels) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The library's own compression of 16 pixels written out by hand, rows top to bottom.
Bytes CompressBlock(std::initializer_list<Pixel> sixteen, bool alpha) {
  const Bytes source = Flatten(sixteen);
  Bytes block(alpha ? 16 : 8);
  stb_compress_dxt_block(block.data(), source.data(), alpha ? 1 : 0, STB_DXT_HIGHQUAL);
  return block;
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// The console palettes and their colours after the alpha rescale.
const Rgba kClut0[] = {{255, 0, 0, 128}, {0, 255, 0, 128}, {0, 0, 255, 128}, {255, 255, 255, 128}};
const Rgba kClut1[] = {{10, 20, 30, 128}, {40, 50, 60, 64}, {70, 80, 90, 0}, {100, 110, 120, 128}};
const Rgba kClut2[] = {{200, 100, 50, 128}, {50, 100, 200, 128}, {0, 0, 0, 128}, {255, 255, 255, 128}};
const Rgba kClut3[] = {{9, 8, 7, 128}, {6, 5, 4, 0}, {3, 2, 1, 64}, {0, 0, 0, 0}};
constexpr Pixel R{255, 0, 0, 255}, G{0, 255, 0, 255}, B{0, 0, 255, 255}, W{255, 255, 255, 255};
constexpr Pixel A0{10, 20, 30, 255}, A1{40, 50, 60, 127}, A2{70, 80, 90, 0}, A3{100, 110, 120, 255};
constexpr Pixel K0{200, 100, 50, 255}, K1{50, 100, 200, 255}, K2{0, 0, 0, 255}, K3{255, 255, 255, 255};
constexpr Pixel F0{9, 8, 7, 255}, F1{6, 5, 4, 0}, F2{3, 2, 1, 127};

// A level with shaders of kinds 0, 1, 2, 7 and 1, multi-frame and three-way textures, indices
// that are 0xFFFF or past their table, a reference without frames, and fonts that share an
// image with each other but not with a texture frame.
struct FullLevel {
  FullLevel() {
    section.cluts = {data.clut(kClut0, 4), data.clut(kClut1, 4), data.clut(kClut2, 4), data.clut(kClut3, 4)};
    section.bitmaps = {data.bitmap(2, 2, {0x10, 0x32}, 0xA0),
                       data.bitmap(4, 4, {0x10, 0x32, 0x23, 0x01, 0x00, 0x11, 0x22, 0x33}, 0xB1),
                       data.bitmap(1, 3, {0x10, 0x02}, 0xC2)};
    section.shaders = {
        {.kind = 0, .colors = {1, 2, 3, 4, 5, 6, 7, 8}, .textures = {{.param = 7, .flags = -8, .bitmaps = {0}, .cluts = {0, 1, 2}}}},
        {.kind = 1,
         .colors = {255, 0, 128, 255, 0, 0, 0, 0},
         .animationType = 5,
         .textures = {{.param = 1, .flags = 0x10, .bitmaps = {1, 0, 1}, .cluts = {0, 0, 0}},
                      {.param = 2, .flags = 0x20, .bitmaps = {0xFFFF, 3, 1}, .cluts = {0, 0, 0xFFFF}}}},
        {.kind = 2, .textures = {{.param = -1, .flags = 0, .bitmaps = {0}, .cluts = {1}}}},
        {.kind = 7, .animationType = 0xFFFF, .textures = {{.param = 9, .flags = 0, .bitmaps = {0}, .cluts = {4}}, {.bitmaps = {0}, .cluts = {1}}}},
        {.kind = 1, .textures = {{.param = 3, .flags = 2, .bitmaps = {}, .cluts = {7, 7}}}},
    };
    section.fonts = {{.bitmap = 2, .clut = 3, .glyphCount = 2}, {.bitmap = 2, .clut = 3}, {.bitmap = 0, .clut = 0, .glyphCount = 1}};
  }

  // Images numbered by first use; frame images have bit 2 of their flags set, font images 0.
  test::PcTextures Pc() const {
    const std::vector<PcImageRow> table = {
        {2, 2, 0xA0, 1, 8, 0, 0xFFFFFFFC, 1},  {2, 2, 0xA0, 1, 16, 8, 0xFFFFFFFC, 2}, {2, 2, 0xA0, 1, 8, 24, 0xFFFFFFFC, 1},
        {4, 4, 0xB1, 1, 8, 32, 0x14, 1},       {2, 2, 0xA0, 1, 8, 40, 0x14, 1},       {2, 2, 0xA0, 1, 16, 48, 4, 0},
        {1, 3, 0xC2, 1, 12, 64, 0, 0},         {2, 2, 0xA0, 1, 16, 76, 0, 0},
    };
    const std::vector<std::vector<PcFrame>> frames = {
        {{0, 1, 2}},
        {{kNone, 3, kNone}, {kNone, 4, kNone}, {kNone, 3, kNone}},
        {{kNone, kNone, kNone}, {kNone, kNone, kNone}, {kNone, kNone, kNone}},
        {{kNone, 5, kNone}},
        {{kNone, kNone, kNone}},
        {{kNone, 5, kNone}},
        {},
    };
    Bytes pcData;
    // 2 x 2 pictures fill their block by repeating the last column and row.
    Append(pcData, CompressBlock({R, G, G, G, B, W, W, W, B, W, W, W, B, W, W, W}, false));
    Append(pcData, CompressBlock({A0, A1, A1, A1, A2, A3, A3, A3, A2, A3, A3, A3, A2, A3, A3, A3}, true));
    Append(pcData, CompressBlock({K0, K1, K1, K1, K2, K3, K3, K3, K2, K3, K3, K3, K2, K3, K3, K3}, false));
    Append(pcData, CompressBlock({R, G, B, W, W, B, G, R, R, R, G, G, B, B, W, W}, false));
    Append(pcData, CompressBlock({R, G, G, G, B, W, W, W, B, W, W, W, B, W, W, W}, false));
    Append(pcData, Flatten({A0, A1, A2, A3}));
    Append(pcData, Flatten({F2, F1, F0}));  // fonts are stored bottom row first
    Append(pcData, Flatten({B, W, R, G}));
    return {table, frames, {6, 6, 7}, pcData};
  }
  Bytes Expected() const {
    const test::PcTextures pc = Pc();
    return test::ExpectedLevel(section, pc.table, pc.frames, pc.fontImages, pc.data);
  }

  // LO objects around the sections: one with a colour option, which becomes floats, one with
  // nothing to convert and one of another LO class.
  static test::LevelAround Around(Localization tables) {
    test::LevelAround around;
    around.tables = tables;
    around.objects.objectCount(3).lo(1).colour(95, 0x800000FF).end().lo(2, 4).u8(1, 9).end();
    around.objects.objectHeader(109, 3, 0).options().end();
    around.pcObjects.objectCount(3).objectHeader(1, 1, 0).s16(95).colourFloats(1.0f, 0.0f, 0.0f, 128.0f / 255.0f).s16(-1);
    around.pcObjects.lo(2, 4).u8(1, 9).end().objectHeader(109, 3, 0).options().end();
    return around;
  }

  test::TextureData data;
  ShaderSection section;
};

// The whole level converts from its first byte to its last for every release, each with the
// localization tables it carries.
TEST(LoadTexturesFromBrx, LevelOfEveryShaderKindConvertsForEveryRelease) {
  const FullLevel level;
  struct Case {
    BrxSourceRegion region;
    Localization tables;
  };
  const Case cases[] = {{BrxSourceRegion::Ntsc, Localization::None},
                        {BrxSourceRegion::Pal, Localization::Pal},
                        {BrxSourceRegion::Japanese, Localization::Japanese},
                        {BrxSourceRegion::Korean, Localization::Japanese}};
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.region));
    const test::LevelAround around = FullLevel::Around(c.tables);
    BrxWalker walker(StringEncoding::Narrow, c.region, false);
    EXPECT_EQ(test::RebuildWholeLevel(walker, test::MakeWholeLevel(level.section, level.data, around), dir / "level.brx"),
              test::ExpectedWholeLevel(level.section, level.Pc(), around));
  }
}

TEST(LoadTexturesFromBrx, TracesBothSections) {
  const FullLevel level;
  const test::ConsoleLevel console = test::MakeLevel(level.section, level.data);
  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, true, WriteOut);
  testing::internal::CaptureStdout();
  test::ConvertLevel(walker, console);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::uint64_t shadersEnd = console.dataStart - sizeof test::kObjects;
  const std::uint64_t end = console.bytes.size();
  EXPECT_EQ(out, "LoadShadersFromBrx                    0x8..0x" + Hex(shadersEnd) + " (" +
                     std::to_string(shadersEnd - 8) + " bytes)\n" +
                     "LoadTexturesFromBrx (SHDK-selected RGBA8/BC1/BC3)  0x" + Hex(console.dataStart) + "..0x" +
                     Hex(end) + " (" + std::to_string(end - console.dataStart) + " bytes)\n");
}

TEST(LoadTexturesFromBrx, LevelWithoutTexturesGetsAnEmptyTableAndDataBlock) {
  ShaderSection section;
  section.cluts = {{0, 4, 1, 0}};
  section.bitmaps = {{2, 2, 0, 2, 16}};
  section.shaders = {{.kind = 1, .textures = {{.bitmaps = {}, .cluts = {}}}}};
  test::TextureData data;
  data.clut(kClut0, 4);
  const Bytes expected = test::ExpectedLevel(section, {}, {{}}, {}, {});
  EXPECT_EQ(test::ConvertLevel(test::MakeLevel(section, data)), expected);
}

TEST(LoadTexturesFromBrx, EncodingFollowsShaderKindAndAlpha) {
  struct Case {
    std::uint8_t kind;
    std::uint16_t width, height;
    std::uint8_t lastAlpha;  // console alpha of the last pixel; all others are opaque
    std::uint32_t format, size;
  };
  const Case cases[] = {
      {1, 5, 3, 128, 1, 16},     // 2 x 1 blocks of 8 bytes
      {0, 5, 3, 128, 1, 16},     // (three times the same image)
      {1, 5, 3, 127, 2, 32},     // alpha 253: BC3
      {1, 4, 4, 0xFF, 1, 8},     // above 128 is opaque too
      {1, 9, 5, 0, 2, 6 * 16},   // 3 x 2 blocks
      {2, 5, 3, 0, 0, 60},       // kinds 2 and above keep RGBA8 whatever the alpha
      {3, 5, 3, 128, 0, 60},
      {255, 1, 1, 128, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.kind} << " " << c.width << "x" << c.height << " " << int{c.lastAlpha});
    test::TextureData data;
    ShaderSection section;
    std::vector<Rgba> palette(17, Rgba{1, 2, 3, 128});  // 17 colours: 8-bit indices
    palette[1] = {4, 5, 6, c.lastAlpha};
    section.cluts = {data.clut(palette, 17)};
    Bytes indices(std::size_t{c.width} * c.height, 0);
    indices.back() = 1;
    section.bitmaps = {data.bitmap(c.width, c.height, indices)};
    section.shaders = {{.kind = c.kind, .textures = {{.bitmaps = {0}, .cluts = {0, 0, 0}}}}};
    const Bytes output = test::ConvertLevel(test::MakeLevel(section, data));
    const PcImageRow row = test::ImageRow(output, 0);
    EXPECT_EQ(row.format, c.format);
    EXPECT_EQ(row.dataSize, c.size);
    EXPECT_EQ(row.flags, 4u);
    EXPECT_EQ(row.width, c.width);
    EXPECT_EQ(row.height, c.height);
  }
}

TEST(LoadTexturesFromBrx, FramesNeedTheirClutsBeforeTheyAreConverted) {
  struct Case {
    std::uint8_t kind;
    std::vector<std::uint16_t> bitmaps, cluts;
    const char* failure;
  };
  // Bitmap 1 has too little index data: converting it fails.
  const Case cases[] = {
      {1, {0, 1}, {0}, "Texture lacks a CLUT for one frame"},
      {1, {1, 0}, {0}, "Truncated 4-bit texture"},
      {5, {0}, {}, "Texture lacks a CLUT for one frame"},
      {0, {0}, {0, 0}, "Three-way texture lacks three CLUTs per frame"},
      {0, {0, 1}, {0, 0, 0, 0, 0}, "Three-way texture lacks three CLUTs per frame"},
      {0, {1}, {0, 0, 0}, "Truncated 4-bit texture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    test::TextureData data;
    ShaderSection section;
    section.cluts = {data.clut(kClut0, 4)};
    section.bitmaps = {data.bitmap(2, 2, {0x10, 0x32}), data.bitmap(4, 4, {0x10})};
    section.shaders = {{.kind = c.kind, .textures = {{.bitmaps = c.bitmaps, .cluts = c.cluts}}}};
    EXPECT_FAILURE(test::ConvertLevel(test::MakeLevel(section, data)), c.failure);
  }
}

TEST(LoadTexturesFromBrx, ReadOnlyWalkChecksAndSkipsTheTextures) {
  const FullLevel level;
  const test::ConsoleLevel console = test::MakeLevel(level.section, level.data);
  CBinaryInputStream stream(console.bytes, StringEncoding::Detect);
  stream.Seek(console.shadersStart);
  pal::BrxWalker walker(StringEncoding::Detect, BrxRegion::Pal, false);
  walker.LoadShadersFromBrx(stream);
  stream.Seek(console.dataStart);
  walker.LoadTexturesFromBrx(stream);
  EXPECT_EQ(stream.Remaining(), 0u);
}

// A walker that converted (or failed on) one level converts the next exactly as a fresh one:
// no edit, image, table or localization trailer of an earlier file reaches the next. The walker
// is given no region, so each file's localization is decided from its own bytes.
TEST(LoadTexturesFromBrx, WalkerStateIsPerFile) {
  const FullLevel full;
  const test::LevelAround fullAround = FullLevel::Around(Localization::Pal);
  ShaderSection small;
  test::TextureData smallData;
  small.cluts = {smallData.clut(kClut2, 4)};
  small.bitmaps = {smallData.bitmap(2, 2, {0x32, 0x10})};
  small.shaders = {{.kind = 2, .colors = {9, 9, 9, 9, 9, 9, 9, 9}, .textures = {{.bitmaps = {0}, .cluts = {0}}}}};
  small.fonts = {{.bitmap = 0, .clut = 0}};
  test::LevelAround smallAround;
  smallAround.objects.objectCount(0);
  ShaderSection brokenTextures = full.section;
  brokenTextures.bitmaps[1].dataSize = 7;  // fails half-way through the texture pass
  test::LevelAround brokenObjects = FullLevel::Around(Localization::Pal);
  brokenObjects.objects = test::LevelBuilder();
  brokenObjects.objects.objectCount(2).lo(1).end().lo(2).id(1181).unterminated();  // fails in the objects

  test::TempDir dir;
  auto convert = [&](BrxWalker& walker, const test::LevelBuilder& level) {
    return test::RebuildWholeLevel(walker, level, dir / "level.brx");
  };
  auto alone = [&](const test::LevelBuilder& level) {
    BrxWalker fresh(StringEncoding::Narrow, BrxSourceRegion::Unspecified, false);
    return convert(fresh, level);
  };
  const test::LevelBuilder fullLevel = test::MakeWholeLevel(full.section, full.data, fullAround);
  const test::LevelBuilder smallLevel = test::MakeWholeLevel(small, smallData, smallAround);
  const Bytes fullAlone = alone(fullLevel);
  const Bytes smallAlone = alone(smallLevel);
  EXPECT_EQ(fullAlone, test::ExpectedWholeLevel(full.section, full.Pc(), fullAround));

  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Unspecified, false);
  EXPECT_FAILURE(convert(walker, test::MakeWholeLevel(brokenTextures, full.data, fullAround)),
                 "Truncated 4-bit texture");
  EXPECT_EQ(convert(walker, smallLevel), smallAlone);
  EXPECT_EQ(convert(walker, fullLevel), fullAlone);
  EXPECT_THROW(convert(walker, test::MakeWholeLevel(full.section, full.data, brokenObjects)), std::runtime_error);
  EXPECT_EQ(convert(walker, smallLevel), smallAlone);
  EXPECT_EQ(convert(walker, fullLevel), fullAlone);
}

// A nested world is walked completely inside a level: it converts its own shader section and
// textures, which run to the end of the file, and the level converts its own shader section
// afterwards from its own tables, over a texture section left empty.
TEST(LoadTexturesFromBrx, NestedWorldConvertsItsOwnTextures) {
  ShaderSection outer;
  outer.shaders = {{.kind = 1, .colors = {0, 255, 0, 255, 0, 0, 0, 0}, .textures = {{.param = 5, .bitmaps = {0xFFFF}, .cluts = {0}}}}};
  ShaderSection inner;
  test::TextureData innerData;
  // 48 bytes of texture data, so the file ends on a 16-byte boundary where the level's own
  // objects end.
  inner.cluts = {innerData.clut(kClut0, 4), innerData.clut(kClut2, 4)};
  inner.bitmaps = {innerData.bitmap(2, 2, {0x10, 0x32, 0, 0, 0, 0, 0, 0}, 0xA0),
                   innerData.bitmap(2, 2, {0x32, 0x10, 0, 0, 0, 0, 0, 0}, 0xB1)};
  inner.shaders = {{.kind = 2, .colors = {255, 255, 255, 255, 0, 0, 0, 0}, .textures = {{.param = 6, .flags = 1, .bitmaps = {0}, .cluts = {0}}}}};
  inner.fonts = {{.bitmap = 1, .clut = 1}};
  ASSERT_EQ(innerData.bytes().size(), 48u);

  test::LevelBuilder level, pc;
  level.header().emptyWorldHead();
  pc.pcHeader().pcEmptyWorldHead();
  outer.writeTo(level);
  outer.writePcTo(pc, {}, {{{kNone, kNone, kNone}}}, {});
  level.objectCount(2).lo(1).end().nestedWorld(2).emptyWorldHead();
  pc.objectCount(2).lo(1).end().nestedWorld(2).pcEmptyWorldHead();
  inner.writeTo(level);
  inner.writePcTo(pc, {{2, 2, 0xA0, 1, 16, 0, 5, 0}, {2, 2, 0xB1, 1, 16, 16, 0, 0}}, {{{kNone, 0, kNone}}}, {1});
  level.objectCount(0).padTo(16).raw(innerData.bytes());
  pc.objectCount(0).padTo(16).raw(Flatten({R, G, B, W})).raw(Flatten({K0, K1, K2, K3})).padTo(16);

  test::TempDir dir;
  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, false);
  EXPECT_EQ(test::RebuildWholeLevel(walker, level, dir / "level.brx"), pc.bytes());
}

// A PC level addresses its images with u32 offsets: an image that would take the output past
// 4 GiB - 1 fails as it is added. The level sits at the end of a source of almost 4 GiB, most
// of which the pass never touches; its 64 x 64 RGBA8 image (16 KiB) replaces 2 KiB of indices
// and a 64-byte palette.
TEST(LoadTexturesFromBrx, ImageThatWouldTakeTheOutputPastFourGibibytesFails) {
  test::TextureData data;
  ShaderSection section;
  section.cluts.push_back(data.clut(std::vector<Rgba>(16, Rgba{1, 2, 3, 255}), 16));
  section.bitmaps.push_back(data.bitmap(64, 64, std::vector<std::uint8_t>(2048, 0x21)));
  section.shaders = {{.kind = 2, .textures = {{.bitmaps = {0}, .cluts = {0}}}}};
  const test::ConsoleLevel level = test::MakeLevel(section, data);
  for (const std::uint64_t room : {1000u, 100000u}) {
    SCOPED_TRACE(room);
    const test::SparseBytes source(0xFFFFFFFF - room, {}, level.bytes);
    const std::uint64_t base = source.bytes().size() - level.bytes.size();
    CBinaryInputStream stream(source.bytes(), StringEncoding::Narrow);
    BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, false);
    stream.Seek(base + level.shadersStart);
    walker.LoadShadersFromBrx(stream);
    stream.Seek(base + level.dataStart);
    if (room == 1000) {
      EXPECT_FAILURE(walker.LoadTexturesFromBrx(stream), "rebuilt BRX output exceeds 4 GiB");
    } else {
      walker.LoadTexturesFromBrx(stream);
      EXPECT_EQ(stream.Remaining(), 0u);
    }
  }
}

}  // namespace
}  // namespace lumo
