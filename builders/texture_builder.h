/*
 * TextureData appends palettes and pixel indices to one growing buffer and returns records holding
 * their offsets in it. A test collects those records in a ShaderSection, next to shaders and fonts
 * that refer to them by position. The section then serialises itself through one private routine
 * that emits either the console or the PC form. It never writes the texture bytes: the caller
 * appends them separately, so record offsets count from the start of that block.
 */
#pragma once
// Writes shader sections and texture data blocks for tests, in the level format's own terms,
// and the PC forms that the converter is expected to write in their place.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "builders/level_builder.h"

namespace lumo::test {

using Rgba = std::array<std::uint8_t, 4>;  // red, green, blue, console alpha (128 = opaque)

struct ClutRecord {
  std::uint32_t clutWord = 0;
  std::uint16_t colorCount = 0;
  std::uint16_t colorMultiplier = 1;
  std::uint32_t dataOffset = 0;
};

struct BitmapRecord {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint32_t auxWord = 0;
  std::uint32_t dataSize = 0;
  std::uint32_t dataOffset = 0;
  std::int8_t auxByte0 = 0;
  std::int8_t auxByte1 = 0;
  std::uint16_t auxHalf = 0;
};

// The two lists hold positions in the section's bitmap and CLUT tables, and nothing checks them
// against those tables. In the console form each list's length is written as one byte, so a list
// must stay within 255 entries.
struct TextureRef {
  std::int16_t param = 0;
  std::int16_t flags = 0;
  std::vector<std::uint16_t> bitmaps;
  std::vector<std::uint16_t> cluts;
};

struct Shader {
  std::uint8_t kind = 1;
  std::array<std::uint8_t, 8> colors{};
  // With 0 or 0xFFFF no animation block is written; any other value adds one after this field.
  std::uint16_t animationType = 0;
  std::vector<TextureRef> textures;
};

struct Font {
  std::uint16_t bitmap = 0;
  std::int16_t clut = 0;
  std::uint32_t glyphCount = 0;
};

// One row of the PC image table.
struct PcImageRow {
  std::uint32_t width, height, auxWord, mipCount, dataSize, dataOffset, flags, format;
};

// The three image indices of one PC texture frame.
using PcFrame = std::array<std::uint32_t, 3>;
inline constexpr std::uint32_t kNone = 0xFFFFFFFF;

struct ShaderSection {
  std::vector<ClutRecord> cluts;
  std::vector<BitmapRecord> bitmaps;
  std::vector<Shader> shaders;
  std::vector<Font> fonts;

  // The console form.
  void writeTo(LevelBuilder& out) const { write(out, nullptr, nullptr, nullptr); }

  // The PC form: the image table in place of the CLUT and bitmap tables, colours as floats,
  // each texture reference as its frames of image indices, each font's indices as one image.
  void writePcTo(LevelBuilder& out, const std::vector<PcImageRow>& table,
                 const std::vector<std::vector<PcFrame>>& textureFrames, const std::vector<std::uint32_t>& fontImages) const {
    // textureFrames needs an entry for each texture reference, counted through all shaders in
    // order, and fontImages one for each font, since both are indexed without a bounds check.
    write(out, &table, &textureFrames, &fontImages);
  }

