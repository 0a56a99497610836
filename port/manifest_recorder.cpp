#include "port/manifest_recorder.h"

#include <algorithm>
#include <optional>

#include "port/sha256.h"

namespace lumo::port {

class ManifestSink : public WrittenFileSink {
 public:
  ManifestSink(ManifestRecorder& recorder, std::string path)
      : recorder_(recorder), path_(std::move(path)) {
    if (recorder_.hashing_) hash_.emplace();
  }

  void Append(std::span<const std::uint8_t> bytes) override {
    if (hash_) hash_->Update(bytes);
    recorder_.writtenBytes_ += bytes.size();
  }

  void Committed(const std::filesystem::path& path, std::uint64_t size) override {
    recorder_.Record({path_, hash_ ? hash_->FinalHex() : std::string(64, '0'), size}, path);
  }

 private:
  ManifestRecorder& recorder_;
  std::string path_;
  std::optional<Sha256> hash_;
};

ManifestRecorder::ManifestRecorder(std::filesystem::path root, CommitHook committed, bool hashing)
    : root_(std::move(root)), committed_(std::move(committed)), hashing_(hashing) {}

std::unique_ptr<WrittenFileSink> ManifestRecorder::Begin(const std::filesystem::path& finalPath) {
  std::string path = ManifestPath(root_, finalPath);
  if (path.empty() || path == kManifestName) return nullptr;
  return std::make_unique<ManifestSink>(*this, std::move(path));
}

void ManifestRecorder::Record(ManifestEntry entry, const std::filesystem::path& path) {
  const std::uint64_t size = entry.size;
  {
    const std::lock_guard lock(mutex_);
    const auto [at, added] = index_.try_emplace(entry.path, entries_.size());
    if (added) {
      entries_.push_back(std::move(entry));
      ++files_;
      committedBytes_ += size;
    } else {
      ManifestEntry& older = entries_[at->second];
      committedBytes_ += size - older.size;
      older = std::move(entry);
    }
  }
  if (committed_) committed_(path, size);
}

std::vector<ManifestEntry> ManifestRecorder::Entries() const {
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
