// Option schema and option lists: sizes by option id, dynamic argument lists, the colour and
// intensity rewrites, the emitter-kind capture and the failure messages.

#include "brx/options.h"

#include <gtest/gtest.h>

#include "tests/brx/section_reader.h"
#include "tests/support/expect_failure.h"

namespace lumo {
namespace {

using test::Bytes;
using test::LevelBuilder;
using test::SectionReader;

// Pins rows of the option schema that is indexed directly by option id. The samples cover both row
// forms: fixed options, whose kind alone decides the value size, and dynamic ones, whose size
// depends on the argument types found in the stream.
TEST(OptionSchema, MatchesTheFactsOtherReadersRelyOn) {
  const auto& schema = GetOptionSchema();
  ASSERT_EQ(schema.size(), 1184u);
  std::size_t valid = 0;
  for (const OptionSchema& row : schema) valid += row.valid ? 1 : 0;
  EXPECT_EQ(valid, 1180u);
  // With 1184 rows and 1180 of them valid, these four ids account for the whole difference, so
  // every other row must be valid. Id 1183 lies behind the gap and is still usable.
  for (int id : {1179, 1180, 1181, 1182}) EXPECT_FALSE(schema[id].valid) << id;

  struct Fixed {
    int id;
    OptionKind kind;
  };
  // Colours are plain 4-byte integers in the schema (S32 for 95 and 96, U32 for 988 and 1135) and
  // intensities 526 and 527 are F32. Their conversion to PC floats is therefore chosen by id, not
  // by kind.
  for (Fixed f : {Fixed{95, OptionKind::S32}, {96, OptionKind::S32}, {528, OptionKind::U32}, {535, OptionKind::U32},
                  {988, OptionKind::U32}, {1133, OptionKind::U32}, {1134, OptionKind::U32}, {1135, OptionKind::U32},
                  {526, OptionKind::F32}, {527, OptionKind::F32}, {366, OptionKind::S16}, {421, OptionKind::S16},
                  {0, OptionKind::S16}, {1, OptionKind::U8}, {3, OptionKind::F32Pair}, {21, OptionKind::Vector},
                  {68, OptionKind::Vector4}, {1178, OptionKind::S16}}) {
    SCOPED_TRACE(f.id);
    EXPECT_TRUE(schema[f.id].valid);
    EXPECT_FALSE(schema[f.id].flags & kDynamicOption);
    EXPECT_EQ(schema[f.id].kind, f.kind);
  }

  struct Dynamic {
    int id;
    std::uint16_t arguments;
  };
  // A dynamic option may take no arguments at all: id 2 has a count of 0 and is then just its
  // two-byte id in a list.
  for (Dynamic d : {Dynamic{2, 0}, {14, 2}, {1183, 1}, {88, 3}, {161, 4}, {412, 6}, {439, 6}}) {
    SCOPED_TRACE(d.id);
    EXPECT_TRUE(schema[d.id].valid);
    EXPECT_TRUE(schema[d.id].flags & kDynamicOption);
    EXPECT_EQ(schema[d.id].argumentCount, d.arguments);
    // Dynamic rows carry kind S16 as well, like the fixed ids 0 and 366. Code that reads a row
    // must test kDynamicOption before it trusts the kind for a size.
    EXPECT_EQ(schema[d.id].kind, OptionKind::S16);
  }
  // Compares addresses, not contents: both calls must return the same table, so references to it
  // can be kept.
  EXPECT_EQ(&GetOptionSchema(), &schema);  // built once
}

TEST(SkipOptionValue, ConsumesTheSizeOfEachKind) {
  // The last entry casts 9, a value outside the other kinds listed, and expects it to consume
  // nothing and not to throw.
  const std::pair<OptionKind, std::size_t> cases[] = {
      {OptionKind::U8, 1},      {OptionKind::F32, 4}, {OptionKind::Vector, 12}, {OptionKind::Vector4, 16},
      {OptionKind::S32, 4},     {OptionKind::F32Pair, 8}, {OptionKind::U32, 4}, {OptionKind::S16, 2},
      {OptionKind::S16Pair, 4}, {static_cast<OptionKind>(9), 0}};
  // Twenty bytes exceed the largest value, a 16-byte Vector4, so a skip that is up to four bytes
  // too long shows up as a wrong offset instead of an end-of-file failure.
  const Bytes bytes(20, 0x5A);
  for (auto [kind, size] : cases) {
    SCOPED_TRACE(static_cast<int>(kind));
    CBinaryInputStream stream(bytes, StringEncoding::Narrow);
    SkipOptionValue(stream, kind);
    EXPECT_EQ(stream.GetOffset(), size);
  }
}

// Lists that are copied unchanged: what each consumes.
TEST(LoadOptionsFromBrx, WalksFixedAndDynamicOptionsWithoutEdits) {
  struct Case {
    const char* name;
    LevelBuilder list;
  };
  // The dynamic rows fix the bytes each argument type takes after its own two-byte OTYP: type 0
  // takes 1, 13 takes 4, 11 takes 12, 12 takes 16, 20 takes 2 and 10 takes 8. OTYP 0x1234 takes 2.
  Case cases[] = {
      {"terminator only", std::move(LevelBuilder().options().end())},
      {"fixed kinds", std::move(LevelBuilder()
                                     .options()
                                     .u8(1, 7)
                                     .s16(0, -3)
                                     .f32(24, 1.5f)
                                     .vector(21, 1, 2, 3)
                                     .s32(62, 9)
                                     .end())},
      {"vector4 and pair", std::move(LevelBuilder()
                                          .options()
                                          .id(68).raw({0, 0, 128, 63, 0, 0, 0, 64, 0, 0, 64, 64, 0, 0, 128, 64})
                                          .id(3).raw({0, 0, 128, 63, 0, 0, 0, 64})
                                          .end())},
      {"dynamic, no arguments", std::move(LevelBuilder().options().id(2).end())},
      {"dynamic 1183 with OTYP 0x1234", std::move(LevelBuilder().options().dynamic(1183, {{0x1234, {9, 0}}}).end())},
      {"dynamic with every argument size",
       std::move(LevelBuilder()
                     .options()
                     .dynamic(412, {{0, {1}},
                                    {13, {1, 2, 3, 4}},
                                    {11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
                                    {12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
                                    {20, {1, 2}},
                                    {10, {1, 2, 3, 4, 5, 6, 7, 8}}})
                     .end())},
      {"capture options outside an emitter", std::move(LevelBuilder().options().s16(421, 4).s16(366, 2).end())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SectionReader reader(c.list);
    reader.walker.LoadOptionsFromBrx(reader.stream);
    EXPECT_EQ(reader.Consumed(), reader.Size());
    EXPECT_EQ(reader.Output(), c.list.bytes());
    // Matters most for the last case: 421 and 366 are the ids the capture looks for, but without
    // BeginEmitterKindCapture they must pass as ordinary S16 values.
    EXPECT_FALSE(reader.walker.EmitterKindCaptured());
  }
}

TEST(LoadOptionsFromBrx, DiagnosticsDescribeTheLastList) {
  {
    // The six leading bytes show that the diagnostics hold stream offsets, not offsets within the
    // list. In an empty list the terminator sits at the list start, 6, and the list ends behind
    // its two bytes at 8.
    SectionReader reader(LevelBuilder().zeros(6).options().end());
    reader.stream.Skip(6);
    reader.walker.LoadOptionsFromBrx(reader.stream);
    const auto& d = reader.walker.OptionListDiagnostics();
    EXPECT_EQ(d.listStart, 6u);
    EXPECT_EQ(d.terminator, 6u);
    EXPECT_EQ(d.listEnd, 8u);
    EXPECT_EQ(d.lastId, -1);
    EXPECT_FALSE(d.anyOption);
  }
  {
    // Option 1 takes a two-byte id and one byte, 0x0..0x3. Option 24 takes an id and four bytes,
    // 0x3..0x9. The last-option fields describe option 24 and leave out the terminator at 9..11.
    SectionReader reader(LevelBuilder().options().u8(1, 0).f32(24, 0).end());
    reader.walker.LoadOptionsFromBrx(reader.stream);
    const auto& d = reader.walker.OptionListDiagnostics();
    EXPECT_EQ(d.listStart, 0u);
    EXPECT_EQ(d.lastOptionStart, 3u);
    EXPECT_EQ(d.lastOptionEnd, 9u);
    EXPECT_EQ(d.terminator, 9u);
    EXPECT_EQ(d.listEnd, 11u);
    EXPECT_EQ(d.lastId, 24);
    EXPECT_TRUE(d.anyOption);
  }
}

// Each colour grows from 4 to 16 bytes while an intensity is scaled in place, so the 36 source
// bytes become 72. The low byte is red. The scale depends on the id: in 988 a byte of 0x80 gives
// 1.0 and 0x40 gives 0.5, while the 0x80 alpha of 95 gives 128/255.
TEST(LoadOptionsFromBrx, ColoursAndIntensitiesBecomeFloats) {
  SectionReader reader(LevelBuilder()
                           .options()
                           .colour(988, 0xFF004080)
                           .colour(95, 0x800000FF)
                           .s16(0, 5)
                           .colour(1135, 0x00FFFFFF)
                           .intensity(526, 255.0f)
                           .intensity(527, 51.0f)
                           .end());
  reader.walker.LoadOptionsFromBrx(reader.stream);
  EXPECT_EQ(reader.Consumed(), reader.Size());
  const Bytes expected = LevelBuilder()
                             .s16(988).colourFloats(1.0f, 0.5f, 0.0f, 1.0f)
                             .s16(95).colourFloats(1.0f, 0.0f, 0.0f, 128.0f / 255.0f)
                             .s16(0).s16(5)
                             .s16(1135).colourFloats(1.0f, 1.0f, 1.0f, 0.0f)
                             .s16(526).f32(255.0f * 0.003921569f)
                             .s16(527).f32(51.0f * 0.003921569f)
                             .s16(-1)
                             .bytes();
  // The comparison is bytewise, so the floats must match bit for bit. Option 0 between the colours
  // shows that unchanged bytes keep their place among the rewrites.
  EXPECT_EQ(reader.Output(), expected);
}

// The read-only walker must still step over colour and intensity values. The 14 bytes consumed and
// a last id of 526 prove that both options were passed.
TEST(LoadOptionsFromBrx, HarvestBuildReadsColoursWithoutRewriting) {
  const LevelBuilder list = std::move(LevelBuilder().options().colour(96, 0x11223344).intensity(526, 2.0f).end());
  pal::BrxWalker walker(StringEncoding::Detect, BrxRegion::Pal, false);
  CBinaryInputStream stream(list.bytes(), StringEncoding::Detect);
  walker.LoadOptionsFromBrx(stream);
  EXPECT_EQ(stream.GetOffset(), list.bytes().size());
  EXPECT_EQ(walker.OptionListDiagnostics().lastId, 526);
}

TEST(LoadOptionsFromBrx, CapturesTheFirstEmitterKindWhileSwitchedOn) {
  // Two lists lie back to back in one stream, and each LoadOptionsFromBrx call stops behind one
  // terminator. The first holds both capture ids, 421 before 366, so the expected kind is 4 and
  // the later 2 must not replace it.
  SectionReader reader(LevelBuilder().options().s16(0, 1).s16(421, 4).s16(366, 2).end().options().s16(366, 3).end());
  reader.walker.BeginEmitterKindCapture();
  reader.walker.LoadOptionsFromBrx(reader.stream);
  EXPECT_TRUE(reader.walker.EmitterKindCaptured());
  EXPECT_EQ(reader.walker.CapturedEmitterKind(), 4);

  // The kind is read above before the capture is ended. After this Begin and End pair the old
  // result must be gone: the flag is false and the kind reads 0, so only the flag tells whether
  // anything was captured.
  reader.walker.EndEmitterKindCapture();
  reader.walker.BeginEmitterKindCapture();
  reader.walker.EndEmitterKindCapture();
  reader.walker.LoadOptionsFromBrx(reader.stream);  // switched off: 366 is an ordinary value
  EXPECT_FALSE(reader.walker.EmitterKindCaptured());
  EXPECT_EQ(reader.walker.CapturedEmitterKind(), 0);
  EXPECT_EQ(reader.Consumed(), reader.Size());
}

// An unknown id is reported at the offset of the id itself, an unknown argument type at the offset
// of its OTYP. The previous option is named only when the list had one.
TEST(LoadOptionsFromBrx, UnknownIdsAndArgumentTypesFail) {
  struct Case {
    const char* name;
    LevelBuilder list;
    const char* message;
  };
  // The ids probe the edges: -2 because -1 ends a list, and 1184 because it equals the table size.
  // For the second argument, option 0 fills 0..4, id 14 4..6, the first OTYP 6..8 and its value
  // 8..12, so the bad OTYP is at 0xc. OTYPs 0x0FFF and 0x2000 fail although 0x1234 is accepted.
  const Case cases[] = {
      {"invalid row", std::move(LevelBuilder().options().id(1180).unterminated()), "Unknown EOPID 1180 at offset 0x0"},
      {"negative id", std::move(LevelBuilder().options().id(-2).unterminated()), "Unknown EOPID -2 at offset 0x0"},
      {"beyond the schema", std::move(LevelBuilder().options().id(1184).unterminated()), "Unknown EOPID 1184 at offset 0x0"},
      {"after another option", std::move(LevelBuilder().options().u8(1, 0).f32(24, 0).id(1179).unterminated()),
       "Unknown EOPID 1179 at offset 0x9; previous EOPID=24 covered 0x3..0x9"},
      {"OTYP 8", std::move(LevelBuilder().options().dynamic(14, {{8, {}}}).unterminated()),
       "Unknown dynamic OTYP 8 for EOPID 14 argument 0/2 at offset 0x2"},
      {"second argument", std::move(LevelBuilder().options().s16(0, 0).dynamic(14, {{1, {0, 0, 0, 0}}, {0x2000, {}}}).unterminated()),
       "Unknown dynamic OTYP 8192 for EOPID 14 argument 1/2 at offset 0xc"},
      {"negative OTYP", std::move(LevelBuilder().options().dynamic(1183, {{-1, {}}}).unterminated()),
       "Unknown dynamic OTYP -1 for EOPID 1183 argument 0/1 at offset 0x2"},
      {"OTYP just below the S16 range", std::move(LevelBuilder().options().dynamic(1183, {{0x0FFF, {}}}).unterminated()),
       "Unknown dynamic OTYP 4095 for EOPID 1183 argument 0/1 at offset 0x2"},
      {"list without terminator", std::move(LevelBuilder().options().u8(1, 0).unterminated()), "Unexpected EOF at 0x3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SectionReader reader(c.list);
    // The lists with a bad id or OTYP have no bytes behind it, so the check must come before any
    // further read. Otherwise the failure would be an unexpected EOF instead of the expected
    // message.
    EXPECT_FAILURE(reader.walker.LoadOptionsFromBrx(reader.stream), c.message);
  }
}

}  // namespace
}  // namespace lumo
