#pragma once
// Bounds-checked little-endian reader over a whole level file (or a byte span the caller owns).
// Every read either succeeds completely or throws before the offset moves, so a walker stops
// at the first inconsistency with a message that names the offset.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace lumo {

struct Vec2 {
  float x = 0, y = 0;
};
struct Vec3 {
  float x = 0, y = 0, z = 0;
};
struct Vec4 {
  float x = 0, y = 0, z = 0, w = 0;
};

// How ReadStringSw decides between single-byte and UTF-16 text.
enum class StringEncoding : std::uint32_t {
  Narrow = 0,  // single-byte text
  Utf16 = 1,   // UTF-16LE, returned as UTF-8
  Detect = 2,  // per string, by LooksLikeUtf16
};

class CBinaryInputStream {
 public:
  // Reads the whole file into memory.
  CBinaryInputStream(const std::filesystem::path& path, StringEncoding encoding);
  // Reads bytes the caller keeps alive and unchanged for the stream's life; no copy.
  CBinaryInputStream(std::span<const std::uint8_t> bytes, StringEncoding encoding);

  CBinaryInputStream(const CBinaryInputStream&) = delete;
  CBinaryInputStream& operator=(const CBinaryInputStream&) = delete;

  std::uint64_t GetOffset() const { return offset_; }
  std::uint64_t Size() const { return data_.size(); }
  std::uint64_t Remaining() const { return data_.size() - offset_; }
  std::span<const std::uint8_t> Data() const { return data_; }
  // The bytes a stream read from its file, moved out to outlive it: Data() keeps showing the
  // same buffer. Empty for a stream over the caller's bytes.
  std::vector<std::uint8_t> TakeBuffer() { return std::move(buffer_); }

  void Skip(std::uint64_t count);
  void Align(std::uint64_t alignment);  // counted from the start of the data
  void Seek(std::uint64_t position);    // position may equal the size
  void ReadBytes(void* destination, std::uint64_t count);

  std::uint8_t U8Read();
  std::int8_t S8Read();
  std::uint16_t U16Read();
  std::int16_t S16Read();
  std::uint32_t U32Read();
  std::int32_t S32Read();
  float F32Read();

  Vec2 ReadVector2();
  Vec3 ReadVector();
  Vec4 ReadVector4();
  void ReadMatrix3();  // nine floats, consumed and discarded
  void ReadMatrix4();  // twelve floats (an affine 4x3 matrix), consumed and discarded

  std::string ReadNarrowString(std::uint64_t count);  // exactly count bytes, zeros kept
  std::string ReadUtf16String(std::uint64_t units);   // UTF-16LE to UTF-8
  bool LooksLikeUtf16(std::uint64_t units);           // consumes nothing
  std::string ReadStringSw();                         // u16 count, text in `encoding`
  std::string ReadUtf16StringSw();                    // u16 count, UTF-16LE text
  std::string ReadFixedString32();                    // 32 bytes, text up to the first zero

  // Public and mutable: the level walk switches it while it runs.
  StringEncoding encoding;

 private:
  std::uint16_t PeekU16(std::uint64_t at) const;

  std::vector<std::uint8_t> buffer_;
  std::span<const std::uint8_t> data_;
  std::uint64_t offset_ = 0;
};

}  // namespace lumo
