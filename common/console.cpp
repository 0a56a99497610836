/*
 * Sends text to standard output or error through one shared routine, which tests on every call
 * whether the stream is a Windows console.
 */
#include "common/console.h"

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace lumo {

namespace {

#ifdef _WIN32
// UTF-8 to UTF-16 for the console, through the system's own conversion.
std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  // With no output buffer this call only counts UTF-16 units: the two bytes of "é" give 1.
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), units);
  return wide;
}
#endif

void Write(std::FILE* stream, std::string_view utf8) {
#ifdef _WIN32
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  // GetConsoleMode fails for pipes and files, which sends them to the byte path below.
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    // WriteConsoleW bypasses stdio, so text still buffered there must go first to keep its order.
    std::fflush(stream);
    std::wstring wide = Widen(utf8);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
#endif
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fflush(stream);
}

}  // namespace

void WriteOut(std::string_view utf8) { Write(stdout, utf8); }
void WriteErr(std::string_view utf8) { Write(stderr, utf8); }

}  // namespace lumo
