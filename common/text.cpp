/*
 * Converts UTF-16 units to UTF-8 and moves UTF-8 names into and out of filesystem paths. The
 * UTF-16 side joins surrogate pairs first, then encodes each resulting code.
 */
#include "common/text.h"

namespace lumo {

namespace {

// Picks the shortest form by range and does not reject surrogate values, which Utf16ToUtf8 relies
// on for unpaired ones.
void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string Utf16ToUtf8(std::span<const char16_t> units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (IsHighSurrogate(unit) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      const char16_t low = units[++i];
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The increment above has
      // already consumed the low half.
      AppendUtf8(out, 0x10000 + ((std::uint32_t{unit} - 0xD800) << 10) + (std::uint32_t{low} - 0xDC00));
    } else {
      // A lone D800 comes out as ED A0 80, which strict UTF-8 decoders refuse.
      AppendUtf8(out, unit);
    }
  }
  return out;
}

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  // The char8_t string is what makes path read the bytes as UTF-8; a plain char string would go
  // through the code page on Windows.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string PathToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace lumo
