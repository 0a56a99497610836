// The line writers shared by both systems' consoles.

#include "common/console.h"

#include <string>

namespace lumo {

namespace {

void WriteLine(void (*write)(std::string_view), std::initializer_list<std::string_view> pieces) noexcept {
  std::string line;
  try {
    for (const std::string_view piece : pieces) line += piece;
    line += '\n';
  } catch (...) {
    // Out of memory: the pieces as they are, which needs none.
    try {
      for (const std::string_view piece : pieces) write(piece);
      write("\n");
    } catch (...) {
    }
    return;
  }
  try {
    write(line);
  } catch (...) {
  }
}

}  // namespace

void WriteOutLine(std::initializer_list<std::string_view> pieces) noexcept { WriteLine(WriteOut, pieces); }
void WriteErrLine(std::initializer_list<std::string_view> pieces) noexcept { WriteLine(WriteErr, pieces); }

}  // namespace lumo
