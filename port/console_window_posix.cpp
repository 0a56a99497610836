// The console window on Linux: a terminal is never the program's own window (it stays
// when the program ends), so no process is reported as attached and nothing waits.

#include <unistd.h>

#include "common/message.h"
#include "port/console_window.h"

namespace lumo::port {

ConsoleFacts QuerySystemConsole() {
  ConsoleFacts facts;
  facts.inputIsConsole = isatty(STDIN_FILENO) != 0;
  return facts;
}

// No file manager is started from here: the window never waits on Linux, so nothing offers it.
bool CanOpenFolders() { return false; }
void OpenFolder(const std::filesystem::path&) { Fail("No file manager is opened on this system"); }

// A terminal's title belongs to the shell that runs in it; the status line says it all.
void SetWindowTitle(std::string_view) {}
void RestoreWindowTitle() {}

}  // namespace lumo::port
