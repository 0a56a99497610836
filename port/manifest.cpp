#include "port/manifest.h"

#include <algorithm>
#include <map>
#include <optional>

#include "common/atomic_file.h"
#include "common/message.h"
#include "common/text.h"
#include "port/sha256.h"
#include "port/shown_text.h"

namespace lumo::port {

std::string JoinManifestPath(const std::filesystem::path& relative) {
  std::string path;
  for (const std::filesystem::path& part : relative) {
    if (part == ".") continue;
    if (!path.empty()) path += '/';
    path += PathToUtf8(part);
  }
  return path;
}

std::vector<std::string_view> SplitManifestPath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    parts.push_back(path.substr(start, end - start));
    if (end == path.size()) return parts;
    start = end + 1;
  }
}

std::string ManifestPath(const std::filesystem::path& root, const std::filesystem::path& file) {
  const std::filesystem::path relative = file.lexically_normal().lexically_relative(root.lexically_normal());
  if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") return {};
  return JoinManifestPath(relative);
}

std::string ManifestText(const std::vector<ManifestEntry>& entries, const std::vector<std::string>& damaged) {
  std::string text;
  // One line each: a line break inside an item would end the comment.
  for (std::string item : damaged) {
    std::replace(item.begin(), item.end(), '\n', ' ');
    std::replace(item.begin(), item.end(), '\r', ' ');
    text += std::string(kDamagedComment) + item + '\n';
  }
  for (const ManifestEntry& entry : entries) {
    // An escaped name is marked by a backslash at the start of its line.
    const std::string written = EscapedForManifest(entry.path);
    if (written.starts_with('\\')) {
      text += '\\' + entry.hash + "  " + written.substr(1) + '\n';
    } else {
      text += entry.hash + "  " + written + '\n';
    }
  }
  return text;
}

void WriteTextInFolder(const system::Folder& folder, const std::string& name, const std::string& text) {
  const std::string shown = PathToUtf8(folder.path / PathFromUtf8(name));
  WriteInFolder(folder, PathFromUtf8(name).native(), WriteMessages(WriteWording::CreateOrWrite, shown),
                [&](std::ostream& out) { out.write(text.data(), static_cast<std::streamsize>(text.size())); }, {});
}

void WriteManifest(const system::Folder& folder, const std::vector<ManifestEntry>& entries, const std::string& name,
                   const std::vector<std::string>& damaged) {
  WriteTextInFolder(folder, name, ManifestText(entries, damaged));
}

void WriteManifest(const std::filesystem::path& root, const std::vector<ManifestEntry>& entries,
                   const std::string& name, const std::vector<std::string>& damaged) {
  system::Folder folder;
  if (system::OpenRoot(root, false, folder) != system::Outcome::Done)
    Fail("Could not create ", PathToUtf8(root / PathFromUtf8(name)));
  WriteManifest(folder, entries, name, damaged);
}

namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

constexpr std::size_t kDigestDigits = 64;
constexpr std::string_view kTag = "SHA256";

// A name as an escaped line writes it: "\\", "\n" and "\r" stand for a backslash, a line feed
// and a carriage return; any other backslash, or a NUL, makes the line no checksum line.
std::optional<std::string> Unescape(std::string_view text) {
  std::string name;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\0') return std::nullopt;
    if (text[at] != '\\') {
      name += text[at];
      continue;
    }
    if (++at == text.size()) return std::nullopt;
    switch (text[at]) {
      case 'n': name += '\n'; break;
      case 'r': name += '\r'; break;
      case '\\': name += '\\'; break;
      default: return std::nullopt;
    }
  }
  return name;
}

bool IsDigest(std::string_view text) {
  return text.size() == kDigestDigits && std::all_of(text.begin(), text.end(), IsHexDigit);
}

// How the lines of one manifest separate the digest from the name. sha256sum -c reads both
// "digest  name" (two characters: a blank and a space, or a blank and '*' for a file read in
// binary mode) and the one-blank form "digest name" that other tools write, but not both in one
// manifest: once a line has shown one form, a line of the other is no checksum line, and in the
// one-blank form a space or '*' after the blank is part of the name.
enum class Separator { Unknown, Marker, OneBlank };

