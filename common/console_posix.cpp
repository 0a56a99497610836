// Console output on Linux: UTF-8 bytes to the stream, the terminal's width from the kernel.

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "common/console.h"

namespace lumo {

namespace {

void Write(std::FILE* stream, std::string_view utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fflush(stream);
}

}  // namespace

void WriteOut(std::string_view utf8) { Write(stdout, utf8); }
void WriteErr(std::string_view utf8) { Write(stderr, utf8); }

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

std::size_t TerminalColumns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace lumo
