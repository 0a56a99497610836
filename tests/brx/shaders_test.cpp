// The shader section: table range, colours as floats, animation blocks, texture and font
// references, and the section's failures.

#include <gtest/gtest.h>

#include "brx/walker.h"
#include "builders/texture_pass.h"
#include "common/message.h"
#include "tests/support/expect_failure.h"

namespace lumo {
namespace {

using test::ShaderSection;

// Reads one shader section from the start of `bytes`.
struct ShaderRead {
  explicit ShaderRead(const ShaderSection& section) {
    section.writeTo(level);
    level.u8(0xEE);  // what follows the section
  }
  std::uint64_t Run(BrxWalker& walker) {
    CBinaryInputStream stream(level.bytes(), StringEncoding::Narrow);
    walker.LoadShadersFromBrx(stream);
    return stream.GetOffset();
  }
  test::LevelBuilder level;
};

TEST(LoadShadersFromBrx, EmptySectionIsTenBytesAndItsTablesBecomeAnEmptyImageTable) {
  const ShaderSection section;
  const test::ConsoleLevel level = test::MakeLevel(section, {});
  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, false);
  EXPECT_EQ(level.dataStart - level.shadersStart, 10u + sizeof test::kObjects);
  // The four bytes of the two counts become one u32 image count of 0; the rest is unchanged.
  std::vector<std::uint8_t> expected(std::begin(test::kBefore), std::end(test::kBefore));
  expected.insert(expected.end(), {0, 0, 0, 0, 0, 0, 0x77, 0x77, 0, 0, 'O', 'B', 'J'});
  EXPECT_EQ(test::ConvertLevel(walker, level), expected);
  EXPECT_TRUE(walker.ShaderColors().empty());
}

TEST(LoadShadersFromBrx, ColoursBecomeFloatsAndShaderColorsKeepTheFirstFour) {
  ShaderSection section;
  section.shaders = {{.kind = 3, .colors = {0, 128, 255, 1, 2, 3, 4, 5}, .textures = {}},
                     {.kind = 1, .colors = {255, 255, 0, 0, 9, 9, 9, 9}, .animationType = 0xFFFF, .textures = {}}};
  ShaderRead read(section);
  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Pal, false);
  read.Run(walker);
  ASSERT_EQ(walker.ShaderColors().size(), 2u);
  EXPECT_EQ(walker.ShaderColors()[0], (ShaderColor{0.0f, 128.0f / 255.0f, 1.0f, 1.0f / 255.0f}));
  EXPECT_NE(walker.ShaderColors()[0][1], 0.5f);
  EXPECT_EQ(walker.ShaderColors()[1], (ShaderColor{1.0f, 1.0f, 0.0f, 0.0f}));

  // Each shader's eight bytes become eight floats; nothing else of the section changes.
  const std::vector<std::uint8_t> output = walker.RebuildData(read.level.bytes());
  test::LevelBuilder expected;
  expected.u16(0).u16(0).u16(2).u16(0x7777);
  expected.u8(3).u8(0x5C).s16(-3);
  for (int b : {0, 128, 255, 1, 2, 3, 4, 5}) expected.f32(static_cast<float>(b) / 255.0f);
  expected.u32(0xA1A2A3A4).u16(0xB1B2).u8(0xC1).u8(0).u16(0);
  expected.u8(1).u8(0x5C).s16(-3);
  for (int b : {255, 255, 0, 0, 9, 9, 9, 9}) expected.f32(static_cast<float>(b) / 255.0f);
  expected.u32(0xA1A2A3A4).u16(0xB1B2).u8(0xC1).u8(0).u16(0xFFFF);
  expected.u16(0).u8(0xEE);
  EXPECT_EQ(output, expected.bytes());
}

TEST(LoadShadersFromBrx, AnimationTypesOneToEightCarryABlock) {
  struct Case {
    std::uint16_t type;
    std::uint64_t blockBytes;
  };
  for (const Case c : {Case{0, 0}, Case{0xFFFF, 0}, Case{1, 28}, Case{8, 28}}) {
    SCOPED_TRACE(c.type);
    ShaderSection section;
    section.shaders = {{.kind = 1, .animationType = c.type, .textures = {{.bitmaps = {4}, .cluts = {5}}}}};
    ShaderRead read(section);
    BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, false);
    // 10 bytes of counts, 4 + 8 + 7 shader, 1 + 2 count and type, the block, 6 + 2 + 2
    // reference.
    EXPECT_EQ(read.Run(walker), 10u + 4 + 8 + 7 + 3 + c.blockBytes + 10);
  }
  for (const std::uint16_t type : {9, 0xFFFE}) {
    ShaderSection section;
    section.shaders = {{.animationType = type, .textures = {}}};
    ShaderRead read(section);
    BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, false);
    EXPECT_FAILURE(read.Run(walker), "Unknown shader animation type");
  }
}

