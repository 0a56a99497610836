#include "unpacker/iso_reader.h"

#include <algorithm>
#include <fstream>

#include "common/endian.h"
#include "common/message.h"

namespace lumo::pal {

namespace {

// The primary volume descriptor sits in logical block 16; an image must hold at least the 16
// system blocks and that descriptor.
constexpr std::uint64_t kDescriptorOffset = 16 * kIsoBlockSize;
constexpr std::uint64_t kSmallestImage = 17 * kIsoBlockSize;
// Inside the descriptor: the logical block size and the root directory record.
constexpr std::uint64_t kVolumeSpaceSizeField = kDescriptorOffset + 80;
constexpr std::uint64_t kLogicalBlockSizeField = kDescriptorOffset + 128;
// The root directory's record sits at 156 inside the descriptor; 2 and 10 are the same extent and
// length offsets that RootFiles uses in ordinary records.
constexpr std::uint64_t kRootExtentField = kDescriptorOffset + 156 + 2;
constexpr std::uint64_t kRootLengthField = kDescriptorOffset + 156 + 10;
constexpr std::uint64_t kLargestRootDirectory = 1048576;

// A directory record: length, extent at 2, data length at 10, flags at 25, identifier length
// at 32, identifier from 33. The fields before the identifier take 33 bytes and the shortest
// record (one identifier byte) 34.
constexpr std::uint8_t kShortestRecord = 34;
constexpr std::uint8_t kRecordHeader = 33;
constexpr std::uint8_t kDirectoryFlag = 0x02;

std::unique_ptr<std::istream> OpenImage(const std::filesystem::path& image) {
  // A disc image is a file or a device holding one; anything else (a FIFO would block the
  // open, a character device never ends) is refused before it is opened.
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(image, error);
  if (!std::filesystem::is_regular_file(status) && !std::filesystem::is_block_file(status)) Fail("Could not open ISO");
  auto file = std::make_unique<std::ifstream>(image, std::ios::binary | std::ios::ate);
  if (!*file) Fail("Could not open ISO");
  return file;
}

}  // namespace

IsoReader::IsoReader(const std::filesystem::path& image) : IsoReader(OpenImage(image)) {}

IsoReader::IsoReader(std::unique_ptr<std::istream> image) : input_(std::move(image)), cache_(kIsoCacheBlockSize, 0) {
  if (!input_ || !*input_) Fail("Could not open ISO");
  input_->seekg(0, std::ios::end);
  const std::streamoff end = input_->tellg();
  if (end < 0) Fail("Could not determine ISO size");
  size_ = static_cast<std::uint64_t>(end);
}

std::uint8_t IsoReader::operator[](std::uint64_t offset) const {
  if (offset >= size_) Fail("Unexpected end of ISO");
  // The first test keeps the subtraction in the second from wrapping. A cache length of 0, as at
  // the start, forces a load.
  if (offset < cacheStart_ || offset - cacheStart_ >= cacheLength_) {
    // For offset 70000 in a 100000-byte image, the block starts at 65536, holds 34464 bytes, and
    // the answer is cache_[4464].
    const std::uint64_t start = offset - offset % kIsoCacheBlockSize;
    const std::uint64_t length = std::min(kIsoCacheBlockSize, size_ - start);
    cacheLength_ = 0;  // nothing valid while the block loads, should the read fail
    ReadInto(start, cache_.data(), length);
    cacheStart_ = start;
    cacheLength_ = length;
  }
  return cache_[offset - cacheStart_];
}

std::uint16_t IsoReader::U16At(std::uint64_t offset) const {
  const std::uint8_t bytes[2] = {(*this)[offset], (*this)[offset + 1]};
  return LoadLe16(bytes);
}

// Each byte is looked up by itself, so a value may straddle two cache blocks: U32At(65534) takes
// two bytes from each.
std::uint32_t IsoReader::U32At(std::uint64_t offset) const {
  const std::uint8_t bytes[4] = {(*this)[offset], (*this)[offset + 1], (*this)[offset + 2], (*this)[offset + 3]};
  return LoadLe32(bytes);
}

void IsoReader::CheckRange(std::uint64_t offset, std::uint64_t count) const {
  // Avoids `offset + count`, which could wrap. An offset equal to the size passes with a count of
  // 0.
  if (offset > size_ || count > size_ - offset) Fail("The ISO is incomplete or damaged");
}

void IsoReader::ReadInto(std::uint64_t offset, void* destination, std::uint64_t count) const {
  CheckRange(offset, count);
  // Error flags left by an earlier failed read would make this seek and read fail too.
  input_->clear();
  input_->seekg(static_cast<std::streamoff>(offset), std::ios::beg);
  input_->read(static_cast<char*>(destination), static_cast<std::streamsize>(count));
  ++fileReads_;
  // A short read sets the fail flag, so a partly filled buffer is not accepted.
  if (input_->fail() || input_->bad()) Fail("Could not read ISO");
}

std::vector<std::byte> IsoReader::Read(std::uint64_t offset, std::uint64_t count) const {
  std::vector<std::byte> bytes;
  ReadChunks(offset, count, bytes, nullptr);
  return bytes;
}

std::vector<std::byte> IsoReader::Read(std::uint64_t offset, std::uint64_t count, ProgressReporter& progress) const {
  std::vector<std::byte> bytes;
  ReadChunks(offset, count, bytes, &progress);
  return bytes;
}

void IsoReader::Read(std::uint64_t offset, std::uint64_t count, std::vector<std::byte>& bytes,
                     ProgressReporter& progress) const {
  ReadChunks(offset, count, bytes, &progress);
}

void IsoReader::ReadChunks(std::uint64_t offset, std::uint64_t count, std::vector<std::byte>& bytes,
                           ProgressReporter* progress) const {
  CheckRange(offset, count);
  if (count > kIsoLargestRead) Fail("ISO asset is too large");
  // A larger buffer is allocated only after the old one is freed, so the two are never held at
  // once, and the old bytes are not copied.
  if (count > bytes.capacity()) bytes = std::vector<std::byte>();
  bytes.resize(count);
  for (std::uint64_t done = 0; done < count;) {
    const std::uint64_t chunk = std::min(kIsoTransferChunk, count - done);
    ReadInto(offset + done, bytes.data() + done, chunk);
    done += chunk;
    if (progress != nullptr) progress->Throttled();
  }
}

void IsoReader::CopyTo(std::ostream& file, std::uint64_t offset, std::uint64_t count,
                       ProgressReporter& progress) const {
  CheckRange(offset, count);
  std::vector<char> buffer(kIsoTransferChunk);
  for (std::uint64_t done = 0; done < count;) {
    const std::uint64_t chunk = std::min(kIsoTransferChunk, count - done);
    ReadInto(offset + done, buffer.data(), chunk);
    file.write(buffer.data(), static_cast<std::streamsize>(chunk));
    if (file.fail() || file.bad()) Fail("Could not write extracted file");
    done += chunk;
    progress.Throttled();
  }
}

namespace {

// Type 1, "CD001", version 1 and 2048-byte logical blocks at block 16.
bool HasPrimaryDescriptor(const IsoReader& reader) {
  static constexpr std::uint8_t kStandardIdentifier[] = {'C', 'D', '0', '0', '1'};
  // The size test comes first: on a shorter image the byte reads would fail instead of letting
  // this return false.
  bool descriptor = reader.Size() >= kSmallestImage && reader[kDescriptorOffset] == 1 &&
                    reader[kDescriptorOffset + 6] == 1 && reader.U16At(kLogicalBlockSizeField) == kIsoBlockSize;
  for (std::uint64_t i = 0; descriptor && i < sizeof kStandardIdentifier; ++i)
    descriptor = reader[kDescriptorOffset + 1 + i] == kStandardIdentifier[i];
  return descriptor;
}

}  // namespace

std::uint64_t DeclaredVolumeBytes(const IsoReader& reader) {
  if (!HasPrimaryDescriptor(reader)) return 0;
  // Widened before multiplying, since 3000000 blocks already make 6144000000 bytes, more than 32
  // bits hold.
  return std::uint64_t{reader.U32At(kVolumeSpaceSizeField)} * kIsoBlockSize;
}

std::vector<IsoFile> RootFiles(const IsoReader& reader) {
  if (!HasPrimaryDescriptor(reader)) Fail("Not an ISO9660 image");

  const std::uint64_t extent = reader.U32At(kRootExtentField);
  const std::uint64_t length = reader.U32At(kRootLengthField);
  std::uint64_t pos = extent * kIsoBlockSize;
  if (length < kShortestRecord || length > kLargestRootDirectory || pos > reader.Size() || length > reader.Size() - pos)
    Fail("Invalid ISO root directory");

  std::vector<IsoFile> files;
  const std::uint64_t end = pos + length;
  while (pos < end) {
    const std::uint8_t recordLength = reader[pos];
    if (recordLength == 0) {  // padding up to the next logical block
      // Position 34000 moves to 34816, the start of block 17. This may pass `end`, which simply
      // ends the loop.
      pos = (pos / kIsoBlockSize + 1) * kIsoBlockSize;
      continue;
    }
    // The minimum of 34 bytes also makes sure that `pos` advances and that at least one byte is
    // left for the name in the next check.
    if (recordLength < kShortestRecord || recordLength > end - pos) Fail("Invalid ISO directory record");
    const std::uint8_t nameLength = reader[pos + 32];
    if (nameLength > recordLength - kRecordHeader) Fail("Invalid ISO filename");
    // The directory's entries for itself and its parent carry this flag too, so they are dropped
    // along with the subdirectories.
    if ((reader[pos + 25] & kDirectoryFlag) == 0) {
      IsoFile file;
      for (std::uint8_t i = 0; i < nameLength; ++i) {
        const char c = static_cast<char>(reader[pos + kRecordHeader + i]);
        // "README.TXT;1" is kept as "README.TXT", so names can be compared without their version.
        if (c == ';') break;
        file.name += c;
      }
      // Sector and size are taken as stored; code that reads the file has to check them against
      // the image, as IsMipsExecutable does.
      file.sector = reader.U32At(pos + 2);
      file.size = reader.U32At(pos + 10);
      files.push_back(std::move(file));
    }
    pos += recordLength;
  }
  return files;
}

}  // namespace lumo::pal
