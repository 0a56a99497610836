#include "port/console_window.h"

#include <cstdio>
#include <cstdlib>

#include "common/console.h"

namespace lumo::port {

bool ShouldWaitBeforeClosing(const ConsoleFacts& facts) {
  return facts.processesOnConsole == 1 && facts.inputIsConsole && facts.outputIsConsole && !facts.ci;
}

ConsoleFacts QueryConsole() {
  ConsoleFacts facts = QuerySystemConsole();
  facts.outputIsConsole = StandardOutputIsTerminal();
  const char* ci = std::getenv("CI");
  facts.ci = ci != nullptr && ci[0] != 0;
  return facts;
}

void WaitForEnter() {
  WriteOut("\nPress Enter to close this window.\n");
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
  }
}

}  // namespace lumo::port
