// Globsets: subglobs and cel-border records in their PC form (vertices, triangles, bones,
// colours, pose deltas), the glob parts that are read past, every failure, the read-only
// build, and the 4 GiB limit of the output.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>

#include "brx/walker.h"
#include "builders/globset_builder.h"
#include "builders/level_builder.h"
#include "builders/texture_builder.h"
#include "tests/support/expect_failure.h"
#include "tests/support/sparse_bytes.h"

namespace lumo {
namespace {

using test::CelBorder;
using test::Glob;
using test::globset;
using test::GlobsetHead;
using test::LevelBuilder;
using test::StripEntry;
using test::Subglob;

using Rgba = std::array<std::uint8_t, 4>;

// A walker that has read a shader table with one shader per colour (the colour's four bytes,
// then four more), as the world walk reads it before the objects. The shader table's own edits
// are dropped: only the globset's edits are under test.
template <class Walker>
void ReadShaders(Walker& walker, const std::vector<Rgba>& shaderColours) {
  test::ShaderSection section;
  for (const Rgba& c : shaderColours)
    section.shaders.push_back({.kind = 1, .colors = {c[0], c[1], c[2], c[3], 0, 0, 0, 0}, .textures = {}});
  LevelBuilder bytes;
  section.writeTo(bytes);
  CBinaryInputStream stream(bytes.bytes(), StringEncoding::Narrow);
  walker.LoadShadersFromBrx(stream);
  if constexpr (Walker::kConverts) {
    walker.BuildState().operations.clear();
    walker.BuildState().outputGrowth = 0;
  }
}

struct GlobsetRun {
  explicit GlobsetRun(const std::vector<Rgba>& shaderColours = {{255, 255, 255, 255}}) {
    ReadShaders(walker, shaderColours);
  }
  // Walks the globset that starts at `start` in `level` to the end of the level and returns the
  // assembled output.
  std::vector<std::uint8_t> Convert(const LevelBuilder& level, std::uint64_t start = 0) {
    CBinaryInputStream stream(level.bytes(), StringEncoding::Narrow);
    stream.Seek(start);
    poses = walker.LoadGlobset(stream);
    EXPECT_EQ(stream.Remaining(), 0u) << "the globset ends at the end of the level";
    return walker.RebuildData(level.bytes());
  }
  BrxWalker walker{StringEncoding::Narrow, BrxSourceRegion::Ntsc, false};
  std::uint8_t poses = 0;
};

// One 72-byte PC vertex of a subglob.
void PcVertex(LevelBuilder& out, Vec3 position, Vec3 normal, std::array<float, 4> colour, Vec2 texcoord,
              std::array<std::uint16_t, 4> bones, std::array<float, 4> weights) {
  out.vec3(position.x, position.y, position.z).vec3(normal.x, normal.y, normal.z);
  for (float c : colour) out.f32(c);
  out.f32(texcoord.x).f32(texcoord.y);
  for (std::uint16_t b : bones) out.u16(b);
  for (float w : weights) out.f32(w);
}

// One 16-byte pose delta: three floats and 0.
void Delta(LevelBuilder& out, float x, float y, float z) { out.vec3(x, y, z).f32(0.0f); }

constexpr std::array<float, 4> kWhite{1.0f, 1.0f, 1.0f, 1.0f};
constexpr float k128 = 128.0f / 255.0f;

// A subglob of three positions, a normal, a colour and a texcoord, two bones and a strip of five
// entries that use each of them or none.
Subglob FiveEntrySubglob() {
  return Subglob{
      .positions = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}},
      .normals = {{0, 0, 1}},
      .colors = {{255, 128, 0, 255}},
      .texcoords = {{0.5f, 0.25f}},
      .strip = {{0, 0, 0, 0x00}, {1, 0xFF, 0xFF, 0x7F}, {2, 0, 0xFF, 0x7F}, {0, 0xFF, 0, 0x00}, {1, 0, 0, 0x80}},
      .shader = 0,
      .parameter = 128,
      .bones = {5, 6},
      .weights = {0.25f, 0.75f, 0.5f, 0.5f, 1.0f, 0.0f},
  };
}

