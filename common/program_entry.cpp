/*
 * Both RunProgram variants ready the signals, then pass the body UTF-8 arguments and return its
 * exit code unchanged.
 */
#include "common/program_entry.h"

#include <cwchar>

#include "common/console.h"
#include "common/temporary_files.h"
#include "common/text.h"

namespace lumo {

// Returns the exit code so that a catch block can end with `return ReportFailure(...)`.
int ReportFailure(std::string_view reason, std::string_view suffix) noexcept {
  WriteErrLine({"Failed: ", reason, suffix});
  return 1;
}

#ifdef _WIN32
int RunProgram(int argc, wchar_t** argv, ProgramBody body) {
  PrepareProcessSignals();
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::size_t length = std::wcslen(argv[i]);
    std::u16string units(argv[i], argv[i] + length);  // wchar_t is a UTF-16 unit on Windows
    arguments.push_back(Utf16ToUtf8(units));
  }
  return body(arguments);
}
#else
int RunProgram(int argc, char** argv, ProgramBody body) {
  PrepareProcessSignals();
  // Bytes are passed on unconverted; argc must be at least 1, and argc 1 gives the body an empty
  // vector.
  return body(std::vector<std::string>(argv + 1, argv + argc));
}
#endif

}  // namespace lumo
