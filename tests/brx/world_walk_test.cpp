// The world walk, by source release: what each header section becomes in the PC level, and the
// walk of a whole world through its shader section, objects, padding and textures.

#include <gtest/gtest.h>

#include "builders/temp_dir.h"
#include "tests/brx/section_reader.h"
#include "common/console.h"
#include "tests/support/expect_failure.h"

namespace lumo {
namespace {

using test::Bytes;
using test::LevelBuilder;
using test::Localization;
using test::SectionReader;

TEST(LoadSwFromBrx, HeaderSectionsBecomeTheirPcFormByRelease) {
  struct Case {
    const char* name;
    BrxSourceRegion region;
    Localization tables;
    bool utf16HeaderString;
  };
  const Case cases[] = {
      {"north american", BrxSourceRegion::Ntsc, Localization::None, false},
      {"north american file with UTF-16-looking bytes keeps them", BrxSourceRegion::Ntsc, Localization::None, true},
      {"no tables, no region word", BrxSourceRegion::Unspecified, Localization::None, true},
      {"pal", BrxSourceRegion::Pal, Localization::Pal, true},
      {"pal with a single-byte header string", BrxSourceRegion::Pal, Localization::Pal, false},
      {"pal detected without a region word", BrxSourceRegion::Unspecified, Localization::Pal, true},
      {"japanese", BrxSourceRegion::Japanese, Localization::Japanese, true},
      {"korean", BrxSourceRegion::Korean, Localization::Japanese, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelBuilder world;
    world.worldHead(c.tables, c.utf16HeaderString).emptyShaderSection().noObjectsNoTextures();
    SectionReader reader(world, c.region);
    testing::internal::CaptureStdout();
    reader.walker.LoadSwFromBrx(reader.stream);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // trace off: nothing printed
    EXPECT_EQ(reader.Consumed(), reader.Size());
    EXPECT_EQ(reader.walker.LocalizationFlag(), c.tables != Localization::None);
    LevelBuilder pc;
    pc.pcWorldHead(c.tables, c.utf16HeaderString).pcEmptyShaderSection().noObjectsNoTextures().pcTrailer(c.tables);
    EXPECT_EQ(reader.Output(), pc.bytes());
  }
}

TEST(LoadSwFromBrx, TracesItsSectionsAndTheWholeWorldLast) {
  LevelBuilder world;
  world.worldHead(Localization::None, false);
  const std::size_t shaders = world.offset();
  world.emptyShaderSection().noObjectsNoTextures();
  const std::size_t end = world.offset();
  ASSERT_EQ(end, 0x90u);
  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, true, WriteOut);
  CBinaryInputStream stream(world.bytes(), StringEncoding::Narrow);
  testing::internal::CaptureStdout();
  walker.LoadSwFromBrx(stream);
  // flag 1, bank 2, names 4 + 6 + 6: the splice starts at 0x13 and holds 12 + 5 + 1 bytes. The
  // world's sections end at 0x78 with the music; the shader section of 10 bytes, 2 for the
  // object list and 12 of padding end at 0x90, where the empty texture section begins and ends.
  ASSERT_EQ(shaders, 0x78u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "LoadSwSpliceFromBrx                   0x13..0x25 (18 bytes)\n"
            "LoadShadersFromBrx                    0x78..0x82 (10 bytes)\n"
            "LoadTexturesFromBrx (SHDK-selected RGBA8/BC1/BC3)  0x90..0x90 (0 bytes)\n"
            "LoadSwFromBrx                         0x0..0x90 (144 bytes)\n");
}

// The texture section starts at a 16-byte boundary of the source and of the output. The PC
// header sections are 25 bytes longer than the console ones, so a source already on a boundary
// still needs padding in the output.
TEST(LoadSwFromBrx, ObjectsEndPaddedToSixteenInTheOutput) {
  struct Case {
    const char* name;
    std::uint16_t objects;  // LO objects of 11 bytes each
    std::size_t sourcePadding, outputPadding;
  };
  const Case cases[] = {{"source needs 5 bytes", 0, 5, 12}, {"source already on a boundary", 15, 0, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelBuilder level, pc;
    level.header().emptyWorldHead().emptyShaderSection().objectCount(c.objects);
    pc.pcHeader().pcEmptyWorldHead().pcEmptyShaderSection().objectCount(c.objects);
    for (std::int16_t i = 0; i < c.objects; ++i) {
      level.lo(i).u8(1, 0x40).end();
      pc.lo(i).u8(1, 0x40).end();
    }
    const std::size_t objectsEnd = level.offset();
    level.padTo(16);
    ASSERT_EQ(level.offset() - objectsEnd, c.sourcePadding);
    const std::size_t pcObjectsEnd = pc.offset();
    pc.padTo(16);
    ASSERT_EQ(pc.offset() - pcObjectsEnd, c.outputPadding);
    level.u8(0xEE);  // texture data that nothing refers to: the empty PC block replaces it

    test::TempDir dir;
    level.writeTo(dir / "level.brx");
    BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, false);
    EXPECT_EQ(walker.RebuildFile(dir / "level.brx").Bytes(), pc.bytes());
  }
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
  level.emptyDescriptor().narrowStringSw("").emptyDescriptor().emptyShaderSection().noObjectsNoTextures();
  SectionReader reader(level, BrxSourceRegion::Ntsc);
  reader.walker.LoadSwFromBrx(reader.stream);
  EXPECT_EQ(reader.Consumed(), reader.Size());
  LevelBuilder pc;
  pc.pcEmptyWorldHead().pcEmptyShaderSection().noObjectsNoTextures();
  EXPECT_EQ(reader.Output(), pc.bytes());
}

}  // namespace
}  // namespace lumo
