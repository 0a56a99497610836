/*
 * Moves one offset through a byte span and decodes little-endian values from it. The span views
 * either the buffer filled from a file or bytes the caller owns, and the reads treat both alike.
 * Scalars and vectors go through ReadBytes, while strings check their length against Remaining and
 * decode in place. The offset never passes the end of the data, and the subtraction in Remaining
 * depends on that.
 */
#include "brx/binary_input_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>

#include "common/endian.h"
#include "common/message.h"
#include "common/text.h"

namespace lumo {

CBinaryInputStream::CBinaryInputStream(const std::filesystem::path& path, StringEncoding encoding)
    : encoding(encoding) {
  // Opening at the end makes tellg return the file size, so the read below must first seek back to
  // 0.
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) Fail("Could not open: ", PathToUtf8(path));
  const std::streamoff size = file.tellg();
  if (size < 0) Fail("Could not determine file size");
  buffer_.resize(static_cast<std::size_t>(size));
  if (size > 0) {
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(buffer_.data()), size)) Fail("Read failed");
  }
  // Taken only after the resize, which may move the storage the span points at. An empty file
  // gives an empty stream, not an error.
  data_ = buffer_;
}

CBinaryInputStream::CBinaryInputStream(std::span<const std::uint8_t> bytes, StringEncoding encoding)
    : encoding(encoding), data_(bytes) {}

void CBinaryInputStream::Skip(std::uint64_t count) {
  // Comparing with Remaining, not with offset_ + count, keeps a huge count from wrapping past the
  // check.
  if (count > Remaining()) Fail("Seek past EOF");
  offset_ += count;
}

void CBinaryInputStream::Align(std::uint64_t alignment) {
  if (alignment <= 1) return;
  // The outer modulo turns a full step into none: with alignment 8, offset 13 skips 3, and offset
  // 16 gives 8 % 8 = 0.
  Skip((alignment - offset_ % alignment) % alignment);
}

void CBinaryInputStream::Seek(std::uint64_t position) {
  if (position > data_.size()) Fail("Seek past EOF");
  offset_ = position;
}

void CBinaryInputStream::ReadBytes(void* destination, std::uint64_t count) {
  if (count > Remaining()) Fail("Unexpected EOF at ", PrefixedHex(offset_));
  // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
  if (count != 0) std::memcpy(destination, data_.data() + offset_, count);
  offset_ += count;
}

// Each field is copied out through ReadBytes, which checks the bounds, and then decoded.
std::uint8_t CBinaryInputStream::U8Read() {
  std::uint8_t byte;
  ReadBytes(&byte, 1);
  return byte;
}

std::uint16_t CBinaryInputStream::U16Read() {
  std::uint8_t bytes[2];
  ReadBytes(bytes, sizeof bytes);
  return LoadLe16(bytes);
}

std::uint32_t CBinaryInputStream::U32Read() {
  std::uint8_t bytes[4];
  ReadBytes(bytes, sizeof bytes);
  return LoadLe32(bytes);
}

std::int8_t CBinaryInputStream::S8Read() { return static_cast<std::int8_t>(U8Read()); }
std::int16_t CBinaryInputStream::S16Read() { return static_cast<std::int16_t>(U16Read()); }
std::int32_t CBinaryInputStream::S32Read() { return static_cast<std::int32_t>(U32Read()); }
float CBinaryInputStream::F32Read() { return std::bit_cast<float>(U32Read()); }

Vec2 CBinaryInputStream::ReadVector2() {
  Vec2 v;
  v.x = F32Read();
  v.y = F32Read();
  return v;
}

Vec3 CBinaryInputStream::ReadVector() {
  Vec3 v;
  v.x = F32Read();
  v.y = F32Read();
  v.z = F32Read();
  return v;
}

Vec4 CBinaryInputStream::ReadVector4() {
  Vec4 v;
  v.x = F32Read();
  v.y = F32Read();
  v.z = F32Read();
  v.w = F32Read();
  return v;
}

// Matrices are consumed float by float, so a matrix cut short stops after its last whole float.
void CBinaryInputStream::ReadMatrix3() {
  for (int i = 0; i < 9; ++i) F32Read();
}

void CBinaryInputStream::ReadMatrix4() {
  for (int i = 0; i < 12; ++i) F32Read();
}

std::string CBinaryInputStream::ReadNarrowString(std::uint64_t count) {
  if (count > Remaining()) Fail("Unexpected EOF at ", PrefixedHex(offset_));
  std::string text(reinterpret_cast<const char*>(data_.data() + offset_), count);
  offset_ += count;
  return text;
}

// Does no bounds check and leaves the offset alone; callers first make sure that both bytes at
// `at` exist.
std::uint16_t CBinaryInputStream::PeekU16(std::uint64_t at) const {
  return LoadLe16(data_.data() + at);
}

std::string CBinaryInputStream::ReadUtf16String(std::uint64_t units) {
  // Dividing Remaining avoids overflow in 2 * units, and the check comes before the vector is
  // sized from the count.
  if (units > Remaining() / 2) Fail("Unexpected EOF at ", PrefixedHex(offset_));
  std::vector<char16_t> text(units);
  for (std::uint64_t i = 0; i < units; ++i) text[i] = PeekU16(offset_ + 2 * i);
  offset_ += 2 * units;
  return Utf16ToUtf8(text);
}

bool CBinaryInputStream::LooksLikeUtf16(std::uint64_t units) {
  if (units == 0 || units > Remaining() / 2) return false;
  const std::uint64_t sampled = std::min<std::uint64_t>(units, 16);
  std::uint64_t latin = 0, hangul = 0, other = 0;
  for (std::uint64_t i = 0; i < sampled; ++i) {
    const std::uint16_t unit = PeekU16(offset_ + 2 * i);
    if (unit >= 0x20 && unit <= 0xFF) {
      ++latin;
    } else if (unit >= 0xAC00 && unit <= 0xD7A3) {
      ++hangul;
    } else if ((unit >= 0x3000 && unit <= 0x303F) || (unit >= 0xFF00 && unit <= 0xFFEF) || unit == 0x0A ||
               unit == 0x0D) {
      // neutral: CJK punctuation, full-width forms, line ends
    } else {
      ++other;
    }
  }
  // One Hangul syllable is enough if no unit falls outside the accepted ranges, so even a
  // single-unit string can pass here.
  if (hangul > 0 && other == 0) return true;
  // Otherwise three quarters of the sample must be Latin: 12 of 16 units, or 3 of 4. Neutral units
  // still count in the sample. Narrow text "ab" pairs into 0x6261, which counts as other.
  return units != 1 && 4 * latin >= 3 * sampled;
}

std::string CBinaryInputStream::ReadStringSw() {
  const std::uint16_t count = U16Read();
  // The count means UTF-16 units or single bytes depending on this choice: a count of 5 consumes
  // 10 bytes or 5.
  if (encoding == StringEncoding::Utf16 || (encoding == StringEncoding::Detect && LooksLikeUtf16(count)))
    return ReadUtf16String(count);
  return ReadNarrowString(count);
}

std::string CBinaryInputStream::ReadUtf16StringSw() { return ReadUtf16String(U16Read()); }

std::string CBinaryInputStream::ReadFixedString32() {
  char field[32];
  ReadBytes(field, sizeof field);
  // Without a zero, find returns the end and all 32 characters are kept.
  return std::string(field, std::find(field, field + sizeof field, '\0'));
}

}  // namespace lumo
