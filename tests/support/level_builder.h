#pragma once
// Writes level files for tests, field by field, in the level format's own terms. Later sections
// (name tables, option lists, shaders, objects, textures) are added as methods that read like
// the section they write.

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::test {

// Masks of a stream descriptor's split words.
struct DescriptorMasks {
  std::uint32_t sector = 0x5A17C3E1, size = 0x0BADF00D, identity = 0x13579BDF;
  std::uint32_t word3 = 0x11111111, word4 = 0x22222222;
};

class LevelBuilder {
 public:
  // ---- scalars (little-endian) -----------------------------------------------------------
  LevelBuilder& u8(std::uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  LevelBuilder& u16(std::uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  LevelBuilder& s16(std::int16_t v) { return u16(static_cast<std::uint16_t>(v)); }
  LevelBuilder& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  LevelBuilder& s32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  LevelBuilder& f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
  LevelBuilder& vec3(float x, float y, float z) { return f32(x).f32(y).f32(z); }
  LevelBuilder& raw(std::span<const std::uint8_t> data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }
  LevelBuilder& raw(std::initializer_list<std::uint8_t> data) { return raw(std::span(data.begin(), data.size())); }
  LevelBuilder& zeros(std::size_t count) {
    bytes_.resize(bytes_.size() + count, 0);
    return *this;
  }
  LevelBuilder& padTo(std::size_t alignment) {
    while (bytes_.size() % alignment != 0) bytes_.push_back(0);
    return *this;
  }

  // ---- strings ---------------------------------------------------------------------------
  // u16 byte count, then the bytes.
  LevelBuilder& narrowStringSw(std::string_view text) {
    u16(static_cast<std::uint16_t>(text.size()));
    return raw(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  // u16 count of code units, then the UTF-16LE units.
  LevelBuilder& utf16StringSw(std::u16string_view text) {
    u16(static_cast<std::uint16_t>(text.size()));
    for (char16_t unit : text) u16(unit);
    return *this;
  }
  // A 32-byte zero-padded name field.
  LevelBuilder& fixedString32(std::string_view text) {
    const std::size_t start = bytes_.size();
    raw(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    bytes_.resize(start + 32, 0);
    return *this;
  }

  // ---- stream descriptors ----------------------------------------------------------------
  // Eight words; each value is split over two words by exclusive or with a mask:
  // sector = w0 ^ w5, size = w1 ^ w7, identity = w2 ^ w6; w3 and w4 carry nothing.
  LevelBuilder& streamDescriptor(std::uint32_t sector, std::uint32_t size, std::uint32_t identity,
                                 const DescriptorMasks& masks = {}) {
    return u32(sector ^ masks.sector)
        .u32(size ^ masks.size)
        .u32(identity ^ masks.identity)
        .u32(masks.word3)
        .u32(masks.word4)
        .u32(masks.sector)
        .u32(masks.identity)
        .u32(masks.size);
  }
  LevelBuilder& emptyDescriptor() { return zeros(32); }

  // ---- whole-file pieces -----------------------------------------------------------------
  // The console header: two words the converter does not interpret.
  LevelBuilder& header(std::uint32_t word0 = 0x58524220, std::uint32_t word1 = 0x10) { return u32(word0).u32(word1); }

  std::size_t offset() const { return bytes_.size(); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  void writeTo(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
    if (!out.flush()) throw std::runtime_error("could not write test level " + path.string());
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace lumo::test
