#pragma once
// The arguments of a console program as UTF-8 strings, whatever the platform: Windows hands a
// wide command line to wmain, Linux hands bytes to main. Paths are made from them with
// PathFromUtf8, so names outside the process code page survive. Before the body runs, a closed
// standard output is made a failed write rather than the end of the process, and an interrupt,
// a termination request or a hang-up removes the temporary files being written
// (temporary_files.h).

#include <string>
#include <string_view>
#include <vector>

namespace lumo {

// A program's body: arguments without the program name; returns the exit code.
using ProgramBody = int (*)(const std::vector<std::string>& arguments);

// The tail of every program's failed run: writes "Failed: ", `reason`, `suffix` (what was being
// done, where a program says it) and a line feed to standard error in one write, and returns the
// exit code of a failure, 1. Never throws.
int ReportFailure(std::string_view reason, std::string_view suffix = {}) noexcept;

#ifdef _WIN32
int RunProgram(int argc, wchar_t** argv, ProgramBody body);
#else
int RunProgram(int argc, char** argv, ProgramBody body);
#endif

}  // namespace lumo

// Defines the platform's entry point for a program body. LUMO_PROGRAM_ENTRY_BETWEEN runs `first`
// (installing the crash reporter) before anything else, even before the arguments are
// converted, and `last` when the body has returned (letting the reporter's watcher thread end,
// so that the process never ends while that thread is still starting). The program names both,
// so the entry depends on no reporter of its own.
#ifdef _WIN32
#define LUMO_PROGRAM_ENTRY(body) \
  int wmain(int argc, wchar_t** argv) { return lumo::RunProgram(argc, argv, body); }
#define LUMO_PROGRAM_ENTRY_BETWEEN(first, body, last)        \
  int wmain(int argc, wchar_t** argv) {                      \
    first();                                                 \
    const int exitCode = lumo::RunProgram(argc, argv, body); \
    last();                                                  \
    return exitCode;                                         \
  }
#else
#define LUMO_PROGRAM_ENTRY(body) \
  int main(int argc, char** argv) { return lumo::RunProgram(argc, argv, body); }
#define LUMO_PROGRAM_ENTRY_BETWEEN(first, body, last)        \
  int main(int argc, char** argv) {                          \
    first();                                                 \
    const int exitCode = lumo::RunProgram(argc, argv, body); \
    last();                                                  \
    return exitCode;                                         \
  }
#endif
