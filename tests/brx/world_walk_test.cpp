// The world walk up to the shader table, by source release: what each header section becomes
// in the PC level. The shader table is read by a later reader; until it exists the walk stops
// there, after recording the edits of the sections before it.

#include <gtest/gtest.h>

#include "tests/brx/section_reader.h"
#include "tests/support/expect_failure.h"

namespace lumo {
namespace {

using test::Bytes;
using test::LevelBuilder;
using test::SectionReader;

constexpr const char* kShadersPending = "LoadShadersFromBrx is not built yet";

enum class Tables { None, Pal, Japanese };

// A world's sections up to the shader table; `shaderTable` marks where that begins.
struct World {
  LevelBuilder level;
  std::size_t shaderTable = 0;
};

// Single-byte text whose bytes would pass for UTF-16 if the file were localized.
const std::string kUtf16LookingText("W\0o\0r\0", 6);

World SourceWorld(Tables tables, bool utf16HeaderString) {
  World world;
  LevelBuilder& w = world.level;
  w.debugNameFlag(true).soundBank(3).debugNames({"root", "door"});
  if (tables == Tables::Pal) w.palLocalizationTable({u"Hello", u"\u00c0 bient\u00f4t"});
  if (tables == Tables::Japanese) w.palLocalizationTable({u"main"}).palLocalizationTable({u"\u3042"});
  w.splice({{0x14, 1, 0, 0, 0}, {0xFF}}).options().colour(95, 0x800000FF).s16(0, 7).end();
  w.audioDescriptor(0x1234, 5000, 0xAB);
  if (utf16HeaderString && tables == Tables::None)
    w.narrowStringSw(kUtf16LookingText);
  else if (utf16HeaderString)
    w.utf16StringSw(u"World");
  else
    w.narrowStringSw("World");
  w.musicDescriptor(0x4000, 9000, 0x1F);
  if (tables != Tables::None) w.fixedLocalizationAssets();
  world.shaderTable = w.offset();
  w.zeros(10);  // where the shader table begins
  return world;
}

// The PC form of the same sections: the flag, names, tables and asset table gone, references
// named, colours as floats, and the header string in PC form when the file is localized.
Bytes PcWorld(Tables tables, bool utf16HeaderString) {
  LevelBuilder pc;
  pc.nameField("Brindle.bnk");
  pc.splice({{0x14, 1, 0, 0, 0}, {0xFF}});
  pc.s16(95).colourFloats(1.0f, 0.0f, 0.0f, 128.0f / 255.0f).s16(0).s16(7).s16(-1);
  pc.nameField("VAG_00AB_001234.wav");
  if (tables == Tables::None && utf16HeaderString)
    pc.narrowStringSw(kUtf16LookingText);  // read as single-byte text and kept
  else
    pc.pcString("World");
  pc.nameField("MUSID_1F.mus");
  pc.zeros(10);
  if (tables == Tables::Pal) pc.localizationTrailer({"Hello", "\xC3\x80 bient\xC3\xB4t"});
  if (tables == Tables::Japanese) pc.localizationTrailer({"main"});
  return pc.bytes();
}

TEST(LoadSwFromBrx, HeaderSectionsBecomeTheirPcFormByRelease) {
  struct Case {
    const char* name;
    BrxSourceRegion region;
    Tables tables;
    bool utf16HeaderString;
  };
  const Case cases[] = {
      {"north american", BrxSourceRegion::Ntsc, Tables::None, false},
      {"north american file with UTF-16-looking bytes keeps them", BrxSourceRegion::Ntsc, Tables::None, true},
      {"no tables, no region word", BrxSourceRegion::Unspecified, Tables::None, true},
      {"pal", BrxSourceRegion::Pal, Tables::Pal, true},
      {"pal with a single-byte header string", BrxSourceRegion::Pal, Tables::Pal, false},
      {"pal detected without a region word", BrxSourceRegion::Unspecified, Tables::Pal, true},
      {"japanese", BrxSourceRegion::Japanese, Tables::Japanese, true},
      {"korean", BrxSourceRegion::Korean, Tables::Japanese, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const World world = SourceWorld(c.tables, c.utf16HeaderString);
    SectionReader reader(world.level, c.region);
    testing::internal::CaptureStdout();
    EXPECT_FAILURE(reader.walker.LoadSwFromBrx(reader.stream), kShadersPending);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // trace off: nothing printed
    EXPECT_EQ(reader.Consumed(), world.shaderTable);
    EXPECT_EQ(reader.walker.LocalizationFlag(), c.tables != Tables::None);
    EXPECT_EQ(reader.Output(), PcWorld(c.tables, c.utf16HeaderString));
  }
}

TEST(LoadSwFromBrx, TracesTheSpliceWhenTracing) {
  const World world = SourceWorld(Tables::None, false);
  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, true);
  CBinaryInputStream stream(world.level.bytes(), StringEncoding::Narrow);
  testing::internal::CaptureStdout();
  EXPECT_FAILURE(walker.LoadSwFromBrx(stream), kShadersPending);
  // flag 1, bank 2, names 4 + 6 + 6: the splice starts at 0x13 and holds 12 + 5 + 1 bytes.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "LoadSwSpliceFromBrx                   0x13..0x25 (18 bytes)\n");
}

TEST(LoadSwFromBrx, ShortFixedAssetTableFails) {
  LevelBuilder level;
  level.debugNameFlag(false).soundBank(-1).debugNameCount(0).palLocalizationTable({u"Hello"}).splice({}).options().end();
  level.emptyDescriptor().narrowStringSw("").emptyDescriptor().zeros(447);
  SectionReader reader(level, BrxSourceRegion::Pal);
  EXPECT_FAILURE(reader.walker.LoadSwFromBrx(reader.stream), "truncated PAL fixed localization asset table");
}

TEST(LoadSwFromBrx, FlagClearKeepsNamesOutOfTheTable) {
  // With the flag clear the count stands alone, whatever it says.
  LevelBuilder level;
  level.debugNameFlag(false).soundBank(-1).debugNameCount(7).splice({}).options().end();
  level.emptyDescriptor().narrowStringSw("").emptyDescriptor().zeros(10);
  SectionReader reader(level, BrxSourceRegion::Ntsc);
  EXPECT_FAILURE(reader.walker.LoadSwFromBrx(reader.stream), kShadersPending);
  LevelBuilder pc;
  pc.nameField("").splice({}).options().end().nameField("").narrowStringSw("").nameField("").zeros(10);
  EXPECT_EQ(reader.Output(), pc.bytes());
}

}  // namespace
}  // namespace lumo
