#pragma once
// Decoding of the console's palette textures into true-colour pictures.
//
// A level's CLUTs (palettes of 32-bit red, green, blue, alpha entries, alpha 128 = opaque) and
// its 4-bit or 8-bit index bitmaps lie in one texture data block that runs from a 16-byte
// boundary after the objects to the end of the file; the records of the shader section locate
// them relative to the block's first byte.

#include <array>
#include <cstdint>
#include <vector>

#include "brx/binary_input_stream.h"
#include "brx/shaders.h"

namespace lumo {

// width x height pixels, 4 bytes each (red, green, blue, alpha), rows without padding.
struct RgbaPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// The texture data block of one level, entered at the stream's current offset.
class TextureSource {
 public:
  explicit TextureSource(CBinaryInputStream& stream);

  std::uint64_t BlockStart() const { return blockStart_; }
  std::uint64_t BytesAvailable() const { return available_; }

  // `size` bytes at `offset` inside the block. Leaves the stream where the read ended.
  std::vector<std::uint8_t> ReadSourceBlock(std::uint32_t offset, std::uint64_t size);

  // Resolves every pixel of the bitmap through the CLUT; `flip` stores the rows bottom up.
  RgbaPicture DecodeIndexedImage(const SourceBitmap& bitmap, const SourceClut& clut, bool flip);
  // The same into `picture`, reusing its storage: a pass over hundreds of large textures then
  // allocates (and faults in) one picture buffer instead of one per image.
  void DecodeIndexedImage(const SourceBitmap& bitmap, const SourceClut& clut, bool flip, RgbaPicture& picture);

 private:
  CBinaryInputStream& stream_;
  std::uint64_t blockStart_;
  std::uint64_t available_;
  // 8-bit indices are stored with bits 3 and 4 exchanged.
  std::array<std::uint8_t, 256> swizzle_;
};

}  // namespace lumo
