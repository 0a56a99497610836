#pragma once
// Disc images held in memory for the reader's unit tests: plain bytes, a pattern image of any
// size that needs no storage, images whose file system fails, and a small ELF writer for the
// executable mapping.

#include <cstdint>
#include <cstring>
#include <functional>
#include <istream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace lumo::test {

// The byte a pattern image holds at an offset: varies within and across 64 KiB blocks.
inline std::uint8_t PatternByte(std::uint64_t offset) {
  return static_cast<std::uint8_t>(offset * 31 + (offset >> 16) * 7 + 3);
}

// A read-only image of `size` pattern bytes. `onRead` runs before every read of the image
// file with the number of bytes asked for; reads fail once `failAfter` bytes have been read.
class PatternImage : public std::streambuf {
 public:
  explicit PatternImage(std::uint64_t size) : size_(size) {}
  std::function<void(std::streamsize)> onRead;
  std::uint64_t failAfter = UINT64_MAX;
  bool sizeUnknown = false;

 protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    if (sizeUnknown) return pos_type(off_type(-1));
    const std::int64_t base = dir == std::ios_base::beg   ? 0
                              : dir == std::ios_base::end ? static_cast<std::int64_t>(size_)
                                                          : static_cast<std::int64_t>(position_);
    position_ = static_cast<std::uint64_t>(base + offset);
    return pos_type(off_type(position_));
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode mode) override {
    return seekoff(off_type(position), std::ios_base::beg, mode);
  }
  std::streamsize xsgetn(char* out, std::streamsize count) override {
    if (onRead) onRead(count);
    std::streamsize done = 0;
    for (; done < count && position_ < size_ && read_ < failAfter; ++done, ++read_)
      out[done] = static_cast<char>(PatternByte(position_++));
    return done;
  }
  int_type underflow() override { return traits_type::eof(); }

 private:
  std::uint64_t size_;
  std::uint64_t position_ = 0;
  std::uint64_t read_ = 0;
};

// An istream that owns its stream buffer.
template <class Buffer>
class OwningStream : public std::istream {
 public:
  explicit OwningStream(std::unique_ptr<Buffer> buffer) : std::istream(buffer.get()), buffer_(std::move(buffer)) {}
  Buffer& buffer() { return *buffer_; }

 private:
  std::unique_ptr<Buffer> buffer_;
};

// Hands a pattern image to a reader and keeps access to its buffer for the test.
inline std::unique_ptr<std::istream> OpenPattern(std::uint64_t size, PatternImage** buffer = nullptr) {
  auto stream = std::make_unique<OwningStream<PatternImage>>(std::make_unique<PatternImage>(size));
  if (buffer != nullptr) *buffer = &stream->buffer();
  return stream;
}

inline std::unique_ptr<std::istream> OpenBytes(const std::vector<std::uint8_t>& bytes) {
  return std::make_unique<std::istringstream>(std::string(bytes.begin(), bytes.end()), std::ios::binary);
}

inline void PutU16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
  if (bytes.size() < at + 2) bytes.resize(at + 2);
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
inline void PutU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  if (bytes.size() < at + 4) bytes.resize(at + 4);
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A 32-bit little-endian MIPS executable: the ELF header, the program headers right after it,
// then whatever the test appends.
struct ElfSegment {
  std::uint32_t type = 1;  // loadable
  std::uint32_t offset = 0;
  std::uint32_t address = 0;
  std::uint32_t fileSize = 0;
};

inline std::vector<std::uint8_t> MakeElf(const std::vector<ElfSegment>& segments, std::uint32_t size,
                                         std::uint16_t entrySize = 32) {
  std::vector<std::uint8_t> elf(size, 0);
  const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  std::memcpy(elf.data(), ident, sizeof ident);
  PutU16(elf, 16, 2);   // executable
  PutU16(elf, 18, 8);   // MIPS
  PutU32(elf, 28, 52);  // program headers
  PutU16(elf, 42, entrySize);
  PutU16(elf, 44, static_cast<std::uint16_t>(segments.size()));
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::size_t header = 52 + i * entrySize;
    PutU32(elf, header, segments[i].type);
    PutU32(elf, header + 4, segments[i].offset);
    PutU32(elf, header + 8, segments[i].address);
    PutU32(elf, header + 16, segments[i].fileSize);
    PutU32(elf, header + 20, segments[i].fileSize);  // memory size
  }
  elf.resize(size);
  return elf;
}

// An image whose sector `sector` starts the given executable; the image ends with it unless
// `tail` bytes follow.
inline std::vector<std::uint8_t> ImageWithExecutable(const std::vector<std::uint8_t>& elf, std::uint32_t sector,
                                                     std::size_t tail = 0) {
  const std::size_t start = std::size_t{sector} * 2048;
  std::vector<std::uint8_t> image(start + elf.size() + tail, 0);
  for (std::size_t i = 0; i < elf.size(); ++i) image[start + i] = elf[i];
  return image;
}

}  // namespace lumo::test
