#include "port/manifest_recorder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>

#include "common/message.h"
#include "common/text.h"
#include "port/sha256.h"

namespace lumo::port {

// The digest of one file, fed in file order by whichever thread hashes it.
struct ManifestRecorder::FileDigest {
  Sha256 hash;
};

class ManifestSink : public WrittenFileSink {
 public:
  ManifestSink(ManifestRecorder& recorder, std::string path) : recorder_(recorder), path_(std::move(path)) {
    if (recorder_.hashing_) file_ = std::make_shared<ManifestRecorder::FileDigest>();
    handOver_ = recorder_.HandsOver();
  }
  // A file that fails is never committed; its chunk goes back to the pool through the queue.
  ~ManifestSink() override {
    if (chunk_) Submit(nullptr);
  }
  ManifestSink(const ManifestSink&) = delete;
  ManifestSink& operator=(const ManifestSink&) = delete;

  void Append(std::span<const std::uint8_t> bytes) override {
    recorder_.writtenBytes_ += bytes.size();
    if (!file_) return;
    if (!handOver_) return file_->hash.Update(bytes);
    while (!bytes.empty()) {
      if (!chunk_) chunk_ = recorder_.TakeChunk();
      const std::size_t count = std::min(bytes.size(), chunk_->size() - filled_);
      std::memcpy(chunk_->data() + filled_, bytes.data(), count);
      filled_ += count;
      bytes = bytes.subspan(count);
      if (filled_ == chunk_->size()) Submit(nullptr);
    }
  }

  // The writer's full buffer goes to the hashing thread as it is, and a free chunk takes its place.
  void AppendBuffer(std::vector<std::uint8_t>& buffer, std::size_t count) override {
    if (!handOver_ || buffer.size() != ManifestRecorder::kChunkBytes) return Append({buffer.data(), count});
    recorder_.writtenBytes_ += count;
    if (chunk_) Submit(nullptr);  // the bytes before these go first
    chunk_ = recorder_.TakeChunk();
    std::swap(buffer, *chunk_);
    filled_ = count;
    Submit(nullptr);
  }

  // The digest is known before the file takes its name: on the hashing thread's files the writer
  // waits for the hashing thread to reach the file's end, which is no more than the chunks still
  // queued.
  void Completing(std::uint64_t size) override {
    if (!file_) {
      digest_ = std::string(64, '0');
    } else if (!handOver_) {
      digest_ = file_->hash.FinalHex();
    } else {
      std::promise<std::string> digest;
      std::future<std::string> done = digest.get_future();
      Submit(&digest);
      digest_ = done.get();
    }
    recorder_.Journal({path_, digest_, size});
  }

  void Committed(const std::filesystem::path&, std::uint64_t size) override {
    recorder_.Count(path_, size);
    recorder_.Record({path_, digest_, size});
  }

 private:
  // Hands the chunk (when there is one) and, at the end of the file, the wait for its digest to
  // the hashing thread.
  void Submit(std::promise<std::string>* digest) {
    recorder_.Submit({file_, std::move(chunk_), filled_, digest});
    filled_ = 0;
  }