TEST(LoadGlobset, SubglobBecomesVerticesAndTrianglesBehindItsLead) {
  LevelBuilder level;
  globset(level).glob({}).subglobCount(1).subglob(FiveEntrySubglob()).celBorderCount(0).end();

  LevelBuilder pc;
  pc.u16(5).u16(2).u16(0).u16(2).f32(16403.0f);  // 128 x 32678 / 255 = 16403.4
  PcVertex(pc, {1, 2, 3}, {0, 0, 1}, {1.0f, k128, 0.0f, 1.0f}, {0.5f, 0.25f}, {5, 6, 0, 0}, {0.25f, 0.75f, 0, 0});
  PcVertex(pc, {4, 5, 6}, {0, 0, 0}, kWhite, {0, 0}, {5, 6, 0, 0}, {0.5f, 0.5f, 0, 0});
  PcVertex(pc, {7, 8, 9}, {0, 0, 1}, kWhite, {0, 0}, {5, 6, 0, 0}, {1.0f, 0.0f, 0, 0});
  PcVertex(pc, {1, 2, 3}, {0, 0, 0}, {1.0f, k128, 0.0f, 1.0f}, {0.5f, 0.25f}, {5, 6, 0, 0}, {0.25f, 0.75f, 0, 0});
  // Bit 7 of the last entry's colour byte marks it; its colour index is still 0.
  PcVertex(pc, {4, 5, 6}, {0, 0, 1}, {1.0f, k128, 0.0f, 1.0f}, {0.5f, 0.25f}, {5, 6, 0, 0}, {0.5f, 0.5f, 0, 0});
  pc.u16(0).u16(1).u16(2).u16(1).u16(3).u16(2);
  LevelBuilder expected;
  globset(expected).glob({}).subglobCount(1).pcSubglob(pc).celBorderCount(0).end();

  GlobsetRun run;
  EXPECT_EQ(run.Convert(level), expected.bytes());
  EXPECT_EQ(run.poses, 0);
}

