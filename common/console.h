#pragma once
// Program output. Text is UTF-8 throughout; on a Windows console it is written as UTF-16 so
// that file names outside the console's code page show correctly, and to pipes and files it
// goes as UTF-8 bytes. All output of both programs goes through here, so standard output and
// standard error each have one writer and lines keep their order.

#include <string_view>

namespace lumo {

void WriteOut(std::string_view utf8);  // standard output
void WriteErr(std::string_view utf8);  // standard error

}  // namespace lumo