// One line (without its line end) read as sha256sum -c reads it; nothing when it is no checksum
// line. Forms: "[\\]digest<blank><space or *>name", "[\\]digest<blank>name" and the tagged
// "[\\]SHA256 (name) = digest", each after any blanks; a leading backslash means the name is
// escaped.
std::optional<ManifestLine> ReadLine(std::string_view line, Separator& separator) {
  if (line.find('\0') != std::string_view::npos) return std::nullopt;
  std::size_t at = 0;
  while (at < line.size() && IsBlank(line[at])) ++at;
  const bool escaped = at < line.size() && line[at] == '\\';
  if (escaped) ++at;
  std::string_view digest;
  std::string_view name;
  if (line.substr(at).starts_with(kTag)) {
    at += kTag.size();
    if (at < line.size() && line[at] == ' ') ++at;
    if (at >= line.size() || line[at] != '(') return std::nullopt;
    ++at;
    // The name ends at the line's last ')'.
    const std::size_t close = line.rfind(')');
    if (close == std::string_view::npos || close < at) return std::nullopt;
    name = line.substr(at, close - at);
    std::size_t after = close + 1;
    while (after < line.size() && IsBlank(line[after])) ++after;
    if (after >= line.size() || line[after] != '=') return std::nullopt;
    ++after;
    while (after < line.size() && IsBlank(line[after])) ++after;
    digest = line.substr(after);
    if (!IsDigest(digest)) return std::nullopt;
  } else {
    // The digest, one blank and at least one character of the name.
    if (line.size() - at < kDigestDigits + 2) return std::nullopt;
    digest = line.substr(at, kDigestDigits);
    if (!IsDigest(digest) || !IsBlank(line[at + kDigestDigits])) return std::nullopt;
    at += kDigestDigits + 1;
    if (line.size() - at == 1 || (line[at] != ' ' && line[at] != '*')) {
      if (separator == Separator::Marker) return std::nullopt;
      separator = Separator::OneBlank;
    } else if (separator != Separator::OneBlank) {
      separator = Separator::Marker;
      ++at;
    }
    name = line.substr(at);
  }
  ManifestLine entry{0, std::string(digest), std::string(name)};
  if (escaped) {
    std::optional<std::string> unescaped = Unescape(name);
    if (!unescaped) return std::nullopt;
    entry.path = std::move(*unescaped);
  }
  // "./name" is the name in the folder itself.
  while (entry.path.starts_with("./") && entry.path.size() > 2) entry.path.erase(0, 2);
  std::transform(entry.digest.begin(), entry.digest.end(), entry.digest.begin(), Lower);
  return entry;
}

#ifdef _WIN32
// Whether the system takes the name for something other than the file of that name in the folder:
// a device (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, CONIN$, CONOUT$, in any case, with or
// without an extension), which opening would reach before its type could be checked; or a name
// that ends in a dot or a space, which the system strips, so that it names another file.
bool IsAliasName(std::string_view name) {
  if (name.back() == '.' || name.back() == ' ') return true;
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  std::transform(stem.begin(), stem.end(), stem.begin(), [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" || stem == "CONOUT$") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' && stem[3] <= '9';
}
#endif

}  // namespace

bool IsTreePath(std::string_view path) {
  if (path.empty() || path.size() > kLongestName) return false;
  for (const std::string_view part : SplitManifestPath(path)) {
    if (part.empty() || part == "." || part == ".." || part.size() > 255) return false;
#ifdef _WIN32
    if (IsAliasName(part)) return false;
#endif
  }
#ifdef _WIN32
  // A backslash separates names and ':' names a drive or a stream; no name holds a control
  // character.
  return std::none_of(path.begin(), path.end(), [](char c) {
    return c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
#else
  // Any byte but '/' and NUL may be part of a name here.
  return path.find('\0') == std::string_view::npos;
#endif
}

std::vector<std::string> ManifestDamage(std::string_view text) {
  std::vector<std::string> damaged;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with(kDamagedComment)) damaged.emplace_back(line.substr(kDamagedComment.size()));
  }
  return damaged;
}

std::vector<ManifestLine> ParseManifest(std::string_view text, const std::string& shown) {
  std::vector<ManifestLine> lines;
  std::uint64_t number = 0;
  Separator separator = Separator::Unknown;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    if (line.size() > kLongestManifestLine + 1) Fail(shown, " line ", number, " is longer than ", kLongestManifestLine, " bytes");
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kLongestManifestLine) Fail(shown, " line ", number, " is longer than ", kLongestManifestLine, " bytes");
    if (line.empty() || line.front() == '#') continue;
    std::optional<ManifestLine> entry = ReadLine(line, separator);
    if (!entry) Fail(shown, " line ", number, " is not a checksum line");
    entry->number = number;
    lines.push_back(std::move(*entry));
  }
  if (lines.empty()) Fail(shown, " lists no files");
  return lines;
}

std::string ReadManifestText(const system::Folder& folder, const std::string& name) {
  const std::string shown = PathToUtf8(folder.path / PathFromUtf8(name));
  system::Handle file;
  std::uint64_t size = 0;
  switch (system::OpenRegularFile(folder, PathFromUtf8(name).native(), file, size)) {
    case system::Outcome::Done: break;
    case system::Outcome::Link: Fail(shown, " is a link, not a file");
    case system::Outcome::WrongKind: Fail(shown, " is not a regular file");
    default: Fail("Could not read ", shown);
  }
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (size > kLargestManifest) Fail(shown, " is larger than ", kLargestManifest >> 20, " MiB");
  std::string text(static_cast<std::size_t>(size), '\0');
  for (std::size_t at = 0; at < text.size();) {
    // A read may return fewer bytes than asked, so the loop goes on from there; 0 before the
    // expected size is a failure.
    const std::int64_t read = system::ReadAt(file, reinterpret_cast<std::uint8_t*>(text.data() + at), text.size() - at, at);
    if (read <= 0) Fail("Could not read ", shown);
    at += static_cast<std::size_t>(read);
  }
  return text;
}

}  // namespace lumo::port
