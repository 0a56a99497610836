#include "brx/rebuild_plan.h"

#include <gtest/gtest.h>

#include <numeric>

#include "brx/walker.h"
#include "tests/support/expect_failure.h"
#include "tests/support/join_bytes.h"
#include "tests/support/sparse_bytes.h"

namespace lumo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::Join;

Bytes Source(std::size_t size) {
  Bytes bytes(size);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

Bytes Range(std::uint8_t from, std::uint8_t to) {  // from..to-1
  Bytes bytes;
  for (int b = from; b < to; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
  return bytes;
}

TEST(RebuildPlan, AssemblyTable) {
  struct Case {
    const char* name;
    std::size_t sourceSize;
    std::vector<RebuildOperation> operations;
    Bytes expected;
  };
  const Bytes pc = {'P', 'C', 'B', 'R', 17, 0, 0, 0};
  const Case cases[] = {
      {"no operations", 30, {}, Source(30)},
      {"header replacement", 30, {{0, 8, 0, pc}}, Join({pc, Range(8, 30)})},
      {"deletion", 30, {{10, 20, 0, {}}}, Join({Range(0, 10), Range(20, 30)})},
      {"insertion", 30, {{5, 5, 0, {0xA, 0xB, 0xC}}}, Join({Range(0, 5), {0xA, 0xB, 0xC}, Range(5, 30)})},
      {"alignment pads to 16 at 40", 60, {{40, 40, 16, {}}}, Join({Range(0, 40), Bytes(8, 0), Range(40, 60)})},
      {"alignment at 48 adds nothing", 60, {{48, 48, 16, {}}}, Source(60)},
      {"aligned range is dropped anyway", 60, {{48, 51, 16, {}}}, Join({Range(0, 48), Range(51, 60)})},
      {"alignment counts output bytes", 40, {{0, 8, 0, {1, 2}}, {20, 23, 16, {}}},
       Join({{1, 2}, Range(8, 20), Bytes(2, 0), Range(23, 40)})},
      {"operation up to the end", 10, {{6, 10, 0, {9}}}, Join({Range(0, 6), {9}})},
      {"recorded out of order", 30, {{20, 25, 0, {0xF}}, {2, 4, 0, {}}},
       Join({Range(0, 2), Range(4, 20), {0xF}, Range(25, 30)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AssembleRebuild(Source(c.sourceSize), c.operations, nullptr), c.expected);
  }
}

TEST(RebuildPlan, EqualStartsAssembleInRecordingOrder) {
  // The walk records a zero-length edit before the construct that follows it. A sort that put
  // the construct first would then meet the insertion behind its cursor.
  const std::vector<RebuildOperation> ops = {{4, 4, 0, {0xA}}, {4, 4, 16, {}}, {4, 8, 0, {0xB}}};
  EXPECT_EQ(AssembleRebuild(Source(12), ops, nullptr),
            Join({Range(0, 4), {0xA}, Bytes(11, 0), {0xB}, Range(8, 12)}));
  // Many equal starts: std::sort would be free to reorder them; the stable order must hold.
  std::vector<RebuildOperation> many;
  for (std::uint8_t i = 0; i < 100; ++i) many.push_back({4, 4, 0, {i}});
  many.push_back({4, 6, 0, {0xFF}});
  Bytes expected = Range(0, 4);
  for (std::uint8_t i = 0; i < 100; ++i) expected.push_back(i);
  expected.push_back(0xFF);
  EXPECT_EQ(AssembleRebuild(Source(8), many, nullptr), Join({expected, Range(6, 8)}));
}

TEST(RebuildPlan, InvalidOperationsFail) {
  const std::vector<std::vector<RebuildOperation>> bad = {
      {{10, 20, 0, {}}, {15, 25, 0, {}}},  // overlap
      {{5, 31, 0, {}}},                    // ends past the source
      {{9, 8, 0, {}}},                     // ends before it starts
      {{4, 8, 0, {1}}, {4, 4, 0, {2}}},    // construct recorded before the insertion at its start
  };
  for (const auto& ops : bad) EXPECT_FAILURE(AssembleRebuild(Source(30), ops, nullptr), "overlapping or invalid rebuild operation");
}

TEST(RebuildPlan, LocalizationTrailer) {
  const std::vector<std::string> empty;
  EXPECT_EQ(AssembleRebuild(Source(2), {}, &empty), Join({Range(0, 2), {0, 0, 0, 0}, {'P', 'L', 'O', 'C'}, {4, 0, 0, 0}}));

  const std::vector<std::string> table = {"Hi", "", "\xC3\xA9"};
  EXPECT_EQ(AssembleRebuild(Source(1), {}, &table),
            Join({{0},
                  {3, 0, 0, 0},
                  {2, 0, 0, 0, 'H', 'i'},
                  {0, 0, 0, 0},
                  {2, 0, 0, 0, 0xC3, 0xA9},
                  {'P', 'L', 'O', 'C'},
                  {20, 0, 0, 0}}));
}

// A level is written from its pieces: the source's runs are the source's own bytes, not copies,
// and the pieces stay good when the level moves and when what it was built from is gone.
TEST(RebuildPlan, PiecesPointIntoTheSourceAndSurviveAMove) {
  const Bytes source = Source(40);
  const Bytes pc = {'P', 'C', 'B', 'R', 17, 0, 0, 0};
  std::vector<RebuiltLevel> levels;
  {
    std::vector<RebuildOperation> operations = {{20, 23, 16, {}}, {0, 8, 0, pc}, {30, 30, 0, {}}};
    const std::vector<std::string> table = {"Hi"};
    RebuiltLevel level(source, std::move(operations), &table);
    levels.push_back(std::move(level));
  }
  levels.emplace_back(source, std::vector<RebuildOperation>{}, nullptr);  // moves the first again
  const Bytes expected = Join({pc, Range(8, 20), Bytes(12, 0), Range(23, 40), {1, 0, 0, 0}, {2, 0, 0, 0, 'H', 'i'},
                               {'P', 'L', 'O', 'C'}, {10, 0, 0, 0}});
  EXPECT_EQ(levels[0].Bytes(), expected);
  EXPECT_EQ(levels[0].Size(), expected.size());
  const auto pieces = levels[0].Pieces();
  // The empty run before the header and the empty insertion at 30 are no pieces.
  ASSERT_EQ(pieces.size(), 6u);
  EXPECT_EQ(pieces[1].data(), source.data() + 8);
  EXPECT_EQ(pieces[3].data(), source.data() + 23);
  EXPECT_EQ(pieces[4].data(), source.data() + 30);
  EXPECT_EQ(pieces[4].size(), 10u);
  EXPECT_EQ(levels[1].Bytes(), source);
}

TEST(RebuildPlan, AppendHelpersAreLittleEndian) {
  Bytes out;
  AppendU16(out, 0x1234);
  AppendU32(out, 0xA1B2C3D4);
  AppendF32(out, 1.0f);
  AppendVec3(out, {-2.0f, 0.5f, 0.0f});
  EXPECT_EQ(out, (Bytes{0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1, 0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0, 0, 0, 0, 0x3F, 0, 0, 0, 0}));
}

// The walker's recording and assembly: recorded edits and the trailer reach RebuildData.
TEST(RebuildPlan, WalkerRecordsAndAssembles) {
  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, false);
  walker.RecordAlignment(6, 6, 16);
  walker.RecordReplacement(0, 2, {0xAA});
  EXPECT_EQ(walker.BuildState().operations.size(), 2u);
  EXPECT_EQ(walker.RebuildData(Source(8)), Join({{0xAA}, Range(2, 6), Bytes(11, 0), Range(6, 8)}));
}

// A PC level addresses its contents with u32 offsets. The output's size is known before anything
// is copied, so a plan that would pass 4 GiB - 1 fails without allocating or reading the source
// (most of which is address space without memory here).
TEST(RebuildPlan, OutputPastFourGibibytesFailsBeforeCopying) {
  const Bytes head = Source(16);
  const test::SparseBytes largest(0xFFFFFFFF, head);
  const std::vector<RebuildOperation> insertion = {{4, 4, 0, {1}}};
  EXPECT_FAILURE(AssembleRebuild(largest.bytes(), insertion, nullptr), "rebuilt BRX output exceeds 4 GiB");
  // Padding counts: 7 bytes after the first 9.
  const test::SparseBytes almost(0xFFFFFFFF - 6, head);
  const std::vector<RebuildOperation> alignment = {{9, 9, 16, {}}};
  EXPECT_FAILURE(AssembleRebuild(almost.bytes(), alignment, nullptr), "rebuilt BRX output exceeds 4 GiB");
  // So does the trailer: 12 bytes for an empty table.
  const test::SparseBytes trailed(0xFFFFFFFF - 11, head);
  const std::vector<std::string> empty;
  EXPECT_FAILURE(AssembleRebuild(trailed.bytes(), {}, &empty), "rebuilt BRX output exceeds 4 GiB");
}

// The walker keeps how much longer than the source its output will be, so loaders can check the
// 4 GiB limit before they build large edits; a cut record takes the growth of its edits along.
TEST(RebuildPlan, WalkerKeepsTheOutputGrowth) {
  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, false);
  walker.RecordReplacement(0, 2, {1, 2, 3, 4});
  walker.RecordAlignment(6, 8, 16);  // at most 15 bytes of padding, 2 dropped
  EXPECT_EQ(walker.BuildState().outputGrowth, 2 + 13);
  walker.CutObjectRecord(0, 4);
  EXPECT_EQ(walker.BuildState().outputGrowth, 13 - 4);
}

}  // namespace
}  // namespace lumo
