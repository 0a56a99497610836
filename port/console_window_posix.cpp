// The console window's facts on Linux: a terminal is never the program's own window (it stays
// when the program ends), so no process is reported as attached and nothing waits.

#include <unistd.h>

#include "port/console_window.h"

namespace lumo::port {

ConsoleFacts QuerySystemConsole() {
  ConsoleFacts facts;
  facts.inputIsConsole = isatty(STDIN_FILENO) != 0;
  return facts;
}

}  // namespace lumo::port
