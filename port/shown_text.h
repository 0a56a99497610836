#pragma once
// Names as the port prints and records them. A file name may hold any byte but '/' and NUL on
// Linux: a line feed in one would start a line of its own, and terminal controls in one could
// redraw what the screen shows. So every name the port prints is escaped the way sha256sum
// escapes the names it writes: when a name holds a backslash or a control character, it is
// shown with a backslash in front of it, and the backslash as "\\", a line feed as "\n", a
// carriage return as "\r", a tab as "\t" and any other control character (C0, DEL and the C1
// range U+0080 to U+009F) as "\x" and two hexadecimal digits per byte. A name without any of
// them is shown as it is.

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumo::port {

// A name as a manifest gives it (forward slashes, UTF-8), for a line on the screen.
std::string ShownName(std::string_view name);

// A name for a line of SHA256SUMS: what sha256sum writes and reads back (a backslash in front,
// "\\", "\n" and "\r"); any other byte stays as it is.
std::string EscapedForManifest(std::string_view name);

// Text that holds native paths (a path, or a failure message naming one), for the screen: as
// ShownName, except that on Windows a backslash is the separator between names (no name can
// hold one) and stays as it is.
std::string ShownText(std::string_view text);
std::string ShownPath(const std::filesystem::path& path);

// What the port says when memory ran out.
inline constexpr std::string_view kOutOfMemory = "out of memory";

// A failure as the port's lines give it: its message with the system's reason where it carries
// one, as ShownText shows it; out of memory is named as such.
std::string ShownFailure(const std::exception& error);

// The port's failed run ends here: "Failed: ", the failure as ShownFailure gives it and `suffix`
// (the stage and item), or "out of memory" when even that line cannot be made. Returns 1.
int ReportShownFailure(const std::exception& error, std::string_view suffix = {}) noexcept;

}  // namespace lumo::port
