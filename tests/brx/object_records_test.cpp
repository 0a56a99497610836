// The base records (LO, ALO, SO) and collision geometry: record layouts, the checks on GEOM
// and BSPC records, and their trace lines.

#include <gtest/gtest.h>

#include "common/console.h"
#include "common/message.h"
#include "tests/brx/section_reader.h"
#include "tests/support/expect_failure.h"

namespace lumo {
namespace {

using test::LevelBuilder;
using test::SectionReader;
using Surface = LevelBuilder::Surface;

TEST(ReadGeom, ChecksIndicesAndTheEdgeTotal) {
  struct Case {
    const char* name;
    std::uint16_t positions;
    std::vector<Surface> surfaces;
    int edgeTotal;
    const char* message;  // nullptr: valid
  };
  const Case cases[] = {
      {"no surfaces", 0, {}, -1, nullptr},
      {"no surfaces, one edge counted", 0, {}, 1, "ReadGeom edge total differs from its header"},
      {"last position", 3, {{0, 1, 2, {}}}, -1, nullptr},
      {"position index equal to the count", 3, {{0, 3, 2, {}}}, -1, "ReadGeom position index is out of range"},
      {"edge of the last surface", 3, {{0, 1, 2, {{2, 0, 1}}}, {2, 1, 0, {{1, 2, 0}}}}, -1, nullptr},
      {"edge to a position beyond", 3, {{0, 1, 2, {{0, 3, 0}}}}, -1, "ReadGeom edge reference is out of range"},
      {"edge to a surface beyond", 3, {{0, 1, 2, {{0, 1, 1}}}}, -1, "ReadGeom edge reference is out of range"},
      {"edges short of the total", 3, {{0, 1, 2, {{0, 1, 0}}}}, 2, "ReadGeom edge total differs from its header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelBuilder geom;
    geom.geom(c.positions, c.surfaces, c.edgeTotal);
    SectionReader reader(geom);
    if (c.message == nullptr) {
      const GeometrySummary summary = reader.walker.ReadGeom(reader.stream);
      EXPECT_EQ(reader.Consumed(), reader.Size());
      EXPECT_EQ(summary.positionCount, c.positions);
      EXPECT_EQ(summary.surfaceCount, c.surfaces.size());
    } else {
      EXPECT_FAILURE(reader.walker.ReadGeom(reader.stream), c.message);
    }
  }
}

// Indices are 15-bit: 0x8000 is out of range even below the position count.
TEST(ReadGeom, TopBitOfAnIndexIsNeverValid) {
  LevelBuilder geom;
  geom.geom(0xFFFF, {{0, 0x8000, 1, {}}});
  SectionReader reader(geom);
  EXPECT_FAILURE(reader.walker.ReadGeom(reader.stream), "ReadGeom position index is out of range");

  // An edge count byte of 128 or more is negative.
  LevelBuilder negative;
  negative.f32(0).u16(3).vec3(0, 0, 0).vec3(0, 0, 0).vec3(0, 0, 0).u16(1).u16(0);
  negative.u16(0).u16(1).u16(2).f32(0).vec3(0, 0, 0).u8(0x80);
  SectionReader negativeReader(negative);
  EXPECT_FAILURE(negativeReader.walker.ReadGeom(negativeReader.stream), "ReadGeom contains a negative edge count");
}

TEST(ReadBspc, ChildrenAndSurfacesMustBeInRange) {
  struct Case {
    const char* name;
    std::vector<LevelBuilder::BspNode> nodes;
    bool valid;
  };
  const Case cases[] = {
      {"leaf", {{0, 0xFFFF, 0xFFFF}}, true},
      {"children below the node count", {{0, 1, 2}, {1, 0xFFFF, 0xFFFF}, {0, 0xFFFF, 0}}, true},
      {"surface equal to the surface count", {{2, 0xFFFF, 0xFFFF}}, false},
      {"first child equal to the node count", {{0, 1, 0xFFFF}}, false},
      {"second child 0xFFFE", {{0, 0xFFFF, 0xFFFE}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SectionReader reader(LevelBuilder().bspc(c.nodes));
    const GeometrySummary geometry{3, 2, 0};
    if (c.valid) {
      reader.walker.ReadBspc(reader.stream, geometry);
      EXPECT_EQ(reader.Consumed(), reader.Size());
    } else {
      EXPECT_FAILURE(reader.walker.ReadBspc(reader.stream, geometry), "ReadBspc reference is out of range");
    }
  }
}

// Each GEOM and BSPC record has its trace line. Within a world's walk the lines are collected
// and written at its end; outside one, as they come.
TEST(ReadGeom, TraceLinesForGeometryAndBsp) {
  LevelBuilder record;
  record.triangleGeom().leafBspc();
  CBinaryInputStream stream(record.bytes(), StringEncoding::Narrow);
  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, true, WriteOut);
  testing::internal::CaptureStdout();
  walker.ReadBspc(stream, walker.ReadGeom(stream));
  // 4 + 2 + 36 + 4 + 6 + 4 + 12 + 1 + 6 = 75 bytes of GEOM, then 4 + 6 of BSPC.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ReadGeom                              0x0..0x4b (75 bytes)\n"
            "ReadBspc                              0x4b..0x55 (10 bytes)\n");
}

TEST(LoadAlox, FlagsSelectTheParts) {
  struct Case {
    std::uint32_t flags;
    std::size_t bytes;
  };
  const Case cases[] = {{0, 4},      {0x01, 40},  {0x02, 40},  {0x04, 6},  {0x08, 6},   {0x0C, 6},
                        {0x10, 6},   {0x20, 34},  {0x40, 8},   {0x80, 5},  {0xFF, 115}, {0xFFFFFF00, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    SectionReader reader(LevelBuilder().alox(c.flags).u8(0xEE));
    reader.walker.LoadAlox(reader.stream);
    EXPECT_EQ(reader.Consumed(), c.bytes);
  }
}

TEST(LoadSo, LinksAreFollowedByOneValueMoreThanTheSurfaces) {
  // Three surfaces in the first geometry, one link: the pair and four s16 values.
  LevelBuilder so;
  so.u8(0).geom(3, {{0, 1, 2, {}}, {0, 1, 2, {}}, {0, 1, 2, {}}}).bspc({});
  so.f32(0).transform().u16(1).s16(1).u16(2).u32(2).s16(3).s16(4);
  so.u32(1).s16(5).s16(6).s16(7).s16(8).s16(9).s16(10);
  so.emptyGeom().bspc({});
  // The base ALO begins right after the second geometry: a lone byte there is too short for
  // its matrix's first float.
  const std::size_t alo = so.offset();
  so.u8(0xEE);
  SectionReader reader(so);
  EXPECT_FAILURE(reader.walker.LoadSo(reader.stream, 0), "Unexpected EOF at 0x" + Hex(alo));
}

}  // namespace
}  // namespace lumo
