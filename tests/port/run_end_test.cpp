// The lines that end a run and a check: sizes, the verdicts, and how they are broken into lines.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "port/progress.h"
#include "port/run_end.h"
#include "port/verify.h"

namespace lumo::port {
namespace {

// Only kilobytes round up: 1025 bytes show as 2 KB, while 1550885824 bytes, about 1.444 GB, show
// as 1.44 GB. The unit follows the byte count and not the rounded figure, so one byte short of a
// megabyte is still "1024 KB". Gigabytes are the last unit, however large the size.
TEST(SizeText, KilobytesRoundedUpThenMegabytesThenGigabytes) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, "0 KB"},          {1, "1 KB"},           {1024, "1 KB"},          {1025, "2 KB"},
      {1048575, "1024 KB"}, {1048576, "1.0 MB"},   {5086008, "4.9 MB"},     {1073741823, "1024.0 MB"},
      {1073741824, "1.00 GB"}, {1550885824, "1.44 GB"}, {5ull << 40, "5120.00 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(SizeText(c.bytes), c.text) << c.bytes;
}

// The width is inclusive: "one two" fills exactly 7 columns and stays whole, but is split at 6.
// The accented case takes 11 bytes and 7 columns, so counting bytes would break it. Empty text
// gives no lines at all, not one empty line.
TEST(WrapWords, BreaksBetweenWordsWithinTheWidth) {
  struct Case {
    const char* text;
    std::size_t columns;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"Done.", 79, {"Done."}},
      {"one two three", 7, {"one two", "three"}},
      {"one two three", 6, {"one", "two", "three"}},
      {"a  spaced   text ", 79, {"a spaced text"}},
      {"unbreakable-word here", 5, {"unbreakable-word", "here"}},  // a longer word stands alone
      {"\xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9", 7, {"\xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9"}},  // columns, not bytes
      {"", 10, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(WrapWords(c.text, c.columns), c.lines) << c.text;
}

TEST(PortEndLines, NameTheFolderInFullTheReleaseTheSizeAndAVerdictPerStop) {
  struct Case {
    PortStop stop;
    const char* verdict;  // the verdict's beginning
  };
  const std::vector<Case> cases = {
      {PortStop::Finished, "Done."},
      {PortStop::NotStarted, "Not done: the run could not start"},
      {PortStop::Image, "Not done: the image could not be read as a disc"},
      {PortStop::Writing, "Not done: a file could not be read or written"},
      {PortStop::Memory, "Not done: the computer ran out of memory"},
      {PortStop::Conversions, "Not done: 2 levels could not be converted"},
      {PortStop::Record, "Not done: every level converted, but SHA256SUMS could not be written"},
      {PortStop::Kept, "Not done: every level converted and SHA256SUMS is written, but files an earlier run wrote"},
  };
  for (const Case& c : cases) {
    PortEnd end;
    end.folder = "out";
    // An empty release is what makes the second line say "not identified".
    end.release = c.stop == PortStop::NotStarted ? "" : "Japanese";
    end.files = 1;
    end.bytes = 3 << 20;
    // Set for every stop, so the cases also show that the stop alone picks the verdict: Finished
    // still begins with "Done." here.
    end.failedLevels = 2;
    end.stop = c.stop;
    const std::vector<std::string> lines = PortEndLines(end);
    // Fatal, because the fixed indexes below would read past the end of a shorter result.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Output folder: " + PathToUtf8(std::filesystem::current_path() / "out"));
    EXPECT_EQ(lines[1], c.stop == PortStop::NotStarted ? "Release: not identified" : "Release: Japanese");
    EXPECT_EQ(lines[2], "Written: 1 file, 3.0 MB");
    std::string verdict;
    // The verdict starts at the fourth line and may be wrapped. Joining its lines with single
    // blanks undoes the wrapping, so an expected beginning can span a line break. Only these lines
    // are held to the width; the folder line can be longer, as a path is.
    for (std::size_t i = 3; i < lines.size(); ++i) {
      EXPECT_LE(TextColumns(lines[i]), kEndLineColumns) << lines[i];
      verdict += (i == 3 ? "" : " ") + lines[i];
    }
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(verdict.rfind(c.verdict, 0), 0u) << verdict;
    if (c.stop == PortStop::Finished) {
      EXPECT_EQ(lines.size(), 4u);
    }
  }
}

TEST(VerifyVerdict, SaysWhatEachKindOfProblemAsksTheUserToDo) {
  struct Case {
    const char* name;
    // Filled by position: files checked, files matched, then the lists of missing, differing,
    // refused, unlisted and damaged entries. The last two cases match 3 of 3 and still must not be
    // called intact.
    VerifyResult result;
    std::vector<const char*> says;
    // Advice meant for another kind of problem must not appear. The search is case-sensitive, so
    // "Intact:" does not match inside "Not intact."
    std::vector<const char*> never;
  };
  const std::vector<Case> cases = {
      {"intact", {3, 3, {}, {}, {}, {}, {}}, {"Intact: "}, {"Not intact", "Port the image", "move them out"}},
      {"a file missing", {3, 2, {"a"}, {}, {}, {}, {}}, {"Not intact.", "restore the files named Missing or Differs"},
       {"Intact:", "move them out", "Refused"}},
      {"a file differs", {3, 2, {}, {"a"}, {}, {}, {}}, {"Not intact.", "restore the files named Missing or Differs"}, {"Unlisted"}},
      {"a refused entry", {3, 2, {}, {}, {"../a"}, {}, {}}, {"Not intact.", "(Refused): port the image again"}, {"Unlisted"}},
      {"an unlisted file", {3, 3, {}, {}, {}, {"mine.txt"}, {}}, {"Not intact.", "Unlisted", "move them out"},
       {"restore the files"}},
      {"a salvaged tree", {3, 3, {}, {}, {}, {}, {"cutscene 3, sectors 330-342: The PSS streams are incomplete"}},
       {"Not intact.", "named Damaged", "new copy of the disc"}, {"Intact:", "Unlisted"}},
  };
  for (const Case& c : cases) {
    const std::string verdict = VerifyVerdict(c.result);
    for (const char* text : c.says) EXPECT_NE(verdict.find(text), std::string::npos) << c.name << ": " << verdict;
    for (const char* text : c.never) EXPECT_EQ(verdict.find(text), std::string::npos) << c.name << ": " << verdict;
  }
}

}  // namespace
}  // namespace lumo::port
