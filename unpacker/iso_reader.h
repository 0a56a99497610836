#pragma once
// The unpacker's only access to the disc image: single bytes through a 64 KiB block cache
// (the executable's headers and tables are parsed byte by byte), byte ranges into memory or
// straight into an output file in 1 MiB chunks, and the files of the root directory. Long
// transfers report to the run's progress, which the caller hands them.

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

#include "unpacker/progress.h"

namespace lumo::pal {

// One file of the image's root directory.
struct IsoFile {
  std::string name;  // identifier as stored, cut before the ";" of the version suffix
  std::uint32_t sector = 0;
  std::uint32_t size = 0;
};

inline constexpr std::uint64_t kIsoBlockSize = 2048;
inline constexpr std::uint64_t kIsoCacheBlockSize = 65536;
inline constexpr std::uint64_t kIsoTransferChunk = 1048576;
inline constexpr std::uint64_t kIsoLargestRead = 0x20000000;
class IsoReader {
 public:
  explicit IsoReader(const std::filesystem::path& image);
  // Reads an already opened image stream (used where the image is not a plain file).
  explicit IsoReader(std::unique_ptr<std::istream> image);

  IsoReader(const IsoReader&) = delete;
  IsoReader& operator=(const IsoReader&) = delete;

  std::uint64_t Size() const { return size_; }

  std::uint8_t operator[](std::uint64_t offset) const;
  void ReadInto(std::uint64_t offset, void* destination, std::uint64_t count) const;
  std::vector<std::byte> Read(std::uint64_t offset, std::uint64_t count) const;
  // As Read, telling `progress` after each chunk (an asset large enough to take a while).
  std::vector<std::byte> Read(std::uint64_t offset, std::uint64_t count, ProgressReporter& progress) const;
  // As Read, into a buffer the caller keeps: a loop that reads one large asset after another
  // reuses memory it already touched instead of faulting in a fresh allocation each time.
  void Read(std::uint64_t offset, std::uint64_t count, std::vector<std::byte>& bytes, ProgressReporter& progress) const;
  void CopyTo(std::ostream& file, std::uint64_t offset, std::uint64_t count, ProgressReporter& progress) const;

  // Little-endian values assembled from single bytes.
  std::uint16_t U16At(std::uint64_t offset) const;
  std::uint32_t U32At(std::uint64_t offset) const;

  // The number of reads issued to the image file so far.
  std::uint64_t FileReads() const { return fileReads_; }

 private:
  void CheckRange(std::uint64_t offset, std::uint64_t count) const;
  void ReadChunks(std::uint64_t offset, std::uint64_t count, std::vector<std::byte>& bytes,
                  ProgressReporter* progress) const;

  std::unique_ptr<std::istream> input_;
  std::uint64_t size_ = 0;
  mutable std::vector<std::uint8_t> cache_;
  mutable std::uint64_t cacheStart_ = 0;
  mutable std::uint64_t cacheLength_ = 0;
  mutable std::uint64_t fileReads_ = 0;
};

// The bytes the image's primary volume descriptor declares (its volume space size in logical
// blocks, times the block size), or 0 when the image holds no such descriptor. An image with
// fewer bytes than this was cut short.
std::uint64_t DeclaredVolumeBytes(const IsoReader& reader);

// The files of the root directory in directory order; subdirectories are left out.
std::vector<IsoFile> RootFiles(const IsoReader& reader);

}  // namespace lumo::pal
