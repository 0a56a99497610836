#pragma once
// The record of what a run wrote: every file the atomic writer completes inside the output
// folder is hashed as its bytes go out (never read back), and at the end the list becomes the
// folder's SHA256SUMS, in the form sha256sum -c reads. Reading a manifest back, with the rules
// every entry must pass before anything is opened by it, is here too; verification (verify.h)
// and the cleanup of files earlier runs wrote (port_record.h) both read through it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <string>
#include <vector>

#include "common/file_system.h"

namespace lumo::port {

inline constexpr const char* kManifestName = "SHA256SUMS";

struct ManifestEntry {
  std::string path;  // relative to the output folder, forward slashes, UTF-8
  std::string hash;  // 64 lower-case hexadecimal digits
  std::uint64_t size = 0;
};

// A path relative to the tree as a manifest names it: its parts joined by forward slashes, in
// UTF-8, "." parts left out. The one joiner of manifest paths.
std::string JoinManifestPath(const std::filesystem::path& relative);
// The parts of a manifest path, split at every '/' (an empty part stays, for IsTreePath to
// refuse). The one splitter of manifest paths.
std::vector<std::string_view> SplitManifestPath(std::string_view path);

// The relative path of a file below `root` as a manifest names it, or empty when the file is
// not below `root`.
std::string ManifestPath(const std::filesystem::path& root, const std::filesystem::path& file);

// The manifest's text: one "# Damaged: <item>" comment line per damaged item of a salvaged tree
// (sha256sum -c skips them; verify reports them and fails), then one "hash  path" line per entry,
// the path escaped as sha256sum writes it when it holds a backslash or a line end.
std::string ManifestText(const std::vector<ManifestEntry>& entries, const std::vector<std::string>& damaged = {});

// Writes `name` (SHA256SUMS unless told otherwise) in the open `folder` through the atomic
// writer, or in the folder at `root`.
void WriteManifest(const system::Folder& folder, const std::vector<ManifestEntry>& entries,
                   const std::string& name = kManifestName, const std::vector<std::string>& damaged = {});
void WriteManifest(const std::filesystem::path& root, const std::vector<ManifestEntry>& entries,
                   const std::string& name = kManifestName, const std::vector<std::string>& damaged = {});

// The damaged items a manifest's comment lines name ("# Damaged: <item>"), in their order.
inline constexpr std::string_view kDamagedComment = "# Damaged: ";
std::vector<std::string> ManifestDamage(std::string_view text);

// Writes `text` as the file `name` of the open `folder` through the atomic writer.
void WriteTextInFolder(const system::Folder& folder, const std::string& name, const std::string& text);

// A manifest is read only when it is a regular file of at most this many bytes. A name is at
// most kLongestName bytes, and a line at most kLongestManifestLine: room for the name escaped
// (twice its length at most), the digest and the tagged form's words.
inline constexpr std::uint64_t kLargestManifest = std::uint64_t{64} << 20;
inline constexpr std::size_t kLongestName = 4096;
inline constexpr std::size_t kLongestManifestLine = 2 * kLongestName + 128;

// Whether a manifest's name may name a file of the folder: relative, with forward slashes, no
// empty, "." or ".." part, no part longer than 255 bytes, no NUL; on Windows also no drive
// letter or stream (no ':'), no backslash, no control character, no device name (CON, NUL,
// COM1, ...) and no name ending in a dot or a space, which the system would take for another
// file. Nothing else is ever opened or removed.
bool IsTreePath(std::string_view path);

// One entry of a manifest, read as sha256sum -c reads it: "digest  name" or "digest *name",
// the one-blank form "digest name" (a blank is a space or a tab), or the tagged form
// "SHA256 (name) = digest"; any of them after blanks and with a backslash in front when the
// name is escaped ("\\", "\n", "\r"). Digests in upper- or lower-case (kept here in lower case),
// lines ending in LF or CR LF, "./" before a name dropped.
struct ManifestLine {
  std::uint64_t number = 0;  // the line's number, from 1
  std::string digest;        // 64 lower-case hexadecimal digits
  std::string path;          // the name, unescaped; check it with IsTreePath before use
};

// The entries of a manifest's text; comment lines (starting with '#') and empty lines are
// skipped. Fails at the first line that is not a checksum line ("<shown> line N is not a
// checksum line") or is too long ("<shown> line N is longer than <kLongestManifestLine> bytes"),
// and when no line
// lists a file ("<shown> lists no files").
std::vector<ManifestLine> ParseManifest(std::string_view text, const std::string& shown);

// The text of the manifest `name` in `folder`, read without following a link and within
// kLargestManifest. Fails "Could not read <path>" when it is missing or unreadable, "<path> is a
// link, not a file", "<path> is not a regular file" or "<path> is larger than 64 MiB".
std::string ReadManifestText(const system::Folder& folder, const std::string& name);

}  // namespace lumo::port
