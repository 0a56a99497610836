#pragma once
// The hashing of what a run writes: every file the atomic writer completes inside the output
// folder is hashed as its bytes go out (never read back); the entries become the manifest.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/atomic_file.h"
#include "port/manifest.h"

namespace lumo::port {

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

}  // namespace lumo::port
