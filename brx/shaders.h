#pragma once
// Records of the shader section: the CLUT (palette) and bitmap tables that locate the console
// texture data, and the texture and font references that the texture pass at the end of the
// world turns into PC images.

#include <array>
#include <cstdint>
#include <vector>

namespace lumo {

// One palette. A CLUT index is a position in the CLUT table.
struct SourceClut {
  std::uint32_t clutWord = 0;         // not used by the conversion
  std::uint16_t colorCount = 0;       // 16 or fewer: the bitmaps it colours hold 4-bit indices
  std::uint16_t colorMultiplier = 0;  // the palette holds colorCount * colorMultiplier entries
  std::uint32_t dataOffset = 0;       // inside the texture data block
};

// One palette-indexed picture. A bitmap index is a position in the bitmap table. The file
// stores the fields in another order (see LoadShadersFromBrx).
struct SourceBitmap {
  std::uint32_t width = 0;   // a u16 in the file
  std::uint32_t height = 0;  // a u16 in the file
  std::uint32_t auxWord = 0; // carried into the PC image record
  std::uint32_t dataSize = 0;
  std::uint32_t dataOffset = 0;  // inside the texture data block
  std::int8_t auxByte0 = 0;
  std::int8_t auxByte1 = 0;
  std::uint16_t auxHalf = 0;
};

// One texture reference of a shader, waiting for the texture pass.
struct PendingTexture {
  std::uint64_t start = 0;  // file offset of the record
  std::uint64_t end = 0;    // one past the record
  std::int16_t param = 0;
  std::int16_t flags = 0;
  std::uint8_t shaderKind = 0;  // the owning shader's SHDK
  std::vector<std::uint16_t> bitmapIndices;  // one per frame
  std::vector<std::uint16_t> clutIndices;    // one per frame, three per frame for SHDK 0
};

// One font's texture reference, waiting for the texture pass.
struct PendingFont {
  std::uint64_t offset = 0;  // file offset of the bitmap index; the PC image index goes here
  std::uint16_t bitmapIndex = 0;
  std::int16_t clutIndex = 0;
};

// Red, green, blue, alpha of one shader, as floats.
using ShaderColor = std::array<float, 4>;

}  // namespace lumo