  ManifestRecorder& recorder_;
  std::string path_;
  std::shared_ptr<ManifestRecorder::FileDigest> file_;
  bool handOver_ = false;
  std::unique_ptr<std::vector<std::uint8_t>> chunk_;
  std::size_t filled_ = 0;  // bytes of the chunk that hold the file's bytes
  std::string digest_;
};

ManifestRecorder::ManifestRecorder(bool hashing, Recorded recorded) : hashing_(hashing), recorded_(std::move(recorded)) {}

ManifestRecorder::~ManifestRecorder() {
  jobs_.Close(false);
  if (hasher_.joinable()) hasher_.join();
}

void ManifestRecorder::Start() {
  if (!hashing_ || hasher_.joinable()) return;
  // Allocated here, where the writers that take and free them allocate (one heap for all of
  // them), and first touched on the hashing thread (the extracting thread never pays for it).
  std::vector<std::unique_ptr<std::vector<std::uint8_t>>> chunks(kChunks);
  for (auto& chunk : chunks) {
    chunk = std::make_unique<std::vector<std::uint8_t>>();
    chunk->reserve(kChunkBytes);
  }
  try {
    handingOver_ = std::this_thread::get_id();
    hasher_ = std::thread([this, chunks = std::move(chunks)]() mutable { Hash(std::move(chunks)); });
  } catch (const std::system_error& error) {
    Fail("Could not start the hashing thread: ", error.code().message());
  }
}

std::unique_ptr<std::vector<std::uint8_t>> ManifestRecorder::TakeChunk() {
  std::unique_lock lock(chunksMutex_);
  chunkFreed_.wait(lock, [&] { return !freeChunks_.empty(); });
  std::unique_ptr<std::vector<std::uint8_t>> chunk = std::move(freeChunks_.back());
  freeChunks_.pop_back();
  return chunk;
}

void ManifestRecorder::GiveBack(std::unique_ptr<std::vector<std::uint8_t>> chunk) {
  {
    const std::lock_guard lock(chunksMutex_);
    freeChunks_.push_back(std::move(chunk));
  }
  chunkFreed_.notify_one();
}

void ManifestRecorder::Hash(std::vector<std::unique_ptr<std::vector<std::uint8_t>>> chunks) {
  for (auto& chunk : chunks) {
    chunk->resize(kChunkBytes);
    GiveBack(std::move(chunk));
  }
  while (std::optional<Job> job = jobs_.Pop()) {
    try {
      if (job->chunk) job->file->hash.Update(std::span(job->chunk->data(), job->bytes));
      if (job->digest) job->digest->set_value(job->file->hash.FinalHex());
    } catch (const std::bad_alloc&) {
      // Out of memory: a file goes unrecorded, so the list is not given out (Entries); the writer
      // waiting for the file's digest fails its write.
      lost_ = true;
      if (job->digest) job->digest->set_exception(std::current_exception());
    }
    if (job->chunk) GiveBack(std::move(job->chunk));
    jobs_.Finish();
  }
}

std::unique_ptr<WrittenFileSink> ManifestRecorder::Begin(const std::filesystem::path& relative) {
  std::string path = JoinManifestPath(relative);
  if (path.empty() || path == kManifestName) return nullptr;
  return std::make_unique<ManifestSink>(*this, std::move(path));
}

void ManifestRecorder::Count(const std::string& path, std::uint64_t size) {
  const std::lock_guard lock(mutex_);
  const auto [at, added] = sizes_.try_emplace(path, size);
  if (added) {
    ++files_;
    committedBytes_ += size;
  } else {
    // Unsigned wraparound makes this work for a smaller rewrite: 100 bytes replaced by 40 lowers
    // the total by 60.
    committedBytes_ += size - at->second;
    at->second = size;
  }
}

void ManifestRecorder::Record(ManifestEntry entry) {
  const std::lock_guard lock(mutex_);
  // The size before the push is the index the new entry will get; a path seen before keeps its old
  // place.
  const auto [at, added] = index_.try_emplace(entry.path, entries_.size());
  if (added) {
    entries_.push_back(std::move(entry));
  } else {
    entries_[at->second] = std::move(entry);
  }
}

std::vector<ManifestEntry> ManifestRecorder::Entries() const {
  jobs_.WaitUntilIdle();
  if (lost_.load()) throw std::bad_alloc();
  std::vector<ManifestEntry> entries;
  {
    const std::lock_guard lock(mutex_);
    entries = entries_;
  }
  // Byte order of the UTF-8 paths, as sort(1) in the C locale orders them.
  std::sort(entries.begin(), entries.end(),
            [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
  return entries;
}

}  // namespace lumo::port
