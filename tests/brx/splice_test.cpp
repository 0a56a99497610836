// The world splice and its serialized pairs: how far each tag reaches, and the limits that stop
// a damaged splice.

#include <gtest/gtest.h>

#include "tests/brx/section_reader.h"
#include "common/console.h"
#include "tests/support/expect_failure.h"

namespace lumo {
namespace {

using test::Bytes;
using test::LevelBuilder;
using test::SectionReader;

// The four zero bytes in front put the splice at offset 4, so the traced range shows real stream
// positions and not just a length. An empty splice is its three u32 counts alone: 12 bytes, from
// 0x4 to 0x10. Tracing needs both the true flag and the WriteOut sink, and the capture has to
// start before the load.
TEST(LoadSwSpliceFromBrx, EmptySpliceIsTwelveBytesAndTraced) {
  LevelBuilder level;
  level.zeros(4).splice({});
  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, true, WriteOut);
  CBinaryInputStream stream(level.bytes(), StringEncoding::Narrow);
  stream.Skip(4);
  testing::internal::CaptureStdout();
  walker.LoadSwSpliceFromBrx(stream);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "LoadSwSpliceFromBrx                   0x4..0x10 (12 bytes)\n");
  EXPECT_EQ(stream.GetOffset(), 16u);
}

// The high bit of a tag byte says that another pair follows in the same chain, and the low seven
// bits are the tag. 0x96 is tag 22 continued: twelve payload bytes, then the tag 20 pair. In 0x9E,
// 0x81, 0x15 the outer tag 30 nests a chain of tag 1 and tag 21; once that ends, the outer chain
// resumes and FF closes it. FF is always an end mark, never a continued tag 127.
TEST(LoadSwSpliceFromBrx, PairsAreWalkedAndKeptUnchanged) {
  struct Case {
    const char* name;
    std::initializer_list<std::uint8_t> pair;
  };
  // Each pair is followed by a marker pair FF, so a pair that reads too much or too little
  // leaves the splice out of step.
  const Case cases[] = {
      {"end of pair alone", {0xFF}},
      {"tag 0, no payload", {0x00}},
      {"tag 19, no payload", {0x13}},
      {"tag 20, s32", {0x14, 1, 2, 3, 4}},
      {"tag 21, float", {0x15, 0, 0, 128, 63}},
      {"tag 23, sixteen floats", {0x17, 1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                  22,   23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
                                  44,   45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64}},
      {"tag 24, three floats", {0x18, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"tag 25, two floats", {0x19, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"tag 26, three floats", {0x1A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"tag 27, u32", {0x1B, 1, 2, 3, 4}},
      {"tag 29, u32", {0x1D, 1, 2, 3, 4}},
      {"tag 31, no payload", {0x1F}},
      {"tag 32, u32", {0x20, 1, 2, 3, 4}},
      {"tag 36, no payload", {0x24}},
      {"tag 30 nests tag 20", {0x1E, 0x14, 0, 0, 0, 0}},
      {"tag 22 continued by tag 20", {0x96, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x14, 1, 2, 3, 4}},
      {"nested pair that continues, then the outer chain", {0x9E, 0x81, 0x15, 1, 2, 3, 4, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelBuilder level;
    // The first count covers the tested pair and its marker. The other two sit at the largest
    // accepted value and bring no bytes of their own, since the reader must still stop right after
    // the marker.
    level.u32(2).u32(10'000'000).u32(10'000'000).raw(c.pair).u8(0xFF);
    SectionReader reader(level);
    reader.walker.LoadSwSpliceFromBrx(reader.stream);
    EXPECT_EQ(reader.Consumed(), reader.Size());
    // Equal bytes show that walking the pairs records no edit that changes the output.
    EXPECT_EQ(reader.Output(), level.bytes());
  }
}

// A chain of continuation pairs ends with FF at the given depth.
LevelBuilder SpliceWithChain(std::size_t continued) {
  LevelBuilder level;
  level.u32(1).u32(0).u32(0);
  // 0x80 is tag 0 with the continuation bit: one byte without payload, so the chain grows by one
  // pair per byte.
  for (std::size_t i = 0; i < continued; ++i) level.u8(0x80);
  level.u8(0xFF);
  return level;
}

// Tag 30 nests a pair one level deeper each time.
LevelBuilder SpliceWithNesting(std::size_t nested) {
  LevelBuilder level;
  level.u32(1).u32(0).u32(0);
  // 0x1E is tag 30 without the continuation bit, so the depth here comes from nesting alone.
  for (std::size_t i = 0; i < nested; ++i) level.u8(0x1E);
  level.u8(0xFF);
  return level;
}

// Both builders are held to the same limit: 4096 levels above the closing FF pass and one more
// fails. The limit bounds how deep a damaged splice can drive the walk.
TEST(LoadSwSpliceFromBrx, DepthLimitCountsContinuationsAndNesting) {
  for (auto build : {SpliceWithChain, SpliceWithNesting}) {
    SectionReader deepest(build(4096));
    deepest.walker.LoadSwSpliceFromBrx(deepest.stream);
    EXPECT_EQ(deepest.Consumed(), deepest.Size());

    SectionReader tooDeep(build(4097));
    EXPECT_FAILURE(tooDeep.walker.LoadSwSpliceFromBrx(tooDeep.stream), "Serialized pair nesting is unreasonably deep");
  }
}

// The pair count may reach 1,000,000 and the other two 10,000,000; each row exceeds one of them by
// one. An unknown tag is reported without its continuation bit, so 0xA5 becomes 37. The EOF
// offsets follow from the 12-byte header: a tag at 0xc has its payload at 0xd, and four bytes of
// it run out at 0x11.
TEST(LoadSwSpliceFromBrx, DamagedSplicesFail) {
  struct Case {
    const char* name;
    LevelBuilder splice;
    const char* message;
  };
  const Case cases[] = {
      {"too many pairs", std::move(LevelBuilder().u32(1'000'001).u32(0).u32(0)), "Implausible splice table counts"},
      {"second count", std::move(LevelBuilder().u32(0).u32(10'000'001).u32(0)), "Implausible splice table counts"},
      {"third count", std::move(LevelBuilder().u32(0).u32(0).u32(10'000'001)), "Implausible splice table counts"},
      {"tag 127", std::move(LevelBuilder().splice({{0x7F}})), "Unknown serialized pair tag 127"},
      {"tag 37 continued", std::move(LevelBuilder().splice({{0xA5}})), "Unknown serialized pair tag 37"},
      {"payload past the end", std::move(LevelBuilder().splice({{0x16, 0, 0, 0, 0}})), "Unexpected EOF at 0x11"},
      {"fewer pairs than counted", std::move(LevelBuilder().u32(2).u32(0).u32(0).u8(0xFF)), "Unexpected EOF at 0xd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SectionReader reader(c.splice);
    EXPECT_FAILURE(reader.walker.LoadSwSpliceFromBrx(reader.stream), c.message);
  }
}

}  // namespace
}  // namespace lumo
