#pragma once
// Whether the program should hold its console window open before it ends. A program started
// from Explorer (a double click, or a file dropped on it) gets a console window of its own that
// closes the moment the program ends, taking the output with it. Started from a command prompt,
// the prompt's process shares the console and the window stays.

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
void WaitForEnter();

}  // namespace lumo::port
