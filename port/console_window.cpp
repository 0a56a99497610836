/*
 * Holds a console window open until the user answers, optionally opening the output folder first.
 * WaitForEnter does not test the console itself, so ShouldWaitBeforeClosing has to be asked
 * beforehand with the facts from QueryConsole.
 */
#include "port/console_window.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "common/console.h"
#include "common/message.h"
#include "common/system_error.h"
#include "common/text.h"
#include "port/shown_text.h"

namespace lumo::port {

bool ShouldWaitBeforeClosing(const ConsoleFacts& facts) {
  return facts.processesOnConsole == 1 && facts.inputIsConsole && facts.outputIsConsole && !facts.ci;
}

ConsoleFacts QueryConsole() {
  ConsoleFacts facts = QuerySystemConsole();
  facts.outputIsConsole = StandardOutputIsTerminal();
  const char* ci = std::getenv("CI");
  // An empty CI variable counts as unset; any other value, even "0", counts as set.
  facts.ci = ci != nullptr && ci[0] != 0;
  return facts;
}

namespace {

// A line from standard input without its end; false at the end of the input.
bool ReadAnswer(std::string& answer) {
  answer.clear();
  for (int c = std::getchar(); c != EOF; c = std::getchar()) {
    if (c == '\n') return true;
    if (c != '\r') answer += static_cast<char>(c);
  }
  // A last line ended by the end of input still counts if it holds text.
  return !answer.empty();
}

}  // namespace

void WaitForEnter(const std::filesystem::path* folder) {
  if (folder != nullptr && CanOpenFolders()) {
    WriteOut("\nType O and press Enter to open the output folder in Explorer.\nPress Enter to close this window.\n");
    std::string answer;
    if (!ReadAnswer(answer)) return;
    if (answer != "o" && answer != "O") return;
    try {
      OpenFolder(*folder);
      return;
    } catch (const std::exception& error) {
      // Falls through to the second prompt, so the window stays open with the error readable.
      WriteErr(Message("Could not open ", ShownPath(*folder), ": ", ShownText(WithReason(error)), "\n"));
    }
  }
  WriteOut("\nPress Enter to close this window.\n");
  std::string answer;
  ReadAnswer(answer);
}

}  // namespace lumo::port