TEST(LoadShadersFromBrx, FontReferencesAreCheckedAndGlyphsSkipped) {
  const std::vector<test::ClutRecord> twoCluts(2);
  const std::vector<test::BitmapRecord> threeBitmaps(3);
  struct Case {
    test::Font font;
    const char* failure;  // nullptr: accepted
  };
  const Case cases[] = {
      {{.bitmap = 2, .clut = 1, .glyphCount = 3}, nullptr},
      {{.bitmap = 0, .clut = -1}, "Font texture reference is out of range"},
      {{.bitmap = 0, .clut = 2}, "Font texture reference is out of range"},
      {{.bitmap = 3, .clut = 0}, "Font texture reference is out of range"},
      {{.bitmap = 0, .clut = 0, .glyphCount = 0x10000}, nullptr},
      {{.bitmap = 0, .clut = 0, .glyphCount = 0x10001}, "Implausible font glyph count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.font.glyphCount);
    ShaderSection section;
    section.cluts = twoCluts;
    section.bitmaps = threeBitmaps;
    section.fonts = {c.font};
    ShaderRead read(section);
    if (c.failure != nullptr) read.level.zeros(8);  // the glyph check comes before any glyph is read
    BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, false);
    if (c.failure == nullptr) {
      // Tables 4 + 24 + 60, shader count 4, font count 2, font 16, glyphs 8 each.
      EXPECT_EQ(read.Run(walker), 4u + 24 + 60 + 4 + 2 + 16 + 8ull * c.font.glyphCount);
    } else {
      EXPECT_FAILURE(read.Run(walker), c.failure);
    }
  }
}

TEST(LoadShadersFromBrx, TruncatedSectionFailsInTheStream) {
  ShaderSection section;
  section.shaders = {{.textures = {{.bitmaps = {1, 2}, .cluts = {3}}}}};
  test::LevelBuilder level;
  section.writeTo(level);
  // Ends inside the second bitmap index.
  const std::vector<std::uint8_t> bytes(level.bytes().begin(), level.bytes().end() - 5);
  CBinaryInputStream stream(bytes, StringEncoding::Narrow);
  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, false);
  EXPECT_FAILURE(walker.LoadShadersFromBrx(stream), "Unexpected EOF at 0x" + Hex(bytes.size() - 1));
}

// A record cut inside its unused fields fails as a seek past the end (they are stepped over);
// one cut inside the animation block fails at the block's first missing field (it is read).
// Both walker builds agree.
TEST(LoadShadersFromBrx, RecordCutInsideUnusedFieldsOrAnimationBlock) {
  ShaderSection section;
  section.shaders = {{.animationType = 2, .textures = {}}};
  test::LevelBuilder level;
  section.writeTo(level);
  // Counts 8 bytes; the record: kind, u8, s16, 8 colour bytes, then the unused fields at 0x14,
  // texture count and type at 0x1b, the block at 0x1e: s16, u16 at 0x20, 24 bytes at 0x22.
  struct Case {
    std::size_t kept;
    std::string message;
  };
  const Case cases[] = {
      {0x14, "Seek past EOF"},
      {0x16, "Seek past EOF"},
      {0x1a, "Seek past EOF"},
      {0x1f, "Unexpected EOF at 0x1e"},
      {0x21, "Unexpected EOF at 0x20"},
      {0x22, "Unexpected EOF at 0x22"},
      {0x39, "Unexpected EOF at 0x22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept);
    const std::vector<std::uint8_t> bytes(level.bytes().begin(), level.bytes().begin() + c.kept);
    CBinaryInputStream converting(bytes, StringEncoding::Narrow);
    BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, false);
    EXPECT_FAILURE(walker.LoadShadersFromBrx(converting), c.message);
    CBinaryInputStream reading(bytes, StringEncoding::Detect);
    pal::BrxWalker harvester(StringEncoding::Detect, BrxRegion::Pal, false);
    EXPECT_FAILURE(harvester.LoadShadersFromBrx(reading), c.message);
  }
  // The whole record reads: the block ends at 0x3a, then the font count.
  CBinaryInputStream whole(level.bytes(), StringEncoding::Narrow);
  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, false);
  walker.LoadShadersFromBrx(whole);
  EXPECT_EQ(whole.GetOffset(), 0x3cu);
}

TEST(LoadShadersFromBrx, ReadOnlyWalkReadsTheSameLayoutWithTheSameChecks) {
  ShaderSection section;
  section.cluts.resize(1);
  section.bitmaps.resize(1);
  section.shaders = {{.kind = 0, .colors = {1, 2, 3, 4, 5, 6, 7, 8}, .animationType = 2,
                      .textures = {{.bitmaps = {0}, .cluts = {0, 0, 0}}}}};
  section.fonts = {{.bitmap = 0, .clut = 0, .glyphCount = 2}};
  test::LevelBuilder level;
  section.writeTo(level);
  CBinaryInputStream stream(level.bytes(), StringEncoding::Detect);
  pal::BrxWalker walker(StringEncoding::Detect, BrxRegion::Pal, false);
  walker.LoadShadersFromBrx(stream);
  EXPECT_EQ(stream.Remaining(), 0u);

  section.fonts[0].clut = 1;
  test::LevelBuilder bad;
  section.writeTo(bad);
  CBinaryInputStream badStream(bad.bytes(), StringEncoding::Detect);
  EXPECT_FAILURE(walker.LoadShadersFromBrx(badStream), "Font texture reference is out of range");
}

}  // namespace
}  // namespace lumo
