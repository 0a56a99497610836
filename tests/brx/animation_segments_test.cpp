// Animation segments: channel layouts, event lists of every type, the references events hold,
// and the failures with the message that locates an unknown event.

#include <gtest/gtest.h>

#include "brx/class_bodies.h"
#include "tests/brx/section_reader.h"
#include "tests/support/expect_failure.h"

namespace lumo {
namespace {

using test::Bytes;
using test::LevelBuilder;
using test::SectionReader;

// An ASEG whose items 1 to 4 are given, with three empty event lists and options.
LevelBuilder& AsegHead(LevelBuilder& level, std::int8_t channels) {
  // Writes eleven bytes: five 16-bit values, then the channel count at offset 0xa. The first event
  // list's count therefore falls at 0xb, which the offsets expected in UnknownEventNamesItsPlace
  // rest on. The cast lets a count of -1 be written as the byte 0xFF.
  return level.s16(1).s16(2).u16(2).s16(3).s16(4).u8(static_cast<std::uint8_t>(channels));
}

// Compares with a literal instead of reader.Size(), so a builder and a reader that agreed on a
// wrong length would still fail. The option terminator takes two bytes, 10 + 2 = 12.
TEST(ReadAseg, EmptySegmentIsTenBytesBeforeItsOptions) {
  LevelBuilder level;
  level.emptyAseg();
  SectionReader reader(level);
  ReadAseg(reader.stream, reader.walker);
  EXPECT_EQ(reader.Consumed(), 12u);  // ten bytes and the terminator
}

TEST(ReadAseg, ChannelLayouts) {
  struct Case {
    const char* name;
    LevelBuilder channel;  // after the opaque s16
    // Null when the channel must read cleanly to its end.
    const char* message;
  };
  // The channel's first byte selects its parts: 0x01, 0x02 and 0x04 each bring a vector animation,
  // 0x08 a scalar one and 0x10 a counted list of scalar kinds. Kind -1 is accepted inside that
  // list but not under 0x08. The chained calls return a reference to a temporary, so std::move
  // takes its contents into the case before it is destroyed.
  Case cases[] = {
      {"no parts", std::move(LevelBuilder().u8(0)), nullptr},
      {"three vector animations", std::move(LevelBuilder().u8(0x07).s8(2).s8(1).u16(1).zeros(38).s8(2)), nullptr},
      // Sub-flags 0x05: scalar animations for bits 0x01 and 0x04.
      {"vector kind 0 with two scalars",
       std::move(LevelBuilder().u8(0x01).s8(0).u8(0x05).vec3(0, 0, 0).u8(0).u16(1).zeros(16).u8(2).u16(2).zeros(12)),
       nullptr},
      {"scalar kinds", std::move(LevelBuilder().u8(0x08).s8(1).u16(1).zeros(24)), nullptr},
      {"scalar list with -1, 3 and 4", std::move(LevelBuilder().u8(0x10).u8(3).s8(-1).s8(3).s8(4)), nullptr},
      {"scalar kind -1", std::move(LevelBuilder().u8(0x08).s8(-1)), "unknown ACGK value"},
      {"scalar kind 5 in the list", std::move(LevelBuilder().u8(0x10).u8(1).s8(5)), "unknown ACGK value"},
      {"scalar kind 255 under a vector", std::move(LevelBuilder().u8(0x02).s8(0).u8(0x02).vec3(0, 0, 0).u8(255)),
       "unknown ACGK value"},
      {"vector kind 3", std::move(LevelBuilder().u8(0x04).s8(3)), "unknown ACVK value"},
      {"vector kind -1", std::move(LevelBuilder().u8(0x01).s8(-1)), "unknown ACVK value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelBuilder level;
    // One channel with its opaque s16 and the parts of the case, then three empty event lists. In
    // the failing cases the reader stops before this tail.
    AsegHead(level, 1).s16(0).raw(c.channel.bytes()).u8(0).u8(0).u8(0).options().end();
    SectionReader reader(level);
    if (c.message == nullptr) {
      ReadAseg(reader.stream, reader.walker);
      EXPECT_EQ(reader.Consumed(), reader.Size());
    } else {
      EXPECT_FAILURE(ReadAseg(reader.stream, reader.walker), c.message);
    }
  }
  // The source ends right after the count, so the count has to be rejected before a channel is
  // read; otherwise the message would be about the end of the data.
  LevelBuilder negativeCount;
  SectionReader negative(AsegHead(negativeCount, -1));
  EXPECT_FAILURE(ReadAseg(negative.stream, negative.walker), "negative ASEG channel count");
}

// Content bytes of the event types that hold no reference.
TEST(ReadAseg, EventContentByType) {
  struct Group {
    std::initializer_list<int> types;
    std::size_t bytes;
  };
  // The groups cover the types from -1 to 59 except 54, whose length depends on its string. Types
  // 25, 44 and 51 do hold references, as the next test shows; here those fields are zeros.
  const Group groups[] = {
      {{0}, 24},
      {{-1, 1, 2, 3, 8, 11, 14, 15, 34, 42, 43, 49, 50, 53, 55, 56}, 0},
      {{4, 7, 9, 10}, 6},
      {{5, 33, 57, 58}, 4},
      {{6, 12, 13, 17, 18, 22, 24, 29, 30, 31, 32, 35, 36, 39, 41, 59}, 2},
      {{16}, 4},
      {{19, 20}, 3},
      {{21, 23}, 10},
      {{27}, 3},
      {{28}, 12},
      {{37, 38, 45, 47}, 4},
      {{40}, 2},
      {{46, 52}, 6},
      {{48}, 10},
      {{25, 26}, 36},
      {{44, 51}, 32},
  };
  for (const Group& group : groups)
    for (int type : group.types)
      for (bool framed : {false, true}) {
        SCOPED_TRACE(testing::Message() << "EATYP " << type << (framed ? " framed" : ""));
        LevelBuilder level;
        AsegHead(level, 0);
        // Only events of the second list carry a frame, an s16 between the type and the content.
        // The framed variant leaves the first list empty and puts the event in the second; the
        // other puts it in the first and adds an empty second list below.
        if (framed) level.u8(0);  // first list empty
        level.u8(1).s8(static_cast<std::int8_t>(type));
        if (framed) level.s16(99);
        level.zeros(group.bytes);  // zero references are empty ones
        if (!framed) level.u8(0);
        level.u8(0).options().end();
        SectionReader reader(level);
        ReadAseg(reader.stream, reader.walker);
        EXPECT_EQ(reader.Consumed(), reader.Size());
      }
}

TEST(ReadAseg, EventsConvertTheirReferences) {
  LevelBuilder level;
  AsegHead(level, 0).u8(4);
  level.s8(25).s16(1).s16(2).levelDescriptor(2);
  level.s8(44).audioDescriptor(0x1234, 5, 0xAB);
  level.s8(51).streamDescriptor(0x10, 0x20, 832);
  level.s8(54).s16(3).s16(4).narrowStringSw("Hi");
  level.u8(0).u8(0).options().end();
  // The expected output: descriptors have become name fields, and the other bytes are unchanged.
  // The audio name takes the third argument and then the first as hexadecimal, so 0xAB and 0x1234
  // give VAG_00AB_001234. Without localization tables event 54 keeps its narrow string.
  LevelBuilder pc;
  AsegHead(pc, 0).u8(4);
  pc.s8(25).s16(1).s16(2).nameField("Starlit Atrium.brx");
  pc.s8(44).nameField("VAG_00AB_001234.wav");
  pc.s8(51).nameField("Cutscene_00.m2v");
  pc.s8(54).s16(3).s16(4).narrowStringSw("Hi");
  pc.u8(0).u8(0).options().end();
  SectionReader reader(level);
  ReadAseg(reader.stream, reader.walker);
  EXPECT_EQ(reader.Output(), pc.bytes());
}

// With localization tables, event 54 refers into them; its string form is read otherwise.
TEST(ReadAseg, SubtitleEventReadsAReferenceInLocalizedLevels) {
  struct Case {
    const char* name;
    BrxSourceRegion region;
  };
  for (const Case& c : {Case{"pal", BrxSourceRegion::Pal}, Case{"japanese: second table", BrxSourceRegion::Japanese},
                        Case{"korean: second table", BrxSourceRegion::Korean}}) {
    SCOPED_TRACE(c.name);
    LevelBuilder level;
    level.palLocalizationTable({u"one", u"two"});
    // The regions other than Pal carry two tables, and their strings come from the second.
    if (c.region != BrxSourceRegion::Pal) level.palLocalizationTable({u"eins", u"zwei"});
    AsegHead(level, 0).u8(0).u8(2);
    // The last s16 of each event is a zero-based index into the table: 1 selects "two" or "zwei",
    // and -1 gives an empty string. The first s16 is the frame, since this is the second list.
    level.s8(54).s16(0).s16(5).s16(6).s16(1).s8(54).s16(0).s16(5).s16(6).s16(-1);
    level.u8(0).options().end();
    SectionReader reader(level, c.region);
    // The tables lie in front of the segment, so this both fills them for event 54 and moves the
    // stream to where ReadAseg starts.
    reader.walker.LoadLocalizationTables(reader.stream);
    ReadAseg(reader.stream, reader.walker);
    EXPECT_EQ(reader.Consumed(), reader.Size());
    LevelBuilder pc;
    AsegHead(pc, 0).u8(0).u8(2);
    pc.s8(54).s16(0).s16(5).s16(6).pcString(c.region == BrxSourceRegion::Pal ? "two" : "zwei");
    // The trailer holds the first table's strings in each region, even where the events took
    // theirs from the second.
    pc.s8(54).s16(0).s16(5).s16(6).pcString("").u8(0).options().end().localizationTrailer({"one", "two"});
    EXPECT_EQ(reader.Output(), pc.bytes());
  }
}

TEST(ReadAseg, UnknownEventNamesItsPlace) {
  struct Case {
    const char* name;
    LevelBuilder lists;  // after the channel count
    const char* message;
  };
  // In the second case the lists begin at 0xb: an empty list, the count 3 at 0xc and type 5 at
  // 0xd. That event takes 1 + 2 + 4 = 7 bytes, so the next type lies at 0x14, the exclusive end of
  // the range shown. The first event of a list has no previous one to name.
  Case cases[] = {
      {"first event", std::move(LevelBuilder().u8(2).s8(60)),
       "unknown EATYP 60 at event 0/2 offset 0xc framed=0"},
      {"after a known event, framed", std::move(LevelBuilder().u8(0).u8(3).s8(5).s16(7).f32(1).s8(-2).s16(8)),
       "unknown EATYP -2 at event 1/3 offset 0x14 framed=1; previous EATYP=5 covered 0xd..0x14"},
      {"type 127 in the third list", std::move(LevelBuilder().u8(0).u8(0).u8(2).s8(-1).s8(127)),
       "unknown EATYP 127 at event 1/2 offset 0xf framed=0; previous EATYP=-1 covered 0xe..0xf"},
      {"negative count", std::move(LevelBuilder().u8(0).s8(-1)), "negative ASEG event count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelBuilder level;
    AsegHead(level, 0).raw(c.lists.bytes());
    SectionReader reader(level);
    EXPECT_FAILURE(ReadAseg(reader.stream, reader.walker), c.message);
  }
}

}  // namespace
}  // namespace lumo
