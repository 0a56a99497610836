// Per-class record bodies: layouts, the records they embed, their conversions (visibility maps,
// emitter colours) and their failures.

#include "brx/class_bodies.h"

#include <gtest/gtest.h>

#include <bit>

#include "common/message.h"
#include "brx/objects.h"
#include "tests/brx/section_reader.h"
#include "tests/support/expect_failure.h"

namespace lumo {
namespace {

using test::Bytes;
using test::LevelBuilder;
using test::SectionReader;
using Body = loaders::Body<ConverterBuild>;

// Runs one body over the whole source and returns the output assembled from its edits.
Bytes RunBody(Body body, const LevelBuilder& source, BrxSourceRegion region = BrxSourceRegion::Ntsc) {
  SectionReader reader(source, region);
  body(reader.walker, reader.stream, 0);
  // The body must end exactly at the end of the source. This is what makes the layout tests
  // meaningful: a part that was skipped, or read without being there, leaves the offset wrong even
  // when the output happens to match.
  EXPECT_EQ(reader.Consumed(), reader.Size());
  return reader.Output();
}

// An explosion: the emitter body around a transform and an option list.
LevelBuilder& ExploBase(LevelBuilder& level, std::initializer_list<std::pair<std::int16_t, std::int16_t>> options) {
  // options() hands back a list writer that takes pairs of id and value. Its end() writes the
  // terminator and returns the level builder, so callers can go on chaining the rest of the
  // record.
  auto list = level.transform().options();
  for (auto [id, value] : options) list.s16(id, value);
  return list.end();
}

TEST(Emitter, KindFourOfItsOwnOptionsBringsAMesh) {
  struct Case {
    const char* name;
    std::initializer_list<std::pair<std::int16_t, std::int16_t>> options;
    bool mesh;
  };
  // The kind is the value of option 366 or 421, and a mesh follows only when it is 4. A 4 under
  // another id means nothing here, and when both options are present the first decides.
  const Case cases[] = {
      {"option 366 kind 4", {{366, 4}}, true},
      {"option 421 kind 4", {{0, 0}, {421, 4}}, true},
      {"option 366 kind 3", {{366, 3}}, false},
      {"no kind option", {{0, 4}}, false},
      {"only the first kind option counts", {{366, 3}, {421, 4}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelBuilder level;
    // Curve kind -1 stands for no curve, so the mesh, if there is one, comes directly after this
    // byte.
    ExploBase(level, c.options).s8(-1);
    // Two elements of 12 bytes, one of 10, and a vector. If the body missed the mesh, it would
    // take the leading 2 for the colour count and stop short of the end, which RunBody reports.
    if (c.mesh) level.u16(2).zeros(24).u16(1).zeros(10).vec3(1, 2, 3);
    level.u16(0);
    RunBody(loaders::LoadExploFromBrx<ConverterBuild>, level);
  }
}

TEST(Emitter, CurvesByKind) {
  struct Case {
    std::int8_t kind;
    std::size_t pointBytes;
    const char* message;
  };
  // Kind -1 has no curve data, kind 0 has points of 16 bytes and kind 1 points of 40. The values
  // just outside, -2 and 2, must be refused.
  for (const Case& c : {Case{-1, 0, nullptr}, Case{0, 16, nullptr}, Case{1, 40, nullptr},
                        Case{-2, 0, "unknown CRVK value"}, Case{2, 0, "unknown CRVK value"}}) {
    SCOPED_TRACE(c.kind);
    LevelBuilder level;
    ExploBase(level, {}).s8(c.kind);
    // An opaque byte, the point count and the points: two points of kind 1 take 80 bytes.
    if (c.kind >= 0) level.u8(7).u8(2).zeros(2 * c.pointBytes);
    level.u16(0);
    if (c.message == nullptr) {
      RunBody(loaders::LoadExploFromBrx<ConverterBuild>, level);
    } else {
      // Called directly, because RunBody expects the whole source to be consumed and a failing
      // body stops early.
      SectionReader reader(level);
      EXPECT_FAILURE(loaders::LoadExploFromBrx<ConverterBuild>(reader.walker, reader.stream, 0), c.message);
    }
  }
}

// Each colour channel becomes byte / 255 in single precision, a division: for byte 3 that is
// 0x3C40C0C1, where multiplying by the float nearest 1/255 would give 0x3C40C0C2.
TEST(Emitter, ColourTableBecomesFloats) {
  LevelBuilder level;
  // The count, one opaque byte that is copied as it is, then four bytes for each colour.
  ExploBase(level, {}).s8(-1).u16(3).u8(0x5A).raw({0xFF, 0x00, 0x00, 0xFF, 0x00, 0x80, 0x00, 0x00, 3, 99, 9, 255});
  LevelBuilder pc;
  ExploBase(pc, {}).s8(-1).u16(3).u8(0x5A);
  // The expected floats are written as bit patterns, so the comparison is exact to the last bit.
  // 255 gives 1.0, which is 0x3F800000. Each colour grows from 4 to 16 bytes, so the three add 36
  // to the record.
  pc.u32(0x3F800000).u32(0).u32(0).u32(0x3F800000);
  pc.u32(0).u32(0x3F008081).u32(0).u32(0);
  pc.u32(0x3C40C0C1).u32(0x3EC6C6C7).u32(0x3D109091).u32(0x3F800000);
  EXPECT_EQ(RunBody(loaders::LoadExploFromBrx<ConverterBuild>, level), pc.bytes());

  // No colours: no opaque byte and no edit.
  LevelBuilder none;
  ExploBase(none, {}).s8(-1).u16(0);
  EXPECT_EQ(RunBody(loaders::LoadExploFromBrx<ConverterBuild>, none), none.bytes());
}

// Zones grow from 24 to 32 bytes: each child word becomes two, a mask as 0xFFFFFFFF and the
// mask, a zone index as the index and 0.
TEST(Vismap, ChildWordsAreWidened) {
  LevelBuilder level;
  level.u16(3);
  // The top bit of a child word tells the two forms apart. 2 is a zone index and becomes 2 and 0;
  // 0x80000005 is a mask and becomes 0xFFFFFFFF and 5, with the top bit removed. Index 2 is also
  // the highest that three zones allow.
  level.vec3(1, 2, 3).f32(4).u32(2).u32(0x80000005);
  level.vec3(5, 6, 7).f32(8).u32(0).u32(1);
  // The extremes of the mask form: an empty mask must not be mistaken for an index, and a full one
  // keeps its 31 low bits as 0x7FFFFFFF.
  level.vec3(9, 10, 11).f32(12).u32(0x80000000).u32(0xFFFFFFFF);
  // The one-hop count, its words and the options are not converted, so they reappear unchanged
  // after the widened zones.
  level.u16(1).u32(0x12345678).options().u8(1, 2).end();
  LevelBuilder pc;
  pc.u16(3);
  pc.vec3(1, 2, 3).f32(4).u32(2).u32(0).u32(0xFFFFFFFF).u32(5);
  pc.vec3(5, 6, 7).f32(8).u32(0).u32(0).u32(1).u32(0);
  pc.vec3(9, 10, 11).f32(12).u32(0xFFFFFFFF).u32(0).u32(0xFFFFFFFF).u32(0x7FFFFFFF);
  pc.u16(1).u32(0x12345678).options().u8(1, 2).end();
  EXPECT_EQ(RunBody(loaders::LoadVismapFromBrx<ConverterBuild>, level), pc.bytes());
}

TEST(Vismap, ZoneIndicesAndOneHopCountAreChecked) {
  struct Case {
    const char* name;
    std::uint32_t child;
    std::uint16_t oneHop;
    const char* message;
  };
  // Each limit is tried at its edge: with three zones index 2 passes and 3 fails, and 32 one-hop
  // zones pass where 33 fail.
  const Case cases[] = {
      {"index equal to the zone count", 3, 0, "vismap child index is out of range"},
      {"32 one-hop zones", 2, 32, nullptr},
      {"33 one-hop zones", 2, 33, "vismap one-hop zone count exceeds 32-bit masks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelBuilder level;
    level.u16(3);
    // The second child is a mask, which is not held against the zone count, so only c.child can
    // cause the index failure.
    for (int zone = 0; zone < 3; ++zone) level.vec3(0, 0, 0).f32(1).u32(c.child).u32(0x80000001);
    level.u16(c.oneHop).zeros(4 * std::size_t{c.oneHop}).options().end();
    SectionReader reader(level);
    if (c.message == nullptr) {
      loaders::LoadVismapFromBrx<ConverterBuild>(reader.walker, reader.stream, 0);
      // Two child words in each of three zones grow by four bytes apiece, 3 * 8 = 24 in all.
      EXPECT_EQ(reader.Output().size(), reader.Size() + 3 * 8);
    } else {
      EXPECT_FAILURE(loaders::LoadVismapFromBrx<ConverterBuild>(reader.walker, reader.stream, 0), c.message);
    }
  }
}

// Layouts of the records that read only opaque fields: each case is a whole record, walked to
// its last byte.
TEST(ClassBodies, OpaqueLayouts) {
  struct Case {
    const char* name;
    Body body;
    LevelBuilder record;
  };
  // Appends one small embedded object and returns the same builder, so calls can be nested:
  // lo(lo(x)) places two objects after what x has written.
  auto lo = [](LevelBuilder& l) -> LevelBuilder& { return l.lo(1).u8(1, 1).end(); };
  // Curves have the sizes CurvesByKind checks: the shape holds three points of kind 0, 3 * 16 = 48
  // bytes, and the second tn one point of kind 1, 40 bytes. For a tn, kind -1 means a second
  // transform in place of the curve. In the state machine the three states begin with 1, 0 and -5,
  // and two objects follow, so a nonzero first byte brings an object even when it is negative.
  Case cases[] = {
      {"xfm", loaders::LoadXfmFromBrx<ConverterBuild>, std::move(LevelBuilder().transform().options().end())},
      {"pnt", loaders::LoadPntFromBrx<ConverterBuild>, std::move(LevelBuilder().vec3(1, 2, 3).options().end())},
      {"vol", loaders::LoadVolFromBrx<ConverterBuild>, std::move(LevelBuilder().transform().tbsp().options().end())},
      {"tn with a second transform", loaders::LoadTnFromBrx<ConverterBuild>,
       std::move(LevelBuilder().transform().tbsp().s8(-1).transform().options().end())},
      {"tn with a curve", loaders::LoadTnFromBrx<ConverterBuild>,
       std::move(LevelBuilder().transform().tbsp().s8(1).u8(0).u8(1).zeros(40).options().end())},
      {"shape", loaders::LoadShapeFromBrx<ConverterBuild>,
       std::move(LevelBuilder().u8(0).u8(0).u8(3).zeros(48).options().end())},
      {"keyhole", loaders::LoadKeyholeFromBrx<ConverterBuild>,
       std::move(LevelBuilder().options().end().u16(2).zeros(16).zeros(16).u16(1).zeros(6).u16(0).u16(0).u16(2).zeros(
           12).u16(0))},
      {"path zone", loaders::LoadPathZoneFromBrx<ConverterBuild>,
       std::move(LevelBuilder().options().end().u16(2).u16(1).u16(2).u16(1).vec3(0, 0, 0).u8(2).u16(1).u16(2).vec3(
           0, 0, 0).u8(0).zeros(12).zeros(6).u16(1).vec3(0, 0, 0).f32(1).s16(2).s16(3))},
      {"rchm", loaders::LoadRchmFromBrx<ConverterBuild>,
       std::move(LevelBuilder().zeros(50).triangleGeom().u8(1).u8(2).u8(3).s16(1).zeros(8).s16(2).zeros(12).f32(1).options().end())},
      {"rchm without positions", loaders::LoadRchmFromBrx<ConverterBuild>,
       std::move(LevelBuilder().zeros(50).emptyGeom().s16(0).s16(0).f32(1).options().end())},
      {"explosion group of two", loaders::LoadExplgFromBrx<ConverterBuild>,
       std::move(lo(lo(LevelBuilder().transform().options().end().s16(2))))},
      // Entries of kind 2 carry a float. A proxy of two sources has no list after its entries.
      {"proxy of two sources", loaders::LoadProxyFromBrx<ConverterBuild>,
       std::move(lo(LevelBuilder().transform().u8(2).s16(-1).s16(9)).s16(9).u8(2).s16(0).s16(0).u32(0).s8(2).f32(1).options().end().s16(0).s16(0).u32(0).s8(1).options().end())},
      // One source: a hierarchy list follows.
      {"proxy of one source", loaders::LoadProxyFromBrx<ConverterBuild>,
       std::move(lo(LevelBuilder().transform().u8(1).s16(-1).s16(9).u8(0).objectCount(1)))},
      // States flagged 1, 0, 1: two embedded objects after the option list and the s16.
      {"state machine", loaders::LoadSmFromBrx<ConverterBuild>,
       std::move(lo(lo(LevelBuilder().u8(2).zeros(8).u8(3).s8(1).zeros(12).s8(0).zeros(12).s8(-5).zeros(12).options().end().s16(4))))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes output = RunBody(c.body, c.record);
    // Nothing in these records is converted, so the output must equal the source byte for byte.
    EXPECT_EQ(output, c.record.bytes());
  }
}

TEST(ClassBodies, Failures) {
  struct Case {
    const char* name;
    Body body;
    LevelBuilder record;
    const char* message;
  };
  // The records with a bad kind or a negative count end right after that value, so a body that
  // went on reading would fail with an end-of-data message instead. In the state machine the
  // embedded header ends at 1 + 1 + 13 + 2 + 2 + 6 = 25, the 0x19 in its message. The keyhole's
  // elements are 8 bytes long and start at offset 4: the first fits, and the second, at 0xc, has
  // only four bytes left.
  Case cases[] = {
      {"shape kind 2", loaders::LoadShapeFromBrx<ConverterBuild>, std::move(LevelBuilder().u8(2)), "unknown CRVK value"},
      {"shape kind 255", loaders::LoadShapeFromBrx<ConverterBuild>, std::move(LevelBuilder().u8(255)),
       "unknown CRVK value"},
      {"tn kind -2", loaders::LoadTnFromBrx<ConverterBuild>, std::move(LevelBuilder().transform().tbsp().s8(-2)),
       "unknown CRVK value"},
      {"explosion group", loaders::LoadExplgFromBrx<ConverterBuild>,
       std::move(LevelBuilder().transform().options().end().s16(-1)), "negative EXPLG object count"},
      {"exit", loaders::LoadExitFromBrx<ConverterBuild>,
       std::move(LevelBuilder().emptyDescriptor().emptyDescriptor().transform().tbsp().options().end().s16(-1)),
       "negative EXIT ASEG count"},
      {"warp segments", loaders::LoadWarpFromBrx<ConverterBuild>,
       std::move(LevelBuilder().transform().options().end().s16(-3)), "negative WARP ASEG count"},
      {"warp hidden objects", loaders::LoadWarpFromBrx<ConverterBuild>,
       std::move(LevelBuilder().transform().options().end().s16(0).narrowStringSw("w").s16(-1)),
       "negative WARP hidden-object count"},
      {"rchm towers", loaders::LoadRchmFromBrx<ConverterBuild>, std::move(LevelBuilder().zeros(50).emptyGeom().s16(-1)),
       "negative RCHM tower count"},
      {"rchm bsp", loaders::LoadRchmFromBrx<ConverterBuild>,
       std::move(LevelBuilder().zeros(50).emptyGeom().s16(0).s16(-32768)), "negative RCHM BSP count"},
      // An embedded object that fails carries its own loader's prefix inside the embedding one's.
      {"state machine object", loaders::LoadSmFromBrx<ConverterBuild>,
       std::move(LevelBuilder().u8(0).u8(1).s8(1).zeros(12).options().end().s16(0).objectHeader(0, 3, 4)),
       "NONE for CID=0 OID=3 splice=4 entered at 0x19 failed at 0x19: CID has no LO binary loader: CID_BASIC"},
      {"proxy source outside the table", loaders::LoadProxyFromBrx<ConverterBuild>,
       std::move(LevelBuilder().transform().u8(1).objectHeader(147, 0, 0)), "CID is outside g_mpcidpvt"},
      // Elements are read whole: a record cut inside one fails at the element's start.
      {"keyhole cut short", loaders::LoadKeyholeFromBrx<ConverterBuild>,
       std::move(LevelBuilder().options().end().u16(2).zeros(12)), "Unexpected EOF at 0xc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh reader for each case, since the offsets in the messages count from the start of the
    // record.
    SectionReader reader(c.record);
    EXPECT_FAILURE(c.body(reader.walker, reader.stream, 0), c.message);
  }
}

// Level references in exits and strings in warps and scanners are converted where they lie.
TEST(ClassBodies, ExitWarpAndScanConvertTheirReferences) {
  // The first descriptor refers to a level and the second is empty. The s16 after the options
  // counts the segments, and each brings two s16 values and a u16 before its body.
  LevelBuilder exit;
  exit.levelDescriptor(21).emptyDescriptor().transform().tbsp().options().end().s16(1).s16(1).s16(2).u16(3).emptyAseg();
  LevelBuilder pcExit;
  // The level reference becomes the name of the level's file, while an empty descriptor becomes an
  // empty name field. Everything after the two fields stays as it was.
  pcExit.nameField("Lantern Harbour.brx").nameField("").transform().tbsp().options().end().s16(1).s16(1).s16(2).u16(3);
  pcExit.emptyAseg();
  EXPECT_EQ(RunBody(loaders::LoadExitFromBrx<ConverterBuild>, exit), pcExit.bytes());

  // In a localized level, UTF-16 strings become UTF-8.
  SectionReader warp(LevelBuilder()
                         .palLocalizationTable({u"t"})
                         .transform()
                         .options()
                         .end()
                         .s16(1)
                         .s16(0)
                         .s16(0)
                         .s16(0)
                         .emptyAseg()
                         .utf16StringSw(u"Gate")
                         .s16(2)
                         .u16(7)
                         .u16(8),
                     BrxSourceRegion::Pal);
  // Must run before the body. The table lies in front of the warp, so this moves the stream to the
  // record, and with tables loaded the body reads its string as UTF-16. RunBody has no such step,
  // so the reader is driven by hand.
  warp.walker.LoadLocalizationTables(warp.stream);
  loaders::LoadWarpFromBrx<ConverterBuild>(warp.walker, warp.stream, 0);
  EXPECT_EQ(warp.Consumed(), warp.Size());
  LevelBuilder pcWarp;
  // After the string come the hidden-object count, 2, and its two entries, which are copied
  // unchanged. The table itself no longer stands in front of the record; its strings follow in the
  // trailer.
  pcWarp.transform().options().end().s16(1).s16(0).s16(0).s16(0).emptyAseg().pcString("Gate").s16(2).u16(7).u16(8);
  pcWarp.localizationTrailer({"t"});
  EXPECT_EQ(warp.Output(), pcWarp.bytes());

  // RunBody's default region is used and no tables are loaded, so the narrow string stays as it is
  // and the output equals the source.
  LevelBuilder scan;
  scan.vec3(1, 2, 3).options().end().narrowStringSw("scan");
  EXPECT_EQ(RunBody(loaders::LoadScanFromBrx<ConverterBuild>, scan), scan.bytes());
}

}  // namespace
}  // namespace lumo
