// What the whole-job program decides from the console it runs in: whether to hold the window
// open at the end, and how its status line fits the terminal's width.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "port/console_window.h"
#include "port/progress.h"

namespace lumo::port {
namespace {

TEST(ConsoleWindow, WaitsOnlyWhenTheWindowClosesWithUsAndAPersonCanAnswer) {
  struct Case {
    const char* name;
    ConsoleFacts facts;
    bool wait;
  };
  // The facts are, in order, the number of processes on the console, whether input and output are
  // a terminal, and whether a CI service runs the program. A count of 1 means nobody else holds
  // the window, so it would close with the program. Waiting needs all four to agree, and each case
  // that says no breaks at least one.
  const std::vector<Case> cases = {
      {"started from Explorer (double click or drop)", {1, true, true, false}, true},
      {"started from a command prompt", {2, true, true, false}, false},
      {"started from a prompt inside another program", {3, true, true, false}, false},
      {"no console at all", {0, false, false, false}, false},
      {"standard input redirected", {1, false, true, false}, false},
      {"standard output redirected", {1, true, false, false}, false},
      {"both redirected", {1, false, false, false}, false},
      {"a CI service", {1, true, true, true}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ShouldWaitBeforeClosing(c.facts), c.wait) << c.name;
}

// 25 of 100 items, 50 MiB in 10 s: every field present.
const ProgressCounts kCounts{25, 100, 50u << 20};

TEST(FitStatusLine, DropsTheRateThenTheEstimateThenShortensThePhase) {
  struct Case {
    std::size_t columns;
    const char* line;
  };
  // Zero columns means no limit. The full line is 88 wide; dropping the rate saves 11 and the
  // estimate another 17, which gives the steps at 77 and 60. Then the phase shrinks to no fewer
  // than 8 columns, dots included, before the next field goes: at 45 the elapsed time is dropped
  // and the phase grows back to 21. At 3 there is no room for dots.
  const std::vector<Case> cases = {
      {0, "Extracting sound banks  25/100 items  50.0 MiB  5.0 MiB/s  0:10 elapsed  about 0:30 left"},
      {88, "Extracting sound banks  25/100 items  50.0 MiB  5.0 MiB/s  0:10 elapsed  about 0:30 left"},
      {87, "Extracting sound banks  25/100 items  50.0 MiB  0:10 elapsed  about 0:30 left"},
      {77, "Extracting sound banks  25/100 items  50.0 MiB  0:10 elapsed  about 0:30 left"},
      {76, "Extracting sound banks  25/100 items  50.0 MiB  0:10 elapsed"},
      {60, "Extracting sound banks  25/100 items  50.0 MiB  0:10 elapsed"},
      {59, "Extracting sound b...  25/100 items  50.0 MiB  0:10 elapsed"},
      {46, "Extra...  25/100 items  50.0 MiB  0:10 elapsed"},
      {45, "Extracting sound b...  25/100 items  50.0 MiB"},
      {32, "Extra...  25/100 items  50.0 MiB"},
      {31, "Extracting sou...  25/100 items"},
      {22, "Extra...  25/100 items"},
      {21, "Extracting sound b..."},
      {3, "Ext"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgressDisplay::FitStatusLine("Extracting sound banks", kCounts, 10.0, c.columns), c.line)
        << c.columns << " columns";
  }
}

TEST(FitStatusLine, NeverWiderThanAskedAtAnyWidth) {
  const std::vector<std::string> phases = {"Opening the image", "Extracting sound banks", "Writing SHA256SUMS",
                                           "Niveaux \xC3\xA9tranges \xE2\x80\x94 \xC3\xA9t\xC3\xA9"};
  for (const std::string& phase : phases) {
    // Starts at 1, because 0 would lift the limit and the comparison below would fail.
    for (std::size_t columns = 1; columns <= 120; ++columns) {
      const std::string line = ProgressDisplay::FitStatusLine(phase, kCounts, 3725.0, columns);
      EXPECT_LE(TextColumns(line), columns) << phase << " at " << columns << ": " << line;
      EXPECT_FALSE(line.empty()) << phase << " at " << columns;
    }
  }
}

TEST(FitStatusLine, CutsUtf8PhasesBetweenCharacters) {
  // "Niveaux étranges — été": 22 characters in 29 bytes.
  const std::string phase = "Niveaux \xC3\xA9tranges \xE2\x80\x94 \xC3\xA9t\xC3\xA9";
  EXPECT_EQ(TextColumns(phase), 22u);
  // The count and its gap take 11 of the 24 columns, leaving 13 for the phase: ten characters and
  // the dots.
  EXPECT_EQ(ProgressDisplay::FitStatusLine(phase, {1, 2, 0}, 1.0, 24), "Niveaux \xC3\xA9t...  1/2 items");
  // Nine characters and the dots fill the 12 columns. Cutting after nine bytes instead would split
  // the two-byte é.
  EXPECT_EQ(ProgressDisplay::FitStatusLine(phase, {1, 2, 0}, 1.0, 12), "Niveaux \xC3\xA9...");
}

}  // namespace
}  // namespace lumo::port
