// A Windows helper for the system tests, doing what a user's other programs and the console do
// to a run:
//   console_probe hold <file> <stop-file>      keeps <file> open without sharing it (as an editor
//                                              or a player may), says "held" and waits until
//                                              <stop-file> exists (at most a minute)
//   console_probe interrupt <c|c-ignored|break> <path> <milliseconds> <program> [arguments...]
//                                              starts the program on a console of its own, sends
//                                              it Ctrl+C or Ctrl+Break once <path> exists (the
//                                              program is at work) and the delay is over, and ends
//                                              with the program's exit code (printed in hex too);
//                                              c-ignored starts it with Ctrl+C ignored, as a
//                                              parent may hand that on
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring Quoted(const wchar_t* argument) {
  std::wstring out = L"\"";
  for (const wchar_t* c = argument; *c; ++c) {
    if (*c == L'"') out += L'\\';
    out += *c;
  }
  return out + L"\"";
}

int Hold(const wchar_t* path, const wchar_t* stop) {
  const HANDLE file = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot open the file: %lu\n", GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  for (int waited = 0; waited < 60000 && GetFileAttributesW(stop) == INVALID_FILE_ATTRIBUTES; waited += 20) Sleep(20);
  CloseHandle(file);
  return 0;
}

int Interrupt(const wchar_t* key, const wchar_t* started, int milliseconds, int count, wchar_t** words) {
  const bool breakKey = std::wcscmp(key, L"break") == 0;
  const bool ignored = std::wcscmp(key, L"c-ignored") == 0;
  std::wstring command;
  for (int i = 0; i < count; ++i) command += (i ? L" " : L"") + Quoted(words[i]);
  // A console of its own, shared with the program, so that the event reaches it as a key press
  // on its console would. Ctrl+C goes to every process of the console (this one ignores it);
  // Ctrl+Break can be sent to the program's group alone.
  // The program writes where this one was told to write.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  FreeConsole();
  AllocConsole();
  if (ignored) SetConsoleCtrlHandler(nullptr, TRUE);  // before the start: the program inherits it
  PROCESS_INFORMATION process{};
  const DWORD flags = breakKey ? CREATE_NEW_PROCESS_GROUP : 0;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "cannot start the program: %lu\n", GetLastError());
    return 1;
  }
  SetConsoleCtrlHandler(nullptr, TRUE);  // after the start: the program must not inherit it
  for (int waited = 0; waited < 60000 && GetFileAttributesW(started) == INVALID_FILE_ATTRIBUTES; waited += 5) {
    if (WaitForSingleObject(process.hProcess, 5) != WAIT_TIMEOUT) break;
  }
  if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(milliseconds)) == WAIT_TIMEOUT) {
    const DWORD event = breakKey ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
    if (!GenerateConsoleCtrlEvent(event, breakKey ? process.dwProcessId : 0)) {
      std::fprintf(stderr, "cannot send the event: %lu\n", GetLastError());
      TerminateProcess(process.hProcess, 1);
      return 1;
    }
  }
  if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "the program did not end\n");
    TerminateProcess(process.hProcess, 1);
    return 1;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  std::fprintf(stderr, "exit 0x%08lX\n", code);
  std::fflush(stderr);
  return static_cast<int>(code);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 4 && std::wcscmp(argv[1], L"hold") == 0) return Hold(argv[2], argv[3]);
  if (argc >= 6 && std::wcscmp(argv[1], L"interrupt") == 0)
    return Interrupt(argv[2], argv[3], _wtoi(argv[4]), argc - 5, argv + 5);
  std::fprintf(stderr, "usage: console_probe hold <file> <stop-file> | interrupt <c|c-ignored|break> <path> <ms> <program> [arguments...]\n");
  return 2;
}
