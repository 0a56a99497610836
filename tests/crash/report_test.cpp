// The reporter's portable logic: names, report lines, the frame printer, report file names,
// pruning and publishing, and the hang episode.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "crash/crash.h"
#include "crash/hang_watch.h"
#include "crash/report_files.h"
#include "crash/report_lines.h"
#include "crash/state.h"

namespace lumo::crash::detail {
namespace {

using Path = std::basic_string<PathChar>;

// Converts character by character, which is enough for the plain ASCII names used here and lets
// the same literals serve a one-byte or a wider PathChar.
Path P(const std::string& text) { return Path(text.begin(), text.end()); }

// Keeps one element per write call, so the tests check how the output is split into calls as well
// as its text.
struct Lines final : LineSink {
  std::vector<std::string> lines;
  void write(const char* line, std::size_t length) override { lines.emplace_back(line, length); }
};

TEST(ExceptionName, KnownAndUnknownCodes) {
  EXPECT_STREQ(exceptionName(0xC0000005), "access violation");
  EXPECT_STREQ(exceptionName(0x20474343), "uncaught C++ exception");
  EXPECT_STREQ(exceptionName(0xC00000FD), "stack overflow");
  EXPECT_STREQ(exceptionName(0xC0000409), "fail-fast (stack buffer overrun, abort() or a failed runtime check)");
  // An unknown code gives an empty string and not null, since EXPECT_STREQ tells the two apart.
  EXPECT_STREQ(exceptionName(3), "");
}

TEST(CrashLine, Variants) {
  struct Case {
    // Filled by position, so a field moved or inserted in CrashFacts shifts the values after it.
    // In the first case 2, 1, 0 are the parameter count, the kind of access (0 reads, 1 writes, 8
    // executes) and the address accessed. The number after the module name is an offset into that
    // module, or a whole address when the name is null, as with 0xdead.
    CrashFacts facts;
    const char* expected;
  };
  const Case cases[] = {
      {{"Tool", 0xC0000005, nullptr, "", 2, 1, 0, true, "Tool.exe", 0x12ce2, 336, true, ""},
       "crash: Tool crashed: access violation (writing 0x0) (0xC0000005) at Tool.exe+0x12ce2, thread 336 (main)"},
      {{"Tool", 0xC0000005, nullptr, "", 2, 0, 0x10, true, "Tool.exe", 0x20, 5, false, nullptr},
       "crash: Tool crashed: access violation (reading 0x10) (0xC0000005) at Tool.exe+0x20, thread 5"},
      {{"Tool", 0xC0000005, nullptr, "", 2, 8, 0, true, nullptr, 0, 5, false, ""},
       "crash: Tool crashed: access violation (executing 0x0) (0xC0000005) at 0x0, thread 5"},
      // A record without its two parameters says nothing about the access.
      {{"Tool", 0xC0000005, nullptr, "", 1, 0, 0, true, nullptr, 0xdead, 5, false, ""},
       "crash: Tool crashed: access violation (0xC0000005) at 0xdead, thread 5"},
      {{"Tool", 3, "std::terminate", "uncaught exception: boom", 0, 0, 0, false, nullptr, 0, 7, true, "worker one"},
       "crash: Tool crashed: std::terminate: uncaught exception: boom (0x00000003), thread 7 (main) \"worker one\""},
      {{"Tool", 0xE0000001, nullptr, "", 0, 0, 0, false, nullptr, 0, 9, false, ""},
       "crash: Tool crashed: unhandled exception (0xE0000001), thread 9"},
  };
  for (const Case& c : cases) {
    Lines out;
    emitCrashLine(out, c.facts);
    // Stops here if nothing was written, because the next line reads element 0.
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(out.lines[0], c.expected);
  }
}

TEST(ReportLines, MainThreadEndedHangAndRespondsAgain) {
  Lines out;
  // Code 0 has no name, so the number stands alone in the brackets, while the next call adds the
  // name after a comma.
  emitMainThreadEnded(out, "Tool", 0);
  emitMainThreadEnded(out, "Tool", 0xC0000005);
  emitHangLine(out, "Tool", 10, 512, true, "");
  emitHangLine(out, "Tool", 12, 77, false, "loader");
  emitRespondsAgain(out, "Tool", 12);
  const std::vector<std::string> expected = {
      "crash: Tool crashed: its main thread ended unexpectedly (0x00000000)",
      "crash: Tool crashed: its main thread ended unexpectedly (0xC0000005, access violation)",
      "hang: Tool is not responding: its window has not answered for 10 s, thread 512 (main)",
      "hang: Tool is not responding: its window has not answered for 12 s, thread 77 \"loader\"",
      "hang: Tool responds again after 12 s",
  };
  EXPECT_EQ(out.lines, expected);
}

TEST(ActivityTrail, ContextAndTheLastEightNotesOldestFirst) {
  ActivityTrail& a = activity();
  // context() and note() write to a trail that outlives the test, so notes left by earlier code
  // must be dropped before lines are counted.
  a.count = 0;
  context("converting %s", "level.brx");
  // These ten and the long one below make eleven notes. The last eight are kept, so notes 1 to 3
  // are gone and the list starts at note 4.
  for (int i = 1; i <= 10; ++i) note("note %d", i);
  note("%s", std::string(300, 'x').c_str());  // cut to 159 characters
  Lines out;
  emitActivity(out, "hang:");
  ASSERT_EQ(out.lines.size(), 9u);
  EXPECT_EQ(out.lines[0], "hang:   doing: converting level.brx");
  EXPECT_EQ(out.lines[1], "hang:   event: note 4");
  EXPECT_EQ(out.lines[7], "hang:   event: note 10");
  EXPECT_EQ(out.lines[8], "hang:   event: " + std::string(159, 'x'));
  // Leaves an empty trail and an empty context for whatever runs next in this process.
  a.count = 0;
  context("%s", "");
}

// One module "Tool.exe" at 0x140000000 (64 KiB) with symbols at 0x1000 ("first") and 0x1010
// ("second"), and "sys.dll" at 0x7ff000000000 without symbols.
struct FakeResolver final : FrameResolver {
  // When not empty, it replaces both symbol names. The hit points into this string, so it must
  // stay unchanged while a hit is in use.
  std::string longName;
  bool moduleOf(std::uint64_t address, ModuleRef& module) override {
    const char* name = nullptr;
    if (address >= 0x140000000 && address < 0x140010000) {
      module.base = 0x140000000;
      name = "Tool.exe";
    } else if (address >= 0x7ff000000000 && address < 0x7ff000010000) {
      module.base = 0x7ff000000000;
      name = "sys.dll";
    } else {
      return false;
    }
    std::strcpy(module.fileName, name);
    return true;
  }
  bool symbolAt(const ModuleRef& module, std::uint64_t rva, SymbolHit& hit) override {
    // Addresses below the first symbol have no name, which is why the frame at the module's base
    // prints as Tool.exe+0x0 alone.
    if (std::strcmp(module.fileName, "Tool.exe") != 0 || rva < 0x1000) return false;
    const bool second = rva >= 0x1010;
    hit.name = !longName.empty() ? longName.c_str() : second ? "second" : "first";
    // The offset counts from the symbol chosen above: 0x100F is first+0xf, and 0x1010 is already
    // second+0x0.
    hit.offset = rva - (second ? 0x1010 : 0x1000);
    return true;
  }
};

TEST(FramePrinter, FramesRepetitionsAndModules) {
  FakeResolver resolver;
  const std::uint64_t frames[] = {
      0x140001004,     // the innermost frame, named as it is
      0x140001010,     // a return address right after a call that ends "first"
      0x140001010, 0x140001010, 0x140001010,
      0x7ff000000123,  // a module without symbols
      0x1234,          // outside every module
      0x140000000,     // a return address at the module's base is not moved back
  };
  Lines out;
  // A return address is looked up one byte back but printed unmoved: 0x1010 alone would be
  // second+0x0, while 0x100F lies in "first", giving first+0x10. Frames 1 to 4 are equal, so one
  // is printed and three are counted, and the numbering goes on at #5. Moving the last frame back
  // would take it out of its module.
  printStack(out, "crash:", frames, 8, resolver);
  const std::vector<std::string> expected = {
      "crash:   stack:",
      "crash:   #0 Tool.exe+0x1004 first+0x4",
      "crash:   #1 Tool.exe+0x1010 first+0x10",
      "crash:   (the frame above 3 more times)",
      "crash:   #5 sys.dll+0x123",
      "crash:   #6 0x1234",
      "crash:   #7 Tool.exe+0x0",
  };
  EXPECT_EQ(out.lines, expected);
}

TEST(FramePrinter, LongNamesGiveWayToTheOffset) {
  FakeResolver resolver;
  resolver.longName = std::string(1681, 'n');
  char line[kLineSize];
  describeFrame(line, "hang:", 12, 0x140001020, true, resolver);
  const std::string text = line;
  // The name is cut, not the offset: 28 characters up to the name, 476 of its 1681, and 5 for
  // "+0x10" make 509.
  EXPECT_EQ(text.size(), 509u);
  EXPECT_EQ(text.substr(0, 32), "hang:   #12 Tool.exe+0x1020 nnnn");
  EXPECT_EQ(text.substr(text.size() - 7), "nn+0x10");
}

TEST(ReportName, NamesCopiesAndTemporaries) {
  const ReportTime time{2026, 1, 2, 3, 4, 5};
  // The expected separator follows the width of PathChar: a slash for one byte, a backslash for
  // wider characters.
  const char* separator = sizeof(PathChar) == 1 ? "/" : "\\";
  PathChar name[kPathSize];
  // Copy number 1 adds nothing to the name, while 3 below adds "-3" before the extension. The last
  // argument appends ".tmp" after it.
  ASSERT_TRUE(reportName(name, kPathSize, P("logs").c_str(), "Tool", "crash", time, 1, "txt", false));
  EXPECT_EQ(Path(name), P(std::string("logs") + separator + "Tool-crash-2026-01-02-030405.txt"));
  ASSERT_TRUE(reportName(name, kPathSize, P("logs").c_str(), "Tool", "hang", time, 3, "dmp", true));
  EXPECT_EQ(Path(name), P(std::string("logs") + separator + "Tool-hang-2026-01-02-030405-3.dmp.tmp"));
  // The full name needs 37 characters and a terminator, so a buffer of 20 must be refused instead
  // of yielding a shortened name.
  EXPECT_FALSE(reportName(name, 20, P("logs").c_str(), "Tool", "crash", time, 1, "txt", false));
}

struct FakeFolder final : ReportFolder {
  std::set<Path> files;
  Path undeletable;
  // Visits in the set's sorted order, which for these stamps is oldest first. A visitor must not
  // remove the file being visited, because erasing that element would invalidate the loop's
  // iterator.
  void list(NameVisitor& visitor) override {
    for (const Path& f : files) visitor.visit(f.c_str());
  }
  bool remove(const PathChar* name) override {
    if (name == undeletable) return false;
    return files.erase(name) == 1;
  }
};

TEST(Prune, KeepsTheNewestOfOneKindAndExtension) {
  FakeFolder folder;
  for (int day = 1; day <= 7; ++day) {
    const std::string stamp = "2026-01-0" + std::to_string(day) + "-120000";
    folder.files.insert(P("Tool-crash-" + stamp + ".txt"));
    folder.files.insert(P("Tool-crash-" + stamp + ".dmp"));
    folder.files.insert(P("Tool-hang-" + stamp + ".txt"));
    folder.files.insert(P("Other-crash-" + stamp + ".txt"));
  }
  folder.files.insert(P("Tool-crash-2025-12-31-120000.txt.tmp"));  // a report being written
  prune(folder, "Tool", "crash", "txt", 5);

  std::map<std::string, int> counts;
  for (const Path& f : folder.files) {
    const std::string name(f.begin(), f.end());
    // The second dash ends the program and kind, and the first dot starts the extension, so
    // "Tool-crash-2025-12-31-120000.txt.tmp" is counted under "Tool-crash.txt.tmp".
    const std::size_t kindEnd = name.find('-', name.find('-') + 1);
    counts[name.substr(0, kindEnd) + name.substr(name.find('.'))]++;
  }
  EXPECT_EQ(counts["Tool-crash.txt"], 4);  // room for the fifth
  EXPECT_EQ(counts["Tool-crash.dmp"], 7);
  EXPECT_EQ(counts["Tool-hang.txt"], 7);
  EXPECT_EQ(counts["Other-crash.txt"], 7);
  EXPECT_EQ(counts["Tool-crash.txt.tmp"], 1);
  // Four of seven remain, so days 1 to 3 are deleted. This line and the next check both sides of
  // that boundary.
  EXPECT_FALSE(folder.files.count(P("Tool-crash-2026-01-03-120000.txt")));
  EXPECT_TRUE(folder.files.count(P("Tool-crash-2026-01-04-120000.txt")));
}

TEST(Prune, StopsWhenADeletionFails) {
  FakeFolder folder;
  for (int day = 1; day <= 7; ++day) folder.files.insert(P("Tool-hang-2026-01-0" + std::to_string(day) + ".dmp"));
  folder.undeletable = P("Tool-hang-2026-01-02.dmp");
  prune(folder, "Tool", "hang", "dmp", 5);
  // A limit of 5 calls for deleting days 1 to 3. Day 3 is not tried after day 2 fails; skipping
  // over the failure would leave five files.
  EXPECT_EQ(folder.files.size(), 6u);  // the first went, the second would not
}

// The file names that fakeMove sees as present. It is shared state, so a test must set it before
// publishing.
std::set<Path> existing;
MoveResult fakeMove(const PathChar* from, const PathChar* to) {
  if (Path(from) == P("broken")) return MoveResult::Failed;
  // A taken target leaves the set unchanged, so the temporary file is still there for a try under
  // another name.
  if (!existing.insert(to).second) return MoveResult::TargetExists;
  existing.erase(from);
  return MoveResult::Moved;
}

TEST(Publish, NeverReplacesAFinishedReport) {
  existing = {P("r.txt.tmp"), P("r.txt"), P("r-2.txt")};
  PathChar final[kPathSize];
  const Path wanted = P("r.txt");
  // Copies the terminator too, because publish reads the wanted name from this buffer and writes
  // the name it finally used back into it.
  std::copy(wanted.c_str(), wanted.c_str() + wanted.size() + 1, final);
  ASSERT_TRUE(publish(P("r.txt.tmp").c_str(), final, kPathSize, fakeMove));
  EXPECT_EQ(Path(final), P("r-3.txt"));
  EXPECT_EQ(existing, (std::set<Path>{P("r.txt"), P("r-2.txt"), P("r-3.txt")}));
  EXPECT_FALSE(publish(P("broken").c_str(), final, kPathSize, fakeMove));
}

TEST(HangEpisode, ProbesInTicks) {
  struct Step {
    Probe probe;
    // Tick counts in milliseconds that may wrap. In the last case 0xFFFFF000 is 4096 ticks before
    // zero, so at 9000 the unsigned difference is 13096, reported as 13 s.
    std::uint32_t sent, now;
    HangEvent::Kind kind;
    std::uint32_t seconds;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const auto U = Probe::Unanswered, A = Probe::Answered, N = Probe::NoWindow;
  const auto none = HangEvent::None, hung = HangEvent::Hung, again = HangEvent::RespondsAgain;
  // In the vanished window case the count restarts at 5000: 14000 is only 9 s on and stays silent,
  // and 15000 reports 10 s. Losing the window after that report also ends the episode, so the
  // later answer brings no RespondsAgain.
  const Case cases[] = {
      // Unanswered from 1 s (each probe waits 2 s, then Wine gives up at once), answering at 13 s:
      // the episode counts from the first probe's sending, so the report comes at 11 s.
      {"12 s unanswered, then answers",
       {{A, 0, 0, none, 0}, {U, 1000, 3000, none, 0}, {U, 4000, 6000, none, 0}, {U, 7000, 7000, none, 0},
        {U, 8000, 8000, none, 0}, {U, 9000, 9000, none, 0}, {U, 10000, 10000, none, 0},
        {U, 11000, 11000, hung, 10}, {U, 12000, 12000, none, 0}, {A, 13000, 13000, again, 12},
        {A, 14000, 14000, none, 0}}},
      {"short stalls are no hang", {{U, 1000, 3000, none, 0}, {A, 4000, 4000, none, 0}, {U, 5000, 7000, none, 0},
                                    {U, 8000, 10000, none, 0}, {A, 11000, 11000, none, 0}}},
      {"a vanished window ends the episode",
       {{U, 1000, 3000, none, 0}, {N, 4000, 4000, none, 0}, {U, 5000, 7000, none, 0},
        {U, 14000, 14000, none, 0}, {U, 15000, 15000, hung, 10}, {N, 16000, 16000, none, 0},
        {A, 17000, 17000, none, 0}}},
      {"the tick count wraps", {{U, 0xFFFFF000u, 0xFFFFF000u, none, 0}, {U, 9000, 9000, hung, 13}}},
  };
  for (const Case& c : cases) {
    // Each case starts from a zeroed watch, and its steps share it, because the start of an
    // episode and whether it was reported carry over from probe to probe.
    HangWatch watch{};
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      const HangEvent event = hangStep(watch, s.probe, s.sent, s.now);
      EXPECT_EQ(event.kind, s.kind) << c.name << ", step " << i;
      // The seconds are compared for real events only; the zeros in the other steps are fillers.
      if (event.kind != HangEvent::None) {
        EXPECT_EQ(event.seconds, s.seconds) << c.name << ", step " << i;
      }
    }
  }
}

}  // namespace
}  // namespace lumo::crash::detail
