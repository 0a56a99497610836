#pragma once
// Program output. Text is UTF-8 throughout; on a Windows console it is written as UTF-16 so
// that file names outside the console's code page show correctly, and to pipes and files it
// goes as UTF-8 bytes. All output of the programs goes through here, so standard output and
// standard error each have one writer and lines keep their order. One file of system calls per
// operating system (console_win32.cpp, console_posix.cpp).

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace lumo {

void WriteOut(std::string_view utf8);  // standard output
void WriteErr(std::string_view utf8);  // standard error

// Whether standard output is a terminal (a console window on Windows). Every decision that
// depends on it (redrawing a status line, holding the window open) asks here.
bool StandardOutputIsTerminal();

// The columns of the terminal on standard output (the console window's visible width on
// Windows), or 0 when that is not known. Ask again for every redraw: the user may resize it.
std::size_t TerminalColumns();

// One line (the pieces and a line feed) on standard output or standard error, in one write.
// Never throws: when there is no memory to join the pieces, they are written one by one, and
// what cannot be written at all is left out. For the lines a program prints while it fails.
void WriteOutLine(std::initializer_list<std::string_view> pieces) noexcept;
void WriteErrLine(std::initializer_list<std::string_view> pieces) noexcept;

}  // namespace lumo
