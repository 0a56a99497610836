// The console window's facts on Windows.

#include <windows.h>

#include "port/console_window.h"

namespace lumo::port {

ConsoleFacts QuerySystemConsole() {
  ConsoleFacts facts;
  DWORD processes[2];
  facts.processesOnConsole = GetConsoleProcessList(processes, 2);
  DWORD mode = 0;
  facts.inputIsConsole = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
  return facts;
}

}  // namespace lumo::port
