#pragma once
// The unpacker's only access to the disc image: single bytes through a 64 KiB block cache
// (the executable's headers and tables are parsed byte by byte), byte ranges into memory or
// straight into an output file in 1 MiB chunks, and the files of the root directory. The
// reader also carries the run's progress and calls the host's progress callback, at most once
// per 50 ms during long transfers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace lumo::pal {

// One file of the image's root directory.
struct IsoFile {
  std::string name;  // identifier as stored, cut before the ";" of the version suffix
  std::uint32_t sector = 0;
  std::uint32_t size = 0;
};

// What the progress callback receives.
struct ExtractionProgress {
  std::string stage;
  std::filesystem::path path;
  std::uint64_t completed = 0;
  std::uint64_t total = 0;
};

using ProgressCallback = std::function<void(const ExtractionProgress&)>;
// Steady-clock time in nanoseconds; replaceable so the report throttle can be tested.
using SteadyClock = std::function<std::int64_t()>;

inline constexpr std::uint64_t kIsoBlockSize = 2048;
inline constexpr std::uint64_t kIsoCacheBlockSize = 65536;
inline constexpr std::uint64_t kIsoTransferChunk = 1048576;
inline constexpr std::uint64_t kIsoLargestRead = 0x20000000;
inline constexpr std::int64_t kProgressIntervalNs = 50'000'000;

std::int64_t SteadyNowNs();

class IsoReader {
 public:
  IsoReader(const std::filesystem::path& image, ProgressCallback callback, SteadyClock clock = SteadyNowNs);
  // Reads an already opened image stream (used where the image is not a plain file).
  IsoReader(std::unique_ptr<std::istream> image, ProgressCallback callback, SteadyClock clock = SteadyNowNs);

  IsoReader(const IsoReader&) = delete;
  IsoReader& operator=(const IsoReader&) = delete;

  std::uint64_t Size() const { return size_; }

  std::uint8_t operator[](std::uint64_t offset) const;
  void ReadInto(std::uint64_t offset, void* destination, std::uint64_t count) const;
  std::vector<std::byte> Read(std::uint64_t offset, std::uint64_t count) const;
  void CopyTo(std::ostream& file, std::uint64_t offset, std::uint64_t count) const;

  // Little-endian values assembled from single bytes.
  std::uint16_t U16At(std::uint64_t offset) const;
  std::uint32_t U32At(std::uint64_t offset) const;

  // Progress: Report sets stage and path and calls the callback at once; FinishItem counts a
  // finished item and calls it at once; the plan sets the total before its first item.
  void Report(const std::string& stage, const std::filesystem::path& path) const;
  void FinishItem() const;
  void SetTotal(std::uint64_t total) const { progress_.total = total; }
  const ExtractionProgress& Progress() const { return progress_; }
  bool HasCallback() const { return static_cast<bool>(progressCallback_); }
  // Calls the callback with the current progress if the last call is at least 50 ms ago; for
  // long work outside the reader (decompression, scans).
  void ThrottledReport() const;

  // The number of reads issued to the image file so far.
  std::uint64_t FileReads() const { return fileReads_; }

 private:
  void CheckRange(std::uint64_t offset, std::uint64_t count) const;
  void CallBack() const;

  std::unique_ptr<std::istream> input_;
  std::uint64_t size_ = 0;
  mutable std::vector<std::uint8_t> cache_;
  mutable std::uint64_t cacheStart_ = 0;
  mutable std::uint64_t cacheLength_ = 0;
  ProgressCallback progressCallback_;
  SteadyClock clock_;
  mutable ExtractionProgress progress_;
  mutable std::int64_t lastReport_ = 0;
  mutable std::uint64_t fileReads_ = 0;
};

// The files of the root directory in directory order; subdirectories are left out.
std::vector<IsoFile> RootFiles(const IsoReader& reader);

}  // namespace lumo::pal
