#pragma once
// The hashing of what a run writes: every file written through the tree the recorder listens to
// is hashed as its bytes go out (never read back); the entries become the manifest.
//
// The thread that starts the recorder (the extracting thread) hands its files' bytes to the
// recorder's own hashing thread: the extraction is what every other thread waits on, and while it
// writes the cutscenes and sound banks alone the hashing runs on a core that would be idle. Its
// bytes travel in chunks from a small fixed pool: the writer's full buffer itself where it can
// (AppendBuffer: the buffer is exchanged for a free chunk, nothing is copied), a copy otherwise.
// The extraction never waits for SHA-256 unless the hashing falls a whole pool behind, and the
// pool bounds the memory the hashing takes (kChunks x kChunkBytes, 8 MiB).
//
// Every other thread (the conversion workers, as many as the cores) hashes what it writes itself,
// as the bytes go out: handing them over would only move the same work to a thread competing for
// the same cores, and add a copy.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/atomic_file.h"
#include "common/output_tree.h"
#include "port/manifest.h"
#include "port/work_queue.h"

namespace lumo::port {

class Sha256;

// Hashes every file written through the tree it listens to, except the manifest itself. Begin,
// Append and Committed run on whichever thread writes the file; the recorder is safe to share.
class ManifestRecorder : public OutputListener {
 public:
  // The chunks a file's bytes travel in to the hashing thread: the writer's buffer size, so that
  // a full buffer of the writer's and a free chunk change places.
  static constexpr std::size_t kChunkBytes = kWriterBufferBytes;
  static constexpr std::size_t kChunks = 128;

  // `hashing` off keeps the bookkeeping but skips the digests (to measure what hashing costs).
  // `recorded` (optional) hears each file's entry once all its bytes are written and hashed, just
  // before it takes its final name, on the thread that writes it: the port adds it to its record
  // of the folder then, so that a run killed at any moment leaves no file of its own unrecorded.
  using Recorded = std::function<void(const ManifestEntry& entry)>;
  explicit ManifestRecorder(bool hashing = true, Recorded recorded = {});
  ~ManifestRecorder() override;
  ManifestRecorder(const ManifestRecorder&) = delete;
  ManifestRecorder& operator=(const ManifestRecorder&) = delete;

  // Starts the hashing thread, which from then on hashes the files the calling thread writes;
  // fails with the system's reason when it cannot be started. Files written on other threads,
  // before the start or with hashing off are hashed on the thread that writes them.
  void Start();

  std::unique_ptr<WrittenFileSink> Begin(const std::filesystem::path& relative) override;

  // The entries so far, sorted by path; a file written twice counts once, with its last bytes.
  // Waits for the digests of every file committed so far. Throws std::bad_alloc when the
  // hashing thread could not record one for want of memory.
  std::vector<ManifestEntry> Entries() const;
  // Files and bytes committed so far (counted when each file takes its final name).
  std::uint64_t FilesCommitted() const { return files_.load(); }
  std::uint64_t BytesCommitted() const { return committedBytes_.load(); }
  // Bytes handed to the writer so far, including files still being written.
  std::uint64_t BytesWritten() const { return writtenBytes_.load(); }

 private:
  friend class ManifestSink;
  struct FileDigest;
  // A piece of work for the hashing thread: a chunk of a file's bytes, or (with `digest` set) the
  // end of a file, whose digest the writer waits for.
  struct Job {
    std::shared_ptr<FileDigest> file;
    std::unique_ptr<std::vector<std::uint8_t>> chunk;
    std::size_t bytes = 0;  // of the chunk, the file's next bytes
    std::promise<std::string>* digest = nullptr;
  };

  std::unique_ptr<std::vector<std::uint8_t>> TakeChunk();
  void GiveBack(std::unique_ptr<std::vector<std::uint8_t>> chunk);
  void Submit(Job job) { jobs_.Push(std::move(job)); }
  // Whether the calling thread's files go to the hashing thread.
  bool HandsOver() const { return hasher_.joinable() && std::this_thread::get_id() == handingOver_; }
  void Hash(std::vector<std::unique_ptr<std::vector<std::uint8_t>>> chunks);
  void Count(const std::string& path, std::uint64_t size);
  void Record(ManifestEntry entry);
  void Journal(const ManifestEntry& entry) const {
    if (recorded_) recorded_(entry);
  }

  const bool hashing_;
  const Recorded recorded_;
  mutable std::mutex mutex_;
  std::vector<ManifestEntry> entries_;
  std::unordered_map<std::string, std::size_t> index_;  // path -> entry
  std::unordered_map<std::string, std::uint64_t> sizes_;  // path -> size last committed
  std::atomic<std::uint64_t> files_{0};
  std::atomic<std::uint64_t> committedBytes_{0};
  std::atomic<std::uint64_t> writtenBytes_{0};
  std::atomic<bool> lost_{false};  // the hashing thread ran out of memory recording a file

  // The hashing thread's work, and the chunks free to fill.
  WorkQueue<Job> jobs_;
  std::mutex chunksMutex_;
  std::condition_variable chunkFreed_;
  std::vector<std::unique_ptr<std::vector<std::uint8_t>>> freeChunks_;
  std::thread hasher_;
  std::thread::id handingOver_;  // the thread that started the hashing thread
};

}  // namespace lumo::port
