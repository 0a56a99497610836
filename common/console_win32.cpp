// Console output on Windows: UTF-16 through WriteConsoleW to a console, UTF-8 bytes otherwise.

#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "common/console.h"

namespace lumo {

namespace {

HANDLE HandleOf(std::FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }

// GetConsoleMode succeeds only on a console handle, so output redirected to a pipe or file gives
// false here and Write sends it as bytes.
bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// UTF-8 to UTF-16 for the console, through the system's own conversion.
std::wstring Widen(std::string_view utf8) {
  // MultiByteToWideChar treats a length of zero as an error, so empty text returns early.
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  // With no output buffer this call only counts UTF-16 units; the explicit length leaves out a
  // terminator, so the two bytes of "é" give 1.
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), units);
  return wide;
}

void Write(std::FILE* stream, std::string_view utf8) {
  const HANDLE handle = HandleOf(stream);
  if (IsConsole(handle)) {
    // WriteConsoleW bypasses the stream's buffer, so bytes still waiting there must go out first
    // to keep their order.
    std::fflush(stream);
    const std::wstring wide = Widen(utf8);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fflush(stream);
}

}  // namespace

void WriteOut(std::string_view utf8) { Write(stdout, utf8); }
void WriteErr(std::string_view utf8) { Write(stderr, utf8); }

bool StandardOutputIsTerminal() { return IsConsole(HandleOf(stdout)); }

std::size_t TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(HandleOf(stdout), &info)) return 0;
  // Both window edges are inclusive: Left 0 and Right 119 make 120 columns.
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

}  // namespace lumo
