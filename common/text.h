#pragma once
// Text conversions shared by the level reader and the programs' entries.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace lumo {

// UTF-16 code units to UTF-8. A surrogate pair becomes one four-byte sequence; a surrogate
// without its partner is written as the three-byte form of its own value (level files carry
// such units, and the PC build expects them kept rather than replaced).
std::string Utf16ToUtf8(std::span<const char16_t> units);

// UTF-8 file names to paths and back, independent of the process code page.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const std::filesystem::path& path);

}  // namespace lumo
