// Whether the window is held open at the end, from what the console reports.

#include <gtest/gtest.h>

#include <vector>

#include "port/console_window.h"

namespace lumo::port {
namespace {

// Runs ShouldWaitBeforeClosing over a table of console facts in which just the first row expects a
// wait. Each later row differs from the first in at least one of the four facts, so a rule that
// ignores one of them fails a row here.
TEST(ConsoleWindow, WaitsOnlyWhenTheWindowClosesWithUsAndAPersonCanAnswer) {
  struct Case {
    const char* name;
    ConsoleFacts facts;
    bool wait;
  };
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
  // The row's name goes into the failure text, because one line checks all eight rows.
  for (const Case& c : cases) EXPECT_EQ(ShouldWaitBeforeClosing(c.facts), c.wait) << c.name;
}

}  // namespace
}  // namespace lumo::port
