#pragma once
// Whether the program should hold its console window open before it ends. A program started
// from Explorer (a double click, or a file dropped on it) gets a console window of its own that
// closes the moment the program ends, taking the output with it. Started from a command prompt,
// the prompt's process shares the console and the window stays.

#include <filesystem>
#include <string_view>

namespace lumo::port {

// What the console reports about the process.
struct ConsoleFacts {
  unsigned processesOnConsole = 0;  // processes attached to our console (0: no console at all)
  bool inputIsConsole = false;      // standard input reads the console, not a pipe or a file
  bool outputIsConsole = false;     // standard output writes the console
  bool ci = false;                  // a CI service runs us (the CI environment variable is set)
};

// Wait before closing only when the window goes away with us and a person can answer: the
// console belongs to this process alone and neither standard stream is redirected.
bool ShouldWaitBeforeClosing(const ConsoleFacts& facts);

// The facts for this process (on Linux a terminal never belongs to the program alone, so no
// process is reported as attached).
ConsoleFacts QueryConsole();

// What the system says of the console: the processes attached to it and whether standard input
// reads it (console_window_win32.cpp, console_window_posix.cpp). QueryConsole adds the rest.
ConsoleFacts QuerySystemConsole();

// Writes "Press Enter to close this window." and waits for a line (or the end) on standard input.
// With `folder` (the output folder of a run that a drop started), it first offers to open that
// folder: typing O before Enter opens it in Explorer.
void WaitForEnter(const std::filesystem::path* folder = nullptr);

// Whether the system can show a folder in its file manager (Explorer on Windows).
bool CanOpenFolders();
// Shows `folder` in Explorer, handing its path to the shell as one argument (never as a command
// line built from it). Fails with the system's reason.
void OpenFolder(const std::filesystem::path& folder);

// Shows `utf8` in the console window's title, while a run works; the first call keeps the title
// the window had, and RestoreWindowTitle puts it back. Nothing happens without a console.
void SetWindowTitle(std::string_view utf8);
void RestoreWindowTitle();

}  // namespace lumo::port