 private:
  void write(LevelBuilder& out, const std::vector<PcImageRow>* table,
             const std::vector<std::vector<PcFrame>>* textureFrames, const std::vector<std::uint32_t>* fontImages) const {
    // The table pointer alone selects the form; the other two pointers are only followed when it
    // is set.
    const bool pc = table != nullptr;
    if (pc) {
      out.u32(static_cast<std::uint32_t>(table->size()));
      for (const PcImageRow& r : *table)
        out.u32(r.width).u32(r.height).u32(r.auxWord).u32(r.mipCount).u32(r.dataSize).u32(r.dataOffset).u32(r.flags).u32(
            r.format);
    } else {
      out.u16(static_cast<std::uint16_t>(cluts.size()));
      for (const ClutRecord& c : cluts) out.u32(c.clutWord).u16(c.colorCount).u16(c.colorMultiplier).u32(c.dataOffset);
      out.u16(static_cast<std::uint16_t>(bitmaps.size()));
      // The auxiliary bytes and half-word go out before the size and offset, unlike their order in
      // the struct.
      for (const BitmapRecord& b : bitmaps)
        out.u16(b.width)
            .u16(b.height)
            .u32(b.auxWord)
            .u8(static_cast<std::uint8_t>(b.auxByte0))
            .u8(static_cast<std::uint8_t>(b.auxByte1))
            .u16(b.auxHalf)
            .u32(b.dataSize)
            .u32(b.dataOffset);
    }
    out.u16(static_cast<std::uint16_t>(shaders.size())).u16(0x7777);
    // Runs on across shaders without a reset: if the first shader has one texture, the second
    // shader's textures start at frame entry 1.
    std::size_t textureNumber = 0;
    for (const Shader& s : shaders) {
      // Constants here and below have no field in Shader; both forms carry them unchanged.
      out.u8(s.kind).u8(0x5C).s16(-3);
      // A colour byte of 255 becomes 1.0f in the PC form, and 128 about 0.502.
      for (std::uint8_t c : s.colors) pc ? out.f32(static_cast<float>(c) / 255.0f) : out.u8(c);
      out.u32(0xA1A2A3A4).u16(0xB1B2).u8(0xC1);
      out.u8(static_cast<std::uint8_t>(s.textures.size())).u16(s.animationType);
      if (s.animationType != 0 && s.animationType != 0xFFFF) {
        out.s16(-2).u16(0xD1D2);
        for (int i = 0; i < 24; ++i) out.u8(static_cast<std::uint8_t>(0xE0 + i));
      }
      for (const TextureRef& t : s.textures) {
        out.s16(t.param).s16(t.flags);
        if (pc) {
          const std::vector<PcFrame>& frames = (*textureFrames)[textureNumber++];
          out.u16(static_cast<std::uint16_t>(frames.size()));
          for (const PcFrame& f : frames) out.u32(f[0]).u32(f[1]).u32(f[2]);
        } else {
          // Both counts precede both lists: bitmaps {1, 1} with cluts {1, 0} give 2, 2, then 1, 1,
          // then 1, 0.
          out.u8(static_cast<std::uint8_t>(t.bitmaps.size())).u8(static_cast<std::uint8_t>(t.cluts.size()));
          for (std::uint16_t b : t.bitmaps) out.u16(b);
          for (std::uint16_t c : t.cluts) out.u16(c);
        }
      }
    }
    out.u16(static_cast<std::uint16_t>(fonts.size()));
    for (std::size_t i = 0; i < fonts.size(); ++i) {
      const Font& f = fonts[i];
      // The PC form puts one 32-bit image index where the console form has two 16-bit ones.
      pc ? out.u32((*fontImages)[i]) : out.u16(f.bitmap).s16(f.clut);
      out.u8(1).u8(2).u8(3).u8(4).f32(12.5f).u32(f.glyphCount);
      // Every glyph gets a distinct pair, its number and the complement: glyph 2 writes 2 and
      // 0xFFFFFFFD.
      for (std::uint32_t g = 0; g < f.glyphCount; ++g) out.u32(g).u32(~g);
    }
  }
};

// Lays out the palettes and index data of a texture data block and gives the records that
// point at them.
class TextureData {
 public:
  ClutRecord clut(std::span<const Rgba> entries, std::uint16_t colorCount, std::uint16_t colorMultiplier = 1) {
    // The offset is taken before the entries are appended, so it points at their first byte. After
    // one four-colour palette the next record starts at 16. colorCount is stored as given,
    // whatever the number of entries.
    ClutRecord record{0x11223344, colorCount, colorMultiplier, offset()};
    for (const Rgba& e : entries) bytes_.insert(bytes_.end(), e.begin(), e.end());
    return record;
  }
  ClutRecord clut(std::initializer_list<Rgba> entries, std::uint16_t colorCount, std::uint16_t colorMultiplier = 1) {
    return clut(std::span(entries.begin(), entries.size()), colorCount, colorMultiplier);
  }
  BitmapRecord bitmap(std::uint16_t width, std::uint16_t height, std::span<const std::uint8_t> indices,
                      std::uint32_t auxWord = 0) {
    // The size comes from the index bytes, not from width and height: an 8 x 8 bitmap given 32
    // bytes, two pixels each, records 32.
    BitmapRecord record{width, height, auxWord, static_cast<std::uint32_t>(indices.size()), offset()};
    bytes_.insert(bytes_.end(), indices.begin(), indices.end());
    return record;
  }
  BitmapRecord bitmap(std::uint16_t width, std::uint16_t height, std::initializer_list<std::uint8_t> indices,
                      std::uint32_t auxWord = 0) {
    return bitmap(width, height, std::span(indices.begin(), indices.size()), auxWord);
  }
  std::uint32_t offset() const { return static_cast<std::uint32_t>(bytes_.size()); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace lumo::test
