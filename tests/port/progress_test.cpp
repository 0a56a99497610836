// The status line: its fields, and how it fits a terminal's width.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "port/progress.h"

namespace lumo::port {
namespace {

// The figures follow from the counts and the elapsed seconds: 50 MiB in 10 s gives 5.0 MiB/s, and
// 25 items in 10 s leave 75 more at the same pace, so about 30 s.
TEST(StatusLine, ShowsPhaseItemsBytesRateElapsedAndTimeLeftWithoutControlCharacters) {
  const std::string line = ProgressDisplay::StatusLine("Extracting levels", {25, 100, 50u << 20}, 10.0);
  EXPECT_EQ(line, "Extracting levels  25/100 items  50.0 MiB  5.0 MiB/s  0:10 elapsed  about 0:30 left");
  // Nothing done yet: no estimate.
  EXPECT_EQ(ProgressDisplay::StatusLine("Opening the image", {0, 0, 0}, 0.0), "Opening the image  0/0 items  0.0 MiB  0:00 elapsed");
  // An hour or more adds an hours field: 3725 s is 1:02:05, and with one of two items done the
  // time left equals the time spent. With time elapsed the rate is shown even for zero bytes,
  // while at 0.0 s above it is left out.
  EXPECT_EQ(ProgressDisplay::StatusLine("Converting levels", {1, 2, 0}, 3725.0),
            "Converting levels  1/2 items  0.0 MiB  0.0 MiB/s  1:02:05 elapsed  about 1:02:05 left");
}

// 25 of 100 items, 50 MiB in 10 s: every field present.
const ProgressCounts kCounts{25, 100, 50u << 20};

TEST(FitStatusLine, DropsTheRateThenTheEstimateThenShortensThePhase) {
  struct Case {
    std::size_t columns;
    const char* line;
  };
  // Widths come in pairs on either side of a step: the full line is 88 columns, 77 without the
  // rate and 60 without the estimate. Then the phase shrinks to no less than "Extra..." (8
  // columns, 46 in all). Below that the elapsed time goes, then the bytes, then the items, and
  // each drop gives the phase its room back. Zero columns means no limit, and 3 leave no room for
  // the dots.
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
    // Starts at 1 because a width of 0 yields the whole line, which would break the bound below.
    for (std::size_t columns = 1; columns <= 120; ++columns) {
      const std::string line = ProgressDisplay::FitStatusLine(phase, kCounts, 3725.0, columns);
      EXPECT_LE(TextColumns(line), columns) << phase << " at " << columns << ": " << line;
      // An empty line would meet any width, so the bound alone would prove little.
      EXPECT_FALSE(line.empty()) << phase << " at " << columns;
    }
  }
}

TEST(FitStatusLine, CutsUtf8PhasesBetweenCharacters) {
  // "Niveaux étranges — été": 22 characters in 29 bytes.
  const std::string phase = "Niveaux \xC3\xA9tranges \xE2\x80\x94 \xC3\xA9t\xC3\xA9";
  EXPECT_EQ(TextColumns(phase), 22u);
  // The items field takes 11 columns with its two spaces, leaving 13 for the phase: ten characters
  // and the dots. Counting bytes would cut sooner, or inside the two-byte é.
  EXPECT_EQ(ProgressDisplay::FitStatusLine(phase, {1, 2, 0}, 1.0, 24), "Niveaux \xC3\xA9t...  1/2 items");
  EXPECT_EQ(ProgressDisplay::FitStatusLine(phase, {1, 2, 0}, 1.0, 12), "Niveaux \xC3\xA9...");
}

}  // namespace
}  // namespace lumo::port

namespace lumo::port {
namespace {

TEST(TitleText, PhaseAndWholePercentThenTheProgram) {
  struct Case {
    const char* phase;
    ProgressCounts counts;
    const char* title;
  };
  // Percentages are cut down, so 2 of 3 (66.67) gives 66. With an empty phase the separator goes
  // too.
  const std::vector<Case> cases = {
      {"Extracting levels", {25, 100, 0}, "Extracting levels 25% - Wexley1Port"},
      {"Extracting levels", {2, 3, 0}, "Extracting levels 66% - Wexley1Port"},  // never rounded up to done
      {"Converting levels", {484, 484, 0}, "Converting levels 100% - Wexley1Port"},
      {"Opening the image", {0, 0, 0}, "Opening the image - Wexley1Port"},  // no total yet: no percentage
      {"Verifying", {7, 5, 0}, "Verifying 100% - Wexley1Port"},          // more done than known: capped
      {"", {0, 0, 0}, "Wexley1Port"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressDisplay::TitleText("Wexley1Port", c.phase, c.counts), c.title) << c.title;
}

}  // namespace
}  // namespace lumo::port
