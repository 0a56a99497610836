// The unpacker's read-only walk: whole levels walked in place, the localization tables skipped
// with their own checks, the audio references collected into dialogue, commentary and music, and
// the texture section checked against the blocks the shader tables name.

#include <gtest/gtest.h>

#include <sstream>

#include "brx/walker.h"
#include "builders/level_builder.h"
#include "builders/texture_builder.h"
#include "common/console.h"
#include "common/message.h"
#include "tests/support/expect_failure.h"

namespace lumo {
namespace {

using test::LevelBuilder;
using test::Localization;
using test::ShaderSection;
using test::TextureData;

// What `walk` prints.
template <class Walk>
std::string Printed(Walk walk) {
  testing::internal::CaptureStdout();
  try {
    walk();
  } catch (...) {
    testing::internal::GetCapturedStdout();
    throw;
  }
  return testing::internal::GetCapturedStdout();
}

// The labels of the trace lines printed while `walk` runs, in order.
template <class Walk>
std::vector<std::string> TraceLabels(Walk walk) {
  std::istringstream out(Printed(walk));
  std::vector<std::string> labels;
  for (std::string line; std::getline(out, line);) labels.push_back(line.substr(0, line.find("  0x")));
  for (std::string& label : labels) label.erase(label.find_last_not_of(' ') + 1);
  return labels;
}

// A European world head without names or references: an empty localization table, and the
// fixed asset table that localized worlds carry.
LevelBuilder& EmptyPalWorldHead(LevelBuilder& level) {
  level.debugNameFlag(false).soundBank(-1).debugNameCount(0).palLocalizationTable({});
  level.splice({}).options().end().emptyDescriptor().narrowStringSw("").emptyDescriptor();
  return level.fixedLocalizationAssets();
}

// A texture section of `dataBytes` bytes after shader tables that name these blocks.
LevelBuilder LevelWithTextures(std::vector<test::ClutRecord> cluts, std::vector<test::BitmapRecord> bitmaps,
                               std::size_t dataBytes) {
  LevelBuilder level;
  EmptyPalWorldHead(level.header());
  ShaderSection section;
  section.cluts = std::move(cluts);
  section.bitmaps = std::move(bitmaps);
  section.writeTo(level);
  level.noObjectsNoTextures().zeros(dataBytes);
  return level;
}

TEST(HarvestWalk, WholeLevelOfEachReleaseIsWalkedInPlaceAndTraced) {
  struct Case {
    BrxRegion region;
    Localization tables;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {BrxRegion::Pal, Localization::Pal,
       {"CTransition::Execute header", "LoadNameTableFromBrx", "PAL localization/subtitle table",
        "LoadSwSpliceFromBrx", "PAL fixed localization assets", "LoadShadersFromBrx", "LoadBulkDataFromBrx",
        "LoadSwFromBrx"}},
      {BrxRegion::Japanese, Localization::Japanese,
       {"CTransition::Execute header", "LoadNameTableFromBrx", "Japanese localization tables",
        "LoadSwSpliceFromBrx", "Japanese fixed localization assets", "LoadShadersFromBrx", "LoadBulkDataFromBrx",
        "LoadSwFromBrx"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.region));
    TextureData data;
    ShaderSection section;
    const test::Rgba palette[] = {{1, 2, 3, 128}, {4, 5, 6, 128}, {7, 8, 9, 128}, {1, 1, 1, 128}};
    section.cluts = {data.clut(palette, 4)};
    section.bitmaps = {data.bitmap(2, 2, {0x10, 0x01})};
    section.shaders = {{.kind = 1, .textures = {{.bitmaps = {0}, .cluts = {0}}}}};
    LevelBuilder level;
    level.header().worldHead(c.tables);
    section.writeTo(level);
    level.objectCount(1).lo(1).colour(95, 0x80102030).end().padTo(16).raw(data.bytes());
    const std::vector<std::uint8_t> bytes = level.bytes();

    pal::BrxWalker walker(StringEncoding::Detect, c.region, true, WriteOut);
    EXPECT_EQ(TraceLabels([&] { walker.WalkData(bytes); }), c.labels);
    EXPECT_TRUE(walker.LocalizationFlag());
    // The world names commentary 0xAB at sector 0x1234 and music 0x1F at sector 0x4000.
    EXPECT_EQ(walker.Commentary(), (std::vector<AudioDescriptor>{{0x1234, 5000, 0xAB}}));
    EXPECT_EQ(walker.Music(), (std::vector<AudioDescriptor>{{0x4000, 9000, 0x1F}}));
    EXPECT_TRUE(walker.Dialogue().empty());
    EXPECT_EQ(level.bytes(), bytes);  // read in place, nothing changed

    // The same walker over a level without references: the lists describe the last level walked.
    LevelBuilder silent;
    silent.header().debugNameFlag(false).soundBank(-1).debugNameCount(0);
    if (c.tables == Localization::Pal) silent.palLocalizationTable({});
    else silent.palLocalizationTable({}).palLocalizationTable({});
    silent.splice({}).options().end().emptyDescriptor().narrowStringSw("").emptyDescriptor().fixedLocalizationAssets();
    silent.emptyShaderSection().noObjectsNoTextures();
    TraceLabels([&] { walker.WalkData(silent.bytes()); });
    EXPECT_TRUE(walker.Commentary().empty());
    EXPECT_TRUE(walker.Music().empty());
  }
}

// The world's commentary and music are kept only when both sector and size are non-zero, and
// the commentary list keeps a repeat; dialogue from objects and events is kept once, in the
// order first named, and compared by all three values.
TEST(HarvestWalk, AudioReferencesGoToTheirLists) {
  LevelBuilder refs;
  refs.audioDescriptor(0x10, 100, 1)
      .audioDescriptor(0x11, 100, 1)
      .audioDescriptor(0x10, 100, 1)  // the same three values again
      .audioDescriptor(0x10, 101, 1)  // another size
      .audioDescriptor(0, 100, 2)     // no sector
      .audioDescriptor(0x12, 0, 3)    // no size
      .emptyDescriptor();
  CBinaryInputStream stream(refs.bytes(), StringEncoding::Detect);
  pal::BrxWalker walker(StringEncoding::Detect, BrxRegion::Pal, false);
  for (int i = 0; i < 7; ++i) walker.ConvertAudioDescriptor(stream);
  EXPECT_EQ(stream.Remaining(), 0u);
  EXPECT_EQ(walker.Dialogue(), (std::vector<AudioDescriptor>{{0x10, 100, 1}, {0x11, 100, 1}, {0x10, 101, 1}}));
  EXPECT_TRUE(walker.Commentary().empty());

  struct Case {
    std::uint32_t sector, size;
    bool kept;
  };
  const Case cases[] = {{0x20, 8, true}, {0, 8, false}, {0x20, 0, false}, {0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sector);
    SCOPED_TRACE(c.size);
    LevelBuilder world;
    world.audioDescriptor(c.sector, c.size, 7).audioDescriptor(c.sector, c.size, 7).musicDescriptor(c.sector, c.size, 9);
    CBinaryInputStream in(world.bytes(), StringEncoding::Detect);
    pal::BrxWalker w(StringEncoding::Detect, BrxRegion::Pal, false);
    w.ConvertAudioDescriptor(in, pal::BrxWalker::AudioUse::WorldCommentary);
    w.ConvertAudioDescriptor(in, pal::BrxWalker::AudioUse::WorldCommentary);
    w.ConvertMusicDescriptor(in);
    const std::vector<AudioDescriptor> none;
    EXPECT_EQ(w.Commentary(), c.kept ? (std::vector<AudioDescriptor>{{c.sector, c.size, 7}, {c.sector, c.size, 7}}) : none);
    EXPECT_EQ(w.Music(), c.kept ? (std::vector<AudioDescriptor>{{c.sector, c.size, 9}}) : none);
    EXPECT_TRUE(w.Dialogue().empty());
  }
}

TEST(HarvestWalk, LocalizationTablesAreSkippedWithTheirOwnChecks) {
  struct Case {
    const char* name;
    BrxRegion region;
    LevelBuilder tables;
    std::string failure;  // empty: skipped completely
  };
  // A table of many empty strings: the European table has no count limit.
  LevelBuilder many;
  many.u16(5000);
  for (int i = 0; i < 5000; ++i) many.u16(0);
  LevelBuilder japaneseMany;
  japaneseMany.u16(4095);
  for (int i = 0; i < 4095; ++i) japaneseMany.u16(0);
  LevelBuilder japaneseAtLimit = japaneseMany;
  japaneseAtLimit.u16(0);
  LevelBuilder secondTooMany = LevelBuilder().palLocalizationTable({u"a"}).u16(4096);
  const Case cases[] = {
      {"european, no strings", BrxRegion::Pal, LevelBuilder().u16(0), ""},
      {"european, 5000 strings", BrxRegion::Pal, many, ""},
      {"european, second string cut", BrxRegion::Pal, LevelBuilder().u16(2).utf16StringSw(u"ab").u16(3).u16('x'),
       "PAL UTF-16 string exceeds the file at index 1"},
      {"european, count cut off", BrxRegion::Pal, LevelBuilder().u8(1), "Unexpected EOF at 0x0"},
      {"european, unit count cut off", BrxRegion::Pal, LevelBuilder().u16(1).u8(1), "Unexpected EOF at 0x2"},
      {"japanese, 4095 strings", BrxRegion::Japanese, japaneseAtLimit, ""},
      {"japanese, 4096 strings in the first", BrxRegion::Japanese, LevelBuilder().u16(4096),
       "Implausible Japanese localization string count 4096 in table 0"},
      {"japanese, 4096 strings in the second", BrxRegion::Japanese, secondTooMany,
       "Implausible Japanese localization string count 4096 in table 1"},
      {"japanese, string cut in the second", BrxRegion::Japanese,
       LevelBuilder().palLocalizationTable({}).u16(3).utf16StringSw(u"a").utf16StringSw(u"b").u16(2).u16('c'),
       "Japanese UTF-16 string exceeds the file at index 2 in table 1"},
      {"japanese, second count cut off", BrxRegion::Japanese, LevelBuilder().palLocalizationTable({u"x"}),
       "Unexpected EOF at 0x6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes = c.tables.bytes();
    CBinaryInputStream stream(bytes, StringEncoding::Narrow);
    pal::BrxWalker walker(StringEncoding::Narrow, c.region, c.failure.empty(), WriteOut);
    if (!c.failure.empty()) {
      EXPECT_FAILURE(walker.LoadLocalizationTables(stream), c.failure);
      continue;
    }
    std::string expected =
        c.region == BrxRegion::Pal ? "PAL localization/subtitle table" : "Japanese localization tables";
    expected.resize(36, ' ');
    expected += "  0x0..0x" + Hex(bytes.size()) + " (" + std::to_string(bytes.size()) + " bytes)\n";
    EXPECT_EQ(Printed([&] { walker.LoadLocalizationTables(stream); }), expected);
    EXPECT_EQ(stream.Remaining(), 0u);
    EXPECT_TRUE(walker.LocalizationFlag());
    EXPECT_EQ(stream.encoding, StringEncoding::Narrow);  // the encoding stays as it was given
  }
}

// Every CLUT and bitmap block must end inside the texture section; the CLUT block is the colour
// count times 4, rounded up to 16, whatever the multiplier. The walk then skips to the end.
TEST(HarvestWalk, TextureSectionIsCheckedAgainstItsBlocksAndSkipped) {
  using test::BitmapRecord;
  using test::ClutRecord;
  struct Case {
    const char* name;
    std::vector<ClutRecord> cluts;
    std::vector<BitmapRecord> bitmaps;
    std::size_t dataBytes;
    bool accepted;
  };
  const Case cases[] = {
      {"no blocks, no data", {}, {}, 0, true},
      {"no blocks, some data", {}, {}, 48, true},
      {"bitmap ending at 96 of 100", {}, {{.dataSize = 6, .dataOffset = 90}}, 100, true},
      {"bitmap ending at 101 of 100", {}, {{.dataSize = 11, .dataOffset = 90}}, 100, false},
      {"bitmap ending exactly at the end", {}, {{.dataSize = 100, .dataOffset = 0}}, 100, true},
      {"5 colours take 32 bytes", {{.colorCount = 5, .colorMultiplier = 1, .dataOffset = 64}}, {}, 96, true},
      {"5 colours at 65 pass the end", {{.colorCount = 5, .colorMultiplier = 1, .dataOffset = 65}}, {}, 96, false},
      {"the multiplier is not counted", {{.colorCount = 4, .colorMultiplier = 200, .dataOffset = 0}}, {}, 16, true},
      {"an offset and size that wrap in 32 bits",
       {},
       {{.dataSize = 0x20, .dataOffset = 0xFFFFFFF0}},
       64,
       false},
      {"the largest end of both lists decides",
       {{.colorCount = 16, .dataOffset = 0}, {.colorCount = 2, .dataOffset = 112}},
       {{.dataSize = 8, .dataOffset = 8}},
       127,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LevelBuilder level = LevelWithTextures(c.cluts, c.bitmaps, c.dataBytes);
    const std::uint64_t dataStart = level.offset() - c.dataBytes;
    pal::BrxWalker walker(StringEncoding::Detect, BrxRegion::Pal, c.accepted, WriteOut);
    if (!c.accepted) {
      EXPECT_FAILURE(walker.WalkData(level.bytes()), "Texture payload extends past EOF");
      continue;
    }
    const std::string out = Printed([&] { walker.WalkData(level.bytes()); });
    std::string line = "LoadBulkDataFromBrx";
    line.resize(36, ' ');
    line += "  0x" + Hex(dataStart) + "..0x" + Hex(level.offset()) + " (" + std::to_string(c.dataBytes) + " bytes)\n";
    EXPECT_NE(out.find(line), std::string::npos) << out;
  }
}

// A nested world checks its own blocks against the texture section it reaches; the enclosing
// world's blocks are set aside meanwhile and checked at its own end, against what is left there.
TEST(HarvestWalk, NestedWorldKeepsTheEnclosingWorldsBlocksApart) {
  for (bool outerHasBlocks : {false, true}) {
    SCOPED_TRACE(outerHasBlocks);
    LevelBuilder level;
    EmptyPalWorldHead(level.header());
    ShaderSection outer;
    if (outerHasBlocks) outer.bitmaps = {{.dataSize = 4, .dataOffset = 0}};
    outer.writeTo(level);
    EmptyPalWorldHead(level.objectCount(1).nestedWorld(2));
    ShaderSection inner;
    inner.bitmaps = {{.dataSize = 32, .dataOffset = 0}};
    inner.writeTo(level);
    level.objectCount(0).padTo(16).zeros(32);
    pal::BrxWalker walker(StringEncoding::Detect, BrxRegion::Pal, false);
    // The nested world's section runs to the end of the file, so the level's own is empty.
    if (outerHasBlocks)
      EXPECT_FAILURE(walker.WalkData(level.bytes()), "Texture payload extends past EOF");
    else
      walker.WalkData(level.bytes());
  }
}

TEST(HarvestWalk, LevelCutShortFailsInTheStream) {
  LevelBuilder level;
  level.header().worldHead(Localization::Pal).emptyShaderSection().noObjectsNoTextures();
  const std::vector<std::uint8_t> bytes(level.bytes().begin(), level.bytes().begin() + 6);
  pal::BrxWalker walker(StringEncoding::Detect, BrxRegion::Pal, false);
  EXPECT_FAILURE(walker.WalkData(bytes), "Unexpected EOF at 0x4");
}

}  // namespace
}  // namespace lumo
