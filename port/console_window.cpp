/*
 * Gathers three facts about the console and the CI variable, decides from them whether to pause,
 * and can wait on standard input; outside Windows the process count stays 0, so the decision is
 * false.
 */
#include "port/console_window.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

#include "common/console.h"

namespace lumo::port {

bool ShouldWaitBeforeClosing(const ConsoleFacts& facts) {
  return facts.processesOnConsole == 1 && facts.inputIsConsole && facts.outputIsConsole && !facts.ci;
}

ConsoleFacts QueryConsole() {
  ConsoleFacts facts;
  const char* ci = std::getenv("CI");
  facts.ci = ci != nullptr && ci[0] != 0;
#ifdef _WIN32
  // Two slots are enough: when more processes are attached the call returns the number needed, and
  // only a count of exactly 1 matters.
  DWORD processes[2];
  facts.processesOnConsole = GetConsoleProcessList(processes, 2);
  DWORD mode = 0;
  facts.inputIsConsole = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
  facts.outputIsConsole = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
#endif
  return facts;
}

void WaitForEnter() {
  WriteOut("\nPress Enter to close this window.\n");
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
  }
}

}  // namespace lumo::port
