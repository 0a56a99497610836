#include "port/manifest.h"

#include <algorithm>
#include <map>
#include <optional>

#include "common/atomic_file.h"
#include "common/message.h"
#include "common/text.h"
#include "port/sha256.h"

namespace lumo::port {

std::string ManifestPath(const std::filesystem::path& root, const std::filesystem::path& file) {
  const std::filesystem::path relative = file.lexically_normal().lexically_relative(root.lexically_normal());
  if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") return {};
  std::string path;
  for (const std::filesystem::path& part : relative) {
    if (part == ".") continue;
    if (!path.empty()) path += '/';
    path += PathToUtf8(part);
  }
  return path;
}

std::string ManifestText(const std::vector<ManifestEntry>& entries) {
  std::string text;
  for (const ManifestEntry& entry : entries) text += entry.hash + "  " + entry.path + "\n";
  return text;
}

void WriteTextInFolder(const system::Folder& folder, const std::string& name, const std::string& text) {
  const std::string shown = PathToUtf8(folder.path / PathFromUtf8(name));
  WriteInFolder(folder, PathFromUtf8(name).native(), {"Could not create " + shown, "Could not write " + shown},
                [&](std::ostream& out) { out.write(text.data(), static_cast<std::streamsize>(text.size())); }, {});
}

void WriteManifest(const system::Folder& folder, const std::vector<ManifestEntry>& entries, const std::string& name) {
  WriteTextInFolder(folder, name, ManifestText(entries));
}

void WriteManifest(const std::filesystem::path& root, const std::vector<ManifestEntry>& entries,
                   const std::string& name) {
  system::Folder folder;
  if (system::OpenRoot(root, false, folder) != system::Outcome::Done)
    Fail("Could not create ", PathToUtf8(root / PathFromUtf8(name)));
  WriteManifest(folder, entries, name);
}

namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool IsTreePath(std::string_view path) {
  if (path.empty() || path.size() > kLongestManifestLine) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || part.size() > 255) return false;
    if (end == path.size()) break;
    start = end + 1;
  }
  return std::none_of(path.begin(), path.end(), [](char c) {
    return c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
}

std::vector<ManifestLine> ParseManifest(std::string_view text, const std::string& shown) {
  std::vector<ManifestLine> lines;
  std::uint64_t number = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    if (line.size() > kLongestManifestLine + 1) Fail(shown, " line ", number, " is longer than ", kLongestManifestLine, " bytes");
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kLongestManifestLine) Fail(shown, " line ", number, " is longer than ", kLongestManifestLine, " bytes");
    if (line.empty() || line.front() == '#') continue;
    // "digest  path": sha256sum writes "digest *path" for files it read in binary mode.
    if (line.size() < 67 || !std::all_of(line.begin(), line.begin() + 64, IsHexDigit) || line[64] != ' ' ||
        (line[65] != ' ' && line[65] != '*'))
      Fail(shown, " line ", number, " is not a checksum line");
    ManifestLine entry{number, std::string(line.substr(0, 64)), std::string(line.substr(66))};
    std::transform(entry.digest.begin(), entry.digest.end(), entry.digest.begin(), Lower);
    lines.push_back(std::move(entry));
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
  if (size > kLargestManifest) Fail(shown, " is larger than ", kLargestManifest >> 20, " MiB");
  std::string text(static_cast<std::size_t>(size), '\0');
  for (std::size_t at = 0; at < text.size();) {
    const std::int64_t read = system::ReadAt(file, reinterpret_cast<std::uint8_t*>(text.data() + at), text.size() - at, at);
    if (read <= 0) Fail("Could not read ", shown);
    at += static_cast<std::size_t>(read);
  }
  return text;
}

}  // namespace lumo::port
