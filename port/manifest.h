#pragma once
// The record of what a run wrote: every file the atomic writer completes inside the output
// folder is hashed as its bytes go out (never read back), and at the end the list becomes the
// folder's SHA256SUMS, in the form sha256sum -c reads. Reading a manifest back, with the rules
// every entry must pass before anything is opened by it, is here too; verification (verify.h)
// and the cleanup of files earlier runs wrote (port_record.h) both read through it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/atomic_file.h"
#include "common/file_system.h"

namespace lumo::port {

inline constexpr const char* kManifestName = "SHA256SUMS";

struct ManifestEntry {
  std::string path;  // relative to the output folder, forward slashes, UTF-8
  std::string hash;  // 64 lower-case hexadecimal digits
  std::uint64_t size = 0;
};

// Hashes every file written below `root` except the manifest itself. Begin, Append and
// Committed run on whichever thread writes the file; the recorder is safe to share.
class ManifestRecorder : public WriteObserver {
 public:
  // `committed` (optional) is called after each recorded file is in place, on its writing thread.
  using CommitHook = std::function<void(const std::filesystem::path& path, std::uint64_t size)>;
  // `hashing` off keeps the bookkeeping but skips the digests (to measure what hashing costs).
  explicit ManifestRecorder(std::filesystem::path root, CommitHook committed = {}, bool hashing = true);

  std::unique_ptr<WrittenFileSink> Begin(const std::filesystem::path& finalPath) override;

  // The entries so far, sorted by path; a file written twice counts once, with its last bytes.
  std::vector<ManifestEntry> Entries() const;
  std::uint64_t FilesCommitted() const { return files_.load(); }
  std::uint64_t BytesCommitted() const { return committedBytes_.load(); }
  // Bytes handed to the writer so far, including files still being written.
  std::uint64_t BytesWritten() const { return writtenBytes_.load(); }

 private:
  friend class ManifestSink;
  void Record(ManifestEntry entry, const std::filesystem::path& path);

  std::filesystem::path root_;
  CommitHook committed_;
  bool hashing_;
  mutable std::mutex mutex_;
  std::vector<ManifestEntry> entries_;
  std::unordered_map<std::string, std::size_t> index_;  // path -> entry
  std::atomic<std::uint64_t> files_{0};
  std::atomic<std::uint64_t> committedBytes_{0};
  std::atomic<std::uint64_t> writtenBytes_{0};
};

// The relative path of a file below `root` as a manifest names it, or empty when the file is
// not below `root`.
std::string ManifestPath(const std::filesystem::path& root, const std::filesystem::path& file);

// Writes `root`/`name` (SHA256SUMS unless told otherwise) through the atomic writer: one
// "hash  path" line per entry.
void WriteManifest(const std::filesystem::path& root, const std::vector<ManifestEntry>& entries,
                   const std::string& name = kManifestName);

// A manifest is read only when it is a regular file of at most this many bytes, and each of its
// lines holds at most a digest, its separator and a path of 4096 bytes.
inline constexpr std::uint64_t kLargestManifest = std::uint64_t{64} << 20;
inline constexpr std::size_t kLongestManifestLine = 64 + 2 + 4096;

// Whether a manifest's path may name a file of the folder: relative, with forward slashes, no
// empty, "." or ".." part, no drive letter or stream (no ':'), no backslash and no control
// character, no part longer than 255 bytes. Nothing else is ever opened or removed.
bool IsTreePath(std::string_view path);

// One entry of a manifest as sha256sum -c reads it: "digest  path" or "digest *path", the
// digest in upper- or lower-case (kept here in lower case), lines ending in LF or CR LF.
struct ManifestLine {
  std::uint64_t number = 0;  // the line's number, from 1
  std::string digest;        // 64 lower-case hexadecimal digits
  std::string path;          // as written; check it with IsTreePath before use
};

// The entries of a manifest's text; comment lines (starting with '#') and empty lines are
// skipped. Fails at the first line that is not a checksum line ("<shown> line N is not a
// checksum line") or is too long ("<shown> line N is longer than 4162 bytes"), and when no line
// lists a file ("<shown> lists no files").
std::vector<ManifestLine> ParseManifest(std::string_view text, const std::string& shown);

// The text of the manifest `name` in `folder`, read without following a link and within
// kLargestManifest. Fails "Could not read <path>" when it is missing or unreadable, "<path> is a
// link, not a file", "<path> is not a regular file" or "<path> is larger than 64 MiB".
std::string ReadManifestText(const system::Folder& folder, const std::string& name);

}  // namespace lumo::port
