/*
 * Turns names, paths and failure messages into text that stays on one line. The public functions
 * funnel into Escape, differing only in the set of characters escaped and in whether a backslash
 * counts as a separator. Failures gain their system reason first and are escaped afterwards, so a
 * name inside the message is covered too.
 */
#include "port/shown_text.h"

#include <new>

#include "common/message.h"
#include "common/program_entry.h"
#include "common/system_error.h"
#include "common/text.h"

namespace lumo::port {

namespace {

enum class Set {
  Manifest,  // backslash, line feed and carriage return: what the manifest's reader unescapes
  Screen,    // those, and every other control character
};

// The length of the control character at `at` (1 for C0 and DEL, 2 for the UTF-8 form of a
// C1 character), or 0 when there is none there.
std::size_t ControlAt(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x20 || byte == 0x7F) return 1;
  // C2 leads other characters too: C2 85 is a control, C2 A9 is not. The length test keeps a C2 at
  // the very end from reading past the text.
  if (byte == 0xC2 && at + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

std::string Escape(std::string_view text, Set set, bool backslashIsSeparator) {
  std::string out;
  bool escaped = false;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    // Under Manifest a tab gives 0 here and so falls through to the plain copy below.
    const std::size_t control = set == Set::Screen ? ControlAt(text, at) : (c == '\n' || c == '\r' ? 1 : 0);
    if (c == '\\' && !backslashIsSeparator) {
      out += "\\\\";
    } else if (c == '\n' && control != 0) {
      out += "\\n";
    } else if (c == '\r' && control != 0) {
      out += "\\r";
    } else if (c == '\t' && control != 0) {
      out += "\\t";
    } else if (control != 0) {
      // U+0085 is the bytes C2 85 and becomes \xc2\x85; both bytes are then skipped together.
      for (std::size_t i = 0; i < control; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + i]);
        out += "\\x";
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0xF];
      }
      escaped = true;
      at += control;
      continue;
    } else {
      out += c;
      ++at;
      continue;
    }
    escaped = true;
    ++at;
  }
  // The mark in front tells a reader to unescape: a, line feed, b becomes \a\nb. A kept separator
  // does not set it.
  return escaped ? "\\" + out : out;
}

#ifdef _WIN32
constexpr bool kBackslashSeparates = true;
#else
constexpr bool kBackslashSeparates = false;
#endif

}  // namespace

std::string ShownName(std::string_view name) { return Escape(name, Set::Screen, false); }

std::string EscapedForManifest(std::string_view name) { return Escape(name, Set::Manifest, false); }

std::string ShownText(std::string_view text) { return Escape(text, Set::Screen, kBackslashSeparates); }

std::string ShownPath(const std::filesystem::path& path) { return ShownText(PathToUtf8(path)); }

std::string ShownFailure(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return std::string(kOutOfMemory);
  return ShownText(WithReason(error));
}

int ReportShownFailure(const std::exception& error, std::string_view suffix) noexcept {
  try {
    return ReportFailure(ShownFailure(error), suffix);
  } catch (const std::exception&) {
    // Building the message can itself throw, and an exception leaving a noexcept function ends the
    // program, so a constant text is reported instead.
    return ReportFailure(kOutOfMemory, suffix);
  }
}

}  // namespace lumo::port
