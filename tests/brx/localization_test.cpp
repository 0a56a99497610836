// Debug-name and localization tables, and the strings and references that depend on them.

#include <gtest/gtest.h>

#include "brx/class_bodies.h"
#include "tests/brx/section_reader.h"
#include "common/console.h"
#include "tests/support/expect_failure.h"

namespace lumo {
namespace {

using test::Bytes;
using test::LevelBuilder;
using test::SectionReader;

TEST(RemoveNameTableFromBrx, ReadsNamesOnlyWhenFlaggedAndCountedAtLeastTwice) {
  struct Case {
    const char* name;
    bool hasNames;
    LevelBuilder table;
    // Four bytes for the count, then, when names are read, two length bytes plus the text for each
    // name. "alpha" takes 7 and "b" takes 3.
    std::size_t consumed;
  };
  // The stored count is one more than the number of names: count 3 is followed by two names, and
  // counts 1 and 0 by none. In the cases that read no names, the trailing u16 must stay unread,
  // even though it could pass for a name's length.
  const Case cases[] = {
      {"count 3 with names", true, std::move(LevelBuilder().debugNames({"alpha", "b"})), 4 + 7 + 3},
      {"count 1 with the flag set", true, std::move(LevelBuilder().debugNameCount(1).u16(5)), 4},
      {"count 0 with the flag set", true, std::move(LevelBuilder().debugNameCount(0).u16(5)), 4},
      {"flag clear", false, std::move(LevelBuilder().debugNameCount(3).u16(5)), 4},
      {"empty name", true, std::move(LevelBuilder().debugNames({""})), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SectionReader reader(c.table);
    reader.walker.RemoveNameTableFromBrx(reader.stream, c.hasNames);
    EXPECT_EQ(reader.Consumed(), c.consumed);
  }

  // Count 2 announces one name, whose length says 4 bytes while three are left.
  SectionReader damaged(LevelBuilder().debugNameCount(2).u16(4).raw({'a', 'b', 'c'}));
  EXPECT_FAILURE(damaged.walker.RemoveNameTableFromBrx(damaged.stream, true),
                 "BRX debug-name table exceeds the input file");
}

// One string of 4095 units of 'A': the longest first string the look-ahead accepts.
Bytes LongestDetectedTable() {
  // The string count, the length and 4095 two-byte units make 8194 bytes. All of them have to be
  // present, because a first string that runs beyond the data is refused.
  return LevelBuilder().palLocalizationTable({std::u16string(4095, u'A')}).bytes();
}

TEST(HasPalLocalizationTable, LooksAheadWithoutConsuming) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool expected;
  };
  // The bytes are little-endian: the number of strings, the length of the first string in units,
  // then its units. For example, {0, 0x10} is 4096. Zero and 4096 are refused for both numbers. A
  // line feed or FFFF near the start rules a table out, but the content check stops after four
  // units, so a control unit in fifth place is accepted.
  const Case cases[] = {
      {"one string of two units", {1, 0, 2, 0, 0x41, 0, 0x42, 0}, true},
      {"no strings", {0, 0, 2, 0, 0x41, 0, 0x42, 0}, false},
      {"4096 units", {1, 0, 0, 0x10, 0x41, 0, 0x42, 0}, false},
      {"4095 units, all present", LongestDetectedTable(), true},
      {"empty first string", {1, 0, 0, 0, 0x41, 0, 0x42, 0}, false},
      {"4096 strings", {0, 0x10, 2, 0, 0x41, 0, 0x42, 0}, false},
      {"line feed first", {1, 0, 2, 0, 0x0A, 0, 0x42, 0}, false},
      {"FFFF among the first four units", {1, 0, 5, 0, 0x41, 0, 0x42, 0, 0x43, 0, 0xFF, 0xFF, 0, 0}, false},
      {"control unit after the fourth", {1, 0, 5, 0, 0x41, 0, 0x42, 0, 0x43, 0, 0x44, 0, 1, 0}, true},
      {"units beyond the data", {1, 0, 3, 0, 0x41, 0, 0x42, 0}, false},
      {"fewer than 6 bytes", {1, 0, 1, 0, 0x41}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CBinaryInputStream stream(c.bytes, StringEncoding::Narrow);
    EXPECT_EQ(HasPalLocalizationTable(stream), c.expected);
    // The position must not move, because the same bytes are read again afterwards, either as the
    // table or as whatever the level holds in its place.
    EXPECT_EQ(stream.GetOffset(), 0u);
  }
}

// Localization handling by release: the tables read, the flag, and the encoding afterwards.
TEST(LoadLocalizationTables, FollowsTheSourceRegion) {
  // The table takes 18 bytes: 2 for the string count, 2 + 4 for "Hi" and 2 + 8 for the four units
  // of the second string. The u32 behind it is a marker that must survive, which shows that
  // reading stopped in the right place.
  const LevelBuilder palTable = std::move(LevelBuilder().palLocalizationTable({u"Hi", u"Caf\u00e9"}).u32(0xABCD));
  // The first table takes 2 + 2 + 10 = 14 bytes and the second 2 + 4 + 4 = 10.
  const LevelBuilder twoTables =
      std::move(LevelBuilder().palLocalizationTable({u"first"}).palLocalizationTable({u"\uac00", u"x"}).u32(0xABCD));
  const LevelBuilder noTable = std::move(LevelBuilder().u32(0).u32(0).u32(0));  // a splice follows directly

  struct Case {
    const char* name;
    BrxSourceRegion region;
    // Held by reference, so the builders above must outlive the case table.
    const LevelBuilder& level;
    // Zero means that no table is read, and it also decides the expected flag and whether a
    // trailer follows.
    std::size_t tableBytes;
    std::vector<std::string> primary, secondary;
    StringEncoding encoding;
  };
  // A stated region outranks the data: the NTSC case contains a valid table that is left in place.
  // With an unspecified region the look-ahead decides, and the leading zero of `noTable` counts as
  // no strings. Japanese and Korean levels have two tables.
  const Case cases[] = {
      {"ntsc", BrxSourceRegion::Ntsc, palTable, 0, {}, {}, StringEncoding::Narrow},
      {"pal", BrxSourceRegion::Pal, palTable, 2 + 6 + 10, {"Hi", "Caf\xC3\xA9"}, {}, StringEncoding::Detect},
      {"pal detected", BrxSourceRegion::Unspecified, palTable, 18, {"Hi", "Caf\xC3\xA9"}, {}, StringEncoding::Detect},
      {"nothing detected", BrxSourceRegion::Unspecified, noTable, 0, {}, {}, StringEncoding::Narrow},
      {"japanese", BrxSourceRegion::Japanese, twoTables, 14 + 10, {"first"}, {"\xEA\xB0\x80", "x"},
       StringEncoding::Detect},
      {"korean", BrxSourceRegion::Korean, twoTables, 24, {"first"}, {"\xEA\xB0\x80", "x"}, StringEncoding::Detect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SectionReader reader(c.level, c.region);
    reader.walker.LoadLocalizationTables(reader.stream);
    EXPECT_EQ(reader.Consumed(), c.tableBytes);
    EXPECT_EQ(reader.walker.LocalizationFlag(), c.tableBytes != 0);
    // Once a table has been read, the stream switches to Detect, since later strings of a
    // localized level may be single-byte or UTF-16. Without a table it stays Narrow.
    EXPECT_EQ(reader.stream.encoding, c.encoding);
    EXPECT_EQ(reader.walker.BuildState().primaryLocalization, c.primary);
    EXPECT_EQ(reader.walker.BuildState().secondaryLocalization, c.secondary);
    // The tables are removed; a localized output carries the primary table in its trailer.
    LevelBuilder expected;
    // Everything behind the tables must reach the output byte for byte.
    expected.raw(std::span(c.level.bytes()).subspan(c.tableBytes));
    if (c.tableBytes != 0) {
      // The views point into `c.primary`, which outlives them. The branches below pass either one
      // or two strings, so a localized case with a longer primary table would need a branch of its
      // own.
      std::vector<std::string_view> strings(c.primary.begin(), c.primary.end());
      if (strings.size() == 1)
        expected.localizationTrailer({strings[0]});
      else
        expected.localizationTrailer({strings[0], strings[1]});
    }
    EXPECT_EQ(reader.Output(), expected.bytes());
  }
}

TEST(LoadLocalizationTables, TableRunningPastTheEndFails) {
  // One string of three units is announced, but a single unit follows. The reported offset 0x4 is
  // where the text starts, behind the count and the length.
  SectionReader reader(LevelBuilder().u16(1).u16(3).u16('a'), BrxSourceRegion::Pal);
  EXPECT_FAILURE(reader.walker.LoadLocalizationTables(reader.stream), "Unexpected EOF at 0x4");
}

// A localized level: the table first, then the strings under test.
LevelBuilder Localized(const LevelBuilder& strings) {
  // The table is 20 bytes long: 2 for the count, 12 for "first" and 6 for the two Hangul units.
  // Tests that measure consumption add this to the size of their own strings.
  LevelBuilder level;
  level.palLocalizationTable({u"first", u"\uac00\uac00"}).raw(strings.bytes());
  return level;
}

TEST(ReadAndConvertString, LocalizedStringsBecomeUtf8WithByteCount) {
  struct Case {
    const char* name;
    LevelBuilder source;
    std::string text;
    LevelBuilder pc;
  };
  // The stored length changes its meaning from units to bytes: one U+AC00 unit becomes a count of
  // 3 and three UTF-8 bytes. Single-byte text is not re-encoded, so the byte E9 stays as it is
  // instead of becoming C3 A9.
  const Case cases[] = {
      {"empty", std::move(LevelBuilder().narrowStringSw("")), "", std::move(LevelBuilder().pcString(""))},
      {"ASCII stored as UTF-16", std::move(LevelBuilder().utf16StringSw(u"abc")), "abc",
       std::move(LevelBuilder().pcString("abc"))},
      {"one Hangul unit", std::move(LevelBuilder().utf16StringSw(u"\uac00")), "\xEA\xB0\x80",
       std::move(LevelBuilder().raw({3, 0, 0xEA, 0xB0, 0x80}))},
      {"single-byte text keeps its bytes", std::move(LevelBuilder().narrowStringSw("caf\xE9")), "caf\xE9",
       std::move(LevelBuilder().narrowStringSw("caf\xE9"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t tableBytes = 2 + 12 + 6;
    SectionReader reader(Localized(c.source), BrxSourceRegion::Pal);
    reader.walker.LoadLocalizationTables(reader.stream);
    EXPECT_EQ(reader.walker.ReadAndConvertString(reader.stream), c.text);
    EXPECT_EQ(reader.Consumed(), tableBytes + c.source.bytes().size());
    // The converted string takes the place of the source string, while the trailer with the
    // primary table, now UTF-8, comes at the very end of the output.
    Bytes expected = c.pc.bytes();
    const Bytes trailer = LevelBuilder().localizationTrailer({"first", "\xEA\xB0\x80\xEA\xB0\x80"}).bytes();
    expected.insert(expected.end(), trailer.begin(), trailer.end());
    EXPECT_EQ(reader.Output(), expected);
  }
}

TEST(ReadAndConvertString, NorthAmericanStringsAreLeftAlone) {
  SectionReader reader(LevelBuilder().narrowStringSw("plain"));
  EXPECT_EQ(reader.walker.ReadAndConvertString(reader.stream), "plain");
  // Comparing the output would not be enough here, because an edit that writes the same bytes back
  // would go unnoticed. No edit may be recorded at all.
  EXPECT_TRUE(reader.walker.BuildState().operations.empty());
}

// No localization table is loaded first, so the conversion cannot depend on the flag or on the
// encoding switch that loading brings.
TEST(ReadAndConvertUtf16String, AlwaysConvertsWhateverTheEncoding) {
  SectionReader reader(LevelBuilder().utf16StringSw(u"\uac00b"));
  // The literal is split because a hexadecimal escape takes in every hex digit that follows, and
  // "b" is one.
  EXPECT_EQ(reader.walker.ReadAndConvertUtf16String(reader.stream), "\xEA\xB0\x80" "b");
  EXPECT_EQ(reader.Output(), LevelBuilder().pcString("\xEA\xB0\x80" "b").bytes());
}

TEST(StringConversion, TextBeyondTheStringLimitFails) {
  // The 30000 units fit a 16-bit length in the source, so the failure comes from the growth to
  // three bytes per unit during conversion.
  const std::u16string hangul(30000, u'\uac00');  // 90000 UTF-8 bytes
  SectionReader localized(Localized(LevelBuilder().utf16StringSw(hangul)), BrxSourceRegion::Pal);
  localized.walker.LoadLocalizationTables(localized.stream);
  EXPECT_FAILURE(localized.walker.ReadAndConvertString(localized.stream),
                 "converted PAL UTF-8 string exceeds the BRX string limit");

  SectionReader utf16(LevelBuilder().utf16StringSw(hangul));
  EXPECT_FAILURE(utf16.walker.ReadAndConvertUtf16String(utf16.stream),
                 "converted Japanese UTF-8 string exceeds the BRX string limit");

  // 21845 units of U+AC00 are 65535 bytes: the largest string that fits.
  SectionReader largest(LevelBuilder().utf16StringSw(std::u16string(21845, u'\uac00')));
  EXPECT_EQ(largest.walker.ReadAndConvertUtf16String(largest.stream).size(), 65535u);
}

// A reference is a signed 16-bit index that is replaced by the text itself with its byte count.
// Index -1 stands for no text and becomes an empty string, two zero bytes.
TEST(ConvertLocalizationReference, BecomesTheReferencedText) {
  struct Case {
    const char* name;
    BrxSourceRegion region;
    std::int16_t index;
    LevelBuilder pc;
  };
  const Case cases[] = {
      {"no text", BrxSourceRegion::Pal, -1, std::move(LevelBuilder().raw({0, 0}))},
      {"pal index 0", BrxSourceRegion::Pal, 0, std::move(LevelBuilder().pcString("one"))},
      {"pal index 1", BrxSourceRegion::Pal, 1, std::move(LevelBuilder().pcString("two"))},
      {"japanese refers into the second table", BrxSourceRegion::Japanese, 0,
       std::move(LevelBuilder().pcString("\xE3\x81\x82"))},
      {"korean refers into the second table", BrxSourceRegion::Korean, 0,
       std::move(LevelBuilder().pcString("\xE3\x81\x82"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelBuilder level;
    level.palLocalizationTable({u"one", u"two"});
    // The second table differs from the first at index 0, so a lookup in the wrong table would
    // return "one" and fail the comparison.
    if (c.region != BrxSourceRegion::Pal) level.palLocalizationTable({u"\u3042"});
    // Taken before the index is appended, so this is the size of the tables alone, and the
    // reference adds 2 to it.
    const std::size_t tables = level.offset();
    level.s16(c.index);
    SectionReader reader(level, c.region);
    reader.walker.LoadLocalizationTables(reader.stream);
    reader.walker.ConvertLocalizationReference(reader.stream);
    Bytes output = reader.Output();
    output.resize(c.pc.bytes().size());  // the trailer is not under test here
    EXPECT_EQ(reader.Consumed(), tables + 2);
    EXPECT_EQ(output, c.pc.bytes());
  }
}

TEST(ConvertLocalizationReference, IndexOutsideTheTableFails) {
  // With two strings, 0 and 1 are valid, so 2 is the first index past the end.
  SectionReader pal(LevelBuilder().palLocalizationTable({u"one", u"two"}).s16(2), BrxSourceRegion::Pal);
  pal.walker.LoadLocalizationTables(pal.stream);
  EXPECT_FAILURE(pal.walker.ConvertLocalizationReference(pal.stream),
                 "PAL localization index 2 is outside the level string table");

  // A Japanese reference resolves into the second table, which is shorter here.
  SectionReader japanese(LevelBuilder().palLocalizationTable({u"one", u"two"}).palLocalizationTable({u"x"}).s16(1),
                         BrxSourceRegion::Japanese);
  japanese.walker.LoadLocalizationTables(japanese.stream);
  EXPECT_FAILURE(japanese.walker.ConvertLocalizationReference(japanese.stream),
                 "PAL localization index 1 is outside the level string table");

  const std::u16string hangul(21846, u'\uac00');  // 65538 UTF-8 bytes
  LevelBuilder level;
  // The table is built by hand as a count of one string, the string, and then a reference to it.
  // Its text is three bytes over the 65535 that a string can hold.
  level.u16(1).utf16StringSw(hangul).s16(0);
  SectionReader tooLong(level, BrxSourceRegion::Pal);
  // Loading accepts the long string. The limit applies when a reference has to write the text out
  // as a string.
  tooLong.walker.LoadLocalizationTables(tooLong.stream);
  EXPECT_FAILURE(tooLong.walker.ConvertLocalizationReference(tooLong.stream),
                 "PAL localized subtitle exceeds the PCBRX string limit");
}

}  // namespace
}  // namespace lumo

namespace lumo {
namespace {

// The unpacker's read-only walk reads the same layouts; it records nothing and reports its own
// end-of-data message for a name past the end.
TEST(HarvestBuild, ReadsHeaderSectionsWithoutConverting) {
  // The sound bank takes 2 bytes and the first name table 4 + 7 = 11, hence 0x2..0xd in the trace
  // line. The second table announces a name of 9 bytes with a single byte left.
  const test::LevelBuilder level =
      std::move(test::LevelBuilder().soundBank(9).debugNames({"alpha"}).debugNameCount(2).u16(9).u8('x'));
  pal::BrxWalker walker(StringEncoding::Detect, BrxRegion::Pal, true, WriteOut);
  CBinaryInputStream stream(level.bytes(), StringEncoding::Detect);
  testing::internal::CaptureStdout();
  walker.ConvertSoundBank(stream);  // the range of the index is not the read-only walk's concern
  walker.RemoveNameTableFromBrx(stream, true);
  EXPECT_FAILURE(walker.RemoveNameTableFromBrx(stream, true), "Seek past EOF");
  // The one expected line belongs to the table that was read completely. Neither the sound bank
  // nor the table that failed part-way leaves a line.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "LoadNameTableFromBrx                  0x2..0xd (11 bytes)\n");
}

}  // namespace
}  // namespace lumo