TEST(LoadGlobset, SmallSubglobsAndTheScaledParameter) {
  struct Case {
    const char* name;
    Subglob subglob;
    std::vector<std::uint8_t> pc;  // the record's PC bytes
  };
  const Case cases[] = {
      {"no entries", {.parameter = 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // 255 gives 32678 (0x46FF4C00), 1 gives 128 (0x43000000): the integer quotient.
      {"parameter 255", {.shader = 1, .parameter = 255}, {0, 0, 0, 0, 1, 0, 0, 0, 0x00, 0x4C, 0xFF, 0x46}},
      {"parameter 1", {.parameter = 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x43}},
      // Six bones: the header says four, and the weights of position p are p x 6 + 0 to 3.
      {"six bones, two entries, no triangle",
       {.positions = {{1, 1, 1}, {2, 2, 2}},
        .strip = {{1}, {0}},
        .bones = {10, 11, 12, 13, 14, 15},
        .weights = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelBuilder pc;
    if (c.pc.empty()) {
      pc.u16(2).u16(0).u16(0).u16(4).f32(0.0f);
      PcVertex(pc, {2, 2, 2}, {}, kWhite, {}, {10, 11, 12, 13}, {6, 7, 8, 9});
      PcVertex(pc, {1, 1, 1}, {}, kWhite, {}, {10, 11, 12, 13}, {0, 1, 2, 3});
    } else {
      pc.raw(c.pc);
    }
    LevelBuilder level, expected;
    globset(level).glob({}).subglobCount(1).subglob(c.subglob).celBorderCount(0).end();
    globset(expected).glob({}).subglobCount(1).pcSubglob(pc).celBorderCount(0).end();
    GlobsetRun run({{255, 255, 255, 255}, {255, 255, 255, 255}});
    EXPECT_EQ(run.Convert(level), expected.bytes());
  }
}

TEST(LoadGlobset, PaddingAfterTheCountsFollowsTheFileOffsetAndIsDropped) {
  // The counts of the subglob end at offsets 1, 2, 3 and 4 past a multiple of 4 as the globset
  // moves; the padding up to the next multiple (none for the last) is part of the replaced range.
  for (std::size_t shift = 0; shift < 4; ++shift) {
    SCOPED_TRACE(shift);
    LevelBuilder level, expected;
    level.zeros(shift);
    expected.zeros(shift);
    globset(level).glob({}).subglobCount(1).subglob({}).celBorderCount(0).end();
    LevelBuilder pc;
    pc.zeros(12);
    globset(expected).glob({}).subglobCount(1).pcSubglob(pc).celBorderCount(0).end();
    GlobsetRun run;
    EXPECT_EQ(run.Convert(level, shift), expected.bytes());
  }
}

TEST(LoadGlobset, PosesBecomeVertexMajorDeltasInSubglobsAndCelBorders) {
  const GlobsetHead head{.bones = {-1, 300}, .poses = {0.5f, 0.75f}};
  const Subglob subglob{
      .positions = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}},
      .normals = {{0, 1, 0}},
      .strip = {{0, 0}, {1, 0xFF}, {2, 0}},
      .posePositions = {{1.5f, 1, 1}, {2, 4, 2}},
      .poseNormals = {{0, 0.5f, 0}},
      // Index 2 is the pose position count and 1 the pose normal count: zero deltas.
      .positionDeltas = {{0, 1, 2}, {1, 0, 0}},
      .normalDeltas = {{0, 0, 0}, {1, 0, 0}},
  };
  const CelBorder celBorder{
      .positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
      .quads = {{0, 1, 2, 2}},
      .bones = {9},
      .weights = {0.125f, 0.25f, 0.5f},
      .posePositions = {{1, 1, 1}},
      // Pose-major: pose 0 for positions 0, 1, 2, then pose 1; index 1 is past the list.
      .deltas = {0, 1, 0, 1, 0, 1},
  };
  const CelBorder emptyCelBorder{.positions = {{5, 5, 5}}, .deltas = {0, 0}};
  LevelBuilder level;
  globset(level, head)
      .glob({})
      .subglobCount(1)
      .subglob(subglob)
      .celBorderCount(2)
      .celBorder(celBorder)
      .celBorder(emptyCelBorder)
      .end();

  LevelBuilder pcSubglob;
  pcSubglob.u16(3).u16(1).u16(0).u16(0).f32(0.0f);
  PcVertex(pcSubglob, {1, 1, 1}, {0, 1, 0}, kWhite, {}, {}, {});
  PcVertex(pcSubglob, {2, 2, 2}, {}, kWhite, {}, {}, {});
  PcVertex(pcSubglob, {3, 3, 3}, {0, 1, 0}, kWhite, {}, {}, {});
  pcSubglob.u16(0).u16(1).u16(2);
  Delta(pcSubglob, 0.5f, 0, 0);  // vertex 0, pose 0
  Delta(pcSubglob, 0, -0.5f, 0);
  Delta(pcSubglob, 1, 3, 1);  // vertex 0, pose 1
  Delta(pcSubglob, 0, 0, 0);
  Delta(pcSubglob, 0, 2, 0);  // vertex 1, pose 0: no normal, so no normal delta
  Delta(pcSubglob, 0, 0, 0);
  Delta(pcSubglob, -0.5f, -1, -1);  // vertex 1, pose 1
  Delta(pcSubglob, 0, 0, 0);
  Delta(pcSubglob, 0, 0, 0);  // vertex 2, pose 0
  Delta(pcSubglob, 0, -0.5f, 0);
  Delta(pcSubglob, -1.5f, -2, -2);  // vertex 2, pose 1
  Delta(pcSubglob, 0, -0.5f, 0);

  // The quad (0, 1, 2, 2) is drawn through positions 1, 2, 0, 2.
  LevelBuilder pcCelBorder;
  pcCelBorder.u32(1);
  pcCelBorder.vec3(1, 0, 0).f32(1.0f).u16(9).u16(0).u16(0).u16(0).f32(0.25f).f32(0).f32(0).f32(0);
  pcCelBorder.vec3(0, 1, 0).f32(1.0f).u16(9).u16(0).u16(0).u16(0).f32(0.5f).f32(0).f32(0).f32(0);
  pcCelBorder.vec3(0, 0, 0).f32(1.0f).u16(9).u16(0).u16(0).u16(0).f32(0.125f).f32(0).f32(0).f32(0);
  pcCelBorder.vec3(0, 1, 0).f32(1.0f).u16(9).u16(0).u16(0).u16(0).f32(0.5f).f32(0).f32(0).f32(0);
  Delta(pcCelBorder, 0, 0, 0);  // position 1, pose 0: index 1 is past the list
  Delta(pcCelBorder, 0, 1, 1);  // position 1, pose 1: (1, 1, 1) - (1, 0, 0)
  Delta(pcCelBorder, 1, 0, 1);  // position 2, pose 0
  Delta(pcCelBorder, 0, 0, 0);  // position 2, pose 1: index 1
  Delta(pcCelBorder, 1, 1, 1);  // position 0, pose 0
  Delta(pcCelBorder, 0, 0, 0);  // position 0, pose 1: index 1
  Delta(pcCelBorder, 1, 0, 1);  // position 2 again
  Delta(pcCelBorder, 0, 0, 0);
  LevelBuilder pcEmpty;
  pcEmpty.u32(0);

  LevelBuilder expected;
  globset(expected, head)
      .glob({})
      .subglobCount(1)
      .pcSubglob(pcSubglob)
      .celBorderCount(2)
      .pcCelBorder(pcCelBorder)
      .pcCelBorder(pcEmpty)
      .end();
  GlobsetRun run;
  EXPECT_EQ(run.Convert(level), expected.bytes());
  EXPECT_EQ(run.poses, 2);
}

TEST(LoadGlobset, GlobPartsAreReadPastUnchanged) {
  struct Case {
    const char* name;
    Glob glob;
  };
  const Case cases[] = {
      {"no parts", {}},
      {"every float and the word", {.flags = 0x023E}},
      {"SAAK 0", {.flags = 0x0040, .saak = 0}},
      {"SAAK 0xFFFF", {.flags = 0x0040, .saak = 0xFFFF}},
      {"SAAK 8 carries 28 bytes", {.flags = 0x0040, .saak = 8}},
      {"vector block", {.flags = 0x0080}},
      {"link -1", {.flags = 0x0100, .link = -1}},
      {"link 0 carries 16 bytes and a matrix", {.flags = 0x0100, .link = 0}},
      {"everything", {.flags = 0x03FE, .saak = 1, .link = 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A subglob after the glob's parts shows that the reader stands exactly at its list.
    LevelBuilder level, expected, pc;
    globset(level).glob(c.glob).subglobCount(1).subglob({}).celBorderCount(0).end();
    pc.zeros(12);
    globset(expected).glob(c.glob).subglobCount(1).pcSubglob(pc).celBorderCount(0).end();
    GlobsetRun run;
    EXPECT_EQ(run.Convert(level), expected.bytes());
  }

  // A glob with a matrix has no lists: nothing in it changes, and the next glob follows.
  LevelBuilder level, expected, pc;
  globset(level, {.globCount = 2}).glob({.flags = 0x0001}).glob({}).subglobCount(1).subglob({}).celBorderCount(0).end();
  pc.zeros(12);
  globset(expected, {.globCount = 2})
      .glob({.flags = 0x0001})
      .glob({})
      .subglobCount(1)
      .pcSubglob(pc)
      .celBorderCount(0)
      .end();
  GlobsetRun run;
  EXPECT_EQ(run.Convert(level), expected.bytes());
}

// The float at `offset` of the output, as its bits.
std::uint32_t BitsAt(const std::vector<std::uint8_t>& output, std::size_t offset) {
  std::uint32_t bits = 0;
  for (int k = 3; k >= 0; --k) bits = (bits << 8) | output.at(offset + k);
  return bits;
}

TEST(LoadGlobset, VertexColourIsTheShaderColourTimesEachByteOver255) {
  // Each colour byte becomes byte / 255 first, then one single-precision product with the
  // shader colour: shader 9/255 (0x3D109091) times 99/255 (0x3EC6C6C7) is 0x3C608021, where
  // (shader x 99) / 255 would give 0x3C608020 and shader x 99 x (1/255) 0x3C608022.
  struct Case {
    Rgba shader;
    Rgba vertex;
    std::array<std::uint32_t, 4> bits;
  };
  const Case cases[] = {
      {{9, 9, 9, 9}, {99, 99, 99, 99}, {0x3C608021, 0x3C608021, 0x3C608021, 0x3C608021}},
      // The default shader colour (1, 1, 1, 1): byte 3 gives 3/255 divided (0x3C40C0C1), not
      // 3 x (1/255) (0x3C40C0C2).
      {{255, 255, 255, 255}, {3, 0, 255, 128}, {0x3C40C0C1, 0, 0x3F800000, std::bit_cast<std::uint32_t>(k128)}},
  };
  for (const Case& c : cases) {
    LevelBuilder level;
    globset(level)
        .glob({})
        .subglobCount(1)
        .subglob({.positions = {{0, 0, 0}}, .colors = {c.vertex}, .strip = {{0, 0xFF, 0xFF, 0}}, .shader = 1})
        .celBorderCount(0)
        .end();
    GlobsetRun run({{255, 255, 255, 255}, c.shader});
    const std::vector<std::uint8_t> output = run.Convert(level);
    // The subglob's counts start after the head (6), the glob (23), the count (2) and the
    // lead (16); its colour follows the 12-byte header, the position and the normal.
    const std::size_t colour = 6 + 23 + 2 + 16 + 12 + 24;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(BitsAt(output, colour + 4 * k), c.bits[k]) << "channel " << k;
  }
}

TEST(LoadGlobset, GlobCountThatCannotFitNamesTheGlobsetAndThePrecedingOptionList) {
  struct Case {
    const char* name;
    bool withOption;
    std::string message;
  };
  // Option list at 0 (one option: id 0 with an s16, or none), then the globset.
  const Case cases[] = {
      {"after an option", true,
       "glob count 2 cannot fit in the remaining stream at 0x10; globset began at 0x6 vertexKind=3 normalKind=4 "
       "bones=1 poses=1; preceding option list 0x0..0x6 terminator at 0x4 last EOPID=0 covered 0x0..0x4"},
      {"after an empty list", false,
       "glob count 2 cannot fit in the remaining stream at 0xc; globset began at 0x2 vertexKind=3 normalKind=4 "
       "bones=1 poses=1; preceding option list 0x0..0x2 terminator at 0x0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelBuilder level;
    auto options = level.options();
    if (c.withOption) options.s16(0, 7);
    options.end();
    const std::size_t start = level.offset();
    // Two globs announced, 45 bytes left: 45 / 23 is 1.
    globset(level, {.bones = {1}, .poses = {2.0f}, .globCount = 2}).glob({}).subglobCount(0).celBorderCount(0);
    level.zeros(45 - 27);
    CBinaryInputStream stream(level.bytes(), StringEncoding::Narrow);
    BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, false);
    walker.LoadOptionsFromBrx(stream);
    ASSERT_EQ(stream.GetOffset(), start);
    EXPECT_FAILURE(walker.LoadGlobset(stream), c.message);
  }

  // With both globs there (54 bytes), the count fits and both are read.
  LevelBuilder level;
  globset(level, {.globCount = 2}).glob({}).subglobCount(0).celBorderCount(0).glob({}).subglobCount(0).celBorderCount(0);
  GlobsetRun run;
  EXPECT_EQ(run.Convert(level), level.bytes());
}

TEST(LoadGlobset, EveryFailureInItsOrder) {
  // A subglob whose strip entries use position 0 of 1, normal 0 of 1, colour 0 of 1, texcoord 0
  // of 1, with shader 0 of 1; each case breaks some of them.
  const auto subglob = [](std::uint16_t shader, std::initializer_list<StripEntry> strip) {
    return Subglob{.positions = {{0, 0, 0}},
                   .normals = {{0, 0, 1}},
                   .colors = {{1, 2, 3, 4}},
                   .texcoords = {{0, 0}},
                   .strip = strip,
                   .shader = shader};
  };
  struct Case {
    const char* name;
    Subglob subglob;
    std::string message;
  };
  const Case cases[] = {
      {"shader before any vertex", subglob(1, {{1, 1, 1, 1}}), "subglob shader index is out of range"},
      {"position", subglob(0, {{0, 0, 0, 0}, {1, 1, 1, 1}}), "subglob position index is out of range"},
      {"normal before colour", subglob(0, {{0, 1, 0xFF, 1}}), "subglob normal index is out of range"},
      {"colour before texcoord", subglob(0, {{0, 0xFF, 1, 1}}), "subglob color index is out of range"},
      // Bit 7 is the marker; the index is the low seven bits.
      {"colour index of a marked entry", subglob(0, {{0, 0, 0, 0x81}}), "subglob color index is out of range"},
      {"texcoord", subglob(0, {{0, 0, 1, 0}}), "subglob texcoord index is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelBuilder level;
    globset(level).glob({}).subglobCount(1).subglob(c.subglob).celBorderCount(0).end();
    GlobsetRun run;
    EXPECT_FAILURE(run.Convert(level), c.message);
  }

  {
    LevelBuilder level;
    globset(level).glob({}).subglobCount(0).celBorderCount(1).celBorder({.positions = {{0, 0, 0}}, .quads = {{0, 0, 1, 0}}});
    GlobsetRun run;
    EXPECT_FAILURE(run.Convert(level), "cel-border position index is out of range");
  }
  {
    // The second glob (at 0x21) has a matrix, then SAAK 9 at 0x55.
    LevelBuilder level;
    globset(level, {.globCount = 2})
        .glob({})
        .subglobCount(0)
        .celBorderCount(0)
        .glob({.flags = 0x0041, .saak = 9})
        .end()
        .zeros(100);
    GlobsetRun run;
    EXPECT_FAILURE(run.Convert(level), "unknown SAAK 9 at 0x55; glob 1/2 flags=0x41 began at 0x21");
  }
}

TEST(LoadGlobset, ReadOnlyBuildReadsEverythingAndChecksOnlyTheGlobs) {
  // Indices out of range everywhere: the read-only walk builds nothing, so it does not mind.
  LevelBuilder level;
  globset(level, {.poses = {1.0f}})
      .glob({})
      .subglobCount(1)
      .subglob({.positions = {{0, 0, 0}},
                .colors = {{1, 2, 3, 4}},
                .strip = {{3, 4, 5, 6}, {1, 1, 1, 1}, {2, 2, 2, 2}},
                .shader = 7,
                .bones = {1},
                .weights = {0.5f},
                .posePositions = {{1, 1, 1}},
                .positionDeltas = {{9, 9, 9}},
                .normalDeltas = {{9, 9, 9}}})
      .celBorderCount(1)
      .celBorder({.positions = {{0, 0, 0}}, .quads = {{4, 4, 4, 4}}, .deltas = {3}})
      .end();
  pal::BrxWalker walker(StringEncoding::Narrow, BrxRegion::Pal, false);
  ReadShaders(walker, {{255, 255, 255, 255}});
  CBinaryInputStream stream(level.bytes(), StringEncoding::Narrow);
  EXPECT_EQ(walker.LoadGlobset(stream), 1);
  EXPECT_EQ(stream.Remaining(), 0u);

  // The glob count and SAAK checks stay.
  LevelBuilder tooMany;
  globset(tooMany, {.globCount = 1}).end();
  CBinaryInputStream tooManyStream(tooMany.bytes(), StringEncoding::Narrow);
  EXPECT_FAILURE(walker.LoadGlobset(tooManyStream),
                 "glob count 1 cannot fit in the remaining stream at 0x4; globset began at 0x0 vertexKind=3 "
                 "normalKind=4 bones=0 poses=0; preceding option list 0x0..0x0 terminator at 0x0");
  LevelBuilder saak;
  globset(saak).glob({.flags = 0x0040, .saak = 0x8000}).end().zeros(40);
  CBinaryInputStream saakStream(saak.bytes(), StringEncoding::Narrow);
  EXPECT_FAILURE(walker.LoadGlobset(saakStream), "unknown SAAK 32768 at 0x8; glob 0/1 flags=0x40 began at 0x6");
}

TEST(LoadGlobset, OutputPastFourGibibytesFails) {
  // A globset at the start of a source of almost 4 GiB, most of it never touched. Its subglob of
  // no entries replaces 9 bytes (counts, shader, parameter, bone count) by the 12-byte header,
  // so the output is 3 bytes longer than the source.
  LevelBuilder head;
  globset(head).glob({}).subglobCount(1).subglob({}).celBorderCount(0).end();
  for (const std::uint64_t size : {0xFFFFFFFFull - 3, 0xFFFFFFFFull - 2}) {
    SCOPED_TRACE(size);
    const test::SparseBytes source(size, head.bytes());
    CBinaryInputStream stream(source.bytes(), StringEncoding::Narrow);
    BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, false);
    ReadShaders(walker, {{255, 255, 255, 255}});
    if (size + 3 == 0xFFFFFFFF) {
      walker.LoadGlobset(stream);
      EXPECT_EQ(stream.GetOffset(), head.offset());
    } else {
      EXPECT_FAILURE(walker.LoadGlobset(stream), "rebuilt BRX output exceeds 4 GiB");
    }
  }

  // The same for a cel-border record, and growth recorded earlier in the walk counts.
  LevelBuilder celHead;
  globset(celHead).glob({}).subglobCount(0).celBorderCount(1).celBorder({.positions = {{0, 0, 0}}, .quads = {{0, 0, 0, 0}}});
  // The record (1 + 12 + 1 + 4 + 1 = 19 bytes) becomes 4 + 160 bytes: 145 more.
  const test::SparseBytes source(0xFFFFFFFFull - 145, celHead.bytes());
  CBinaryInputStream stream(source.bytes(), StringEncoding::Narrow);
  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, false);
  ReadShaders(walker, {});
  walker.RecordReplacement(0, 0, {0xAB});
  EXPECT_FAILURE(walker.LoadGlobset(stream), "rebuilt BRX output exceeds 4 GiB");
}

}  // namespace
}  // namespace lumo
