#include "brx/texture_decode.h"

#include <algorithm>

#include "brx/message.h"

namespace lumo {

namespace {

// The console stores 8-bit CLUTs in blocks of 32 entries whose second and third groups of 8
// are exchanged, which is the same as exchanging bits 3 and 4 of the index. 4-bit CLUTs are
// stored as they are.
std::array<std::uint8_t, 256> MakeClutSwizzle() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    const unsigned bit3 = (i >> 3) & 1;
    const unsigned bit4 = (i >> 4) & 1;
    table[i] = static_cast<std::uint8_t>((i & ~0x18u) | (bit3 << 4) | (bit4 << 3));
  }
  return table;
}

// Console alpha runs from 0 to 128 (opaque); the PC range is 0 to 255.
std::uint8_t RescaleAlpha(std::uint8_t alpha) { return static_cast<std::uint8_t>(std::min(255u, (alpha * 255u) >> 7)); }

constexpr std::uint32_t kLargestFourBitPalette = 16;

}  // namespace

TextureSource::TextureSource(CBinaryInputStream& stream)
    : stream_(stream), blockStart_(stream.GetOffset()), available_(stream.Remaining()), swizzle_(MakeClutSwizzle()) {}

std::vector<std::uint8_t> TextureSource::ReadSourceBlock(std::uint32_t offset, std::uint64_t size) {
  // The range is checked before the buffer is sized: a damaged record can claim gigabytes.
  if (offset > available_ || size > available_ - offset) Fail("Texture source block extends past EOF");
  std::vector<std::uint8_t> bytes(size);
  stream_.Seek(blockStart_ + offset);
  stream_.ReadBytes(bytes.data(), size);
  return bytes;
}

RgbaPicture TextureSource::DecodeIndexedImage(const SourceBitmap& bitmap, const SourceClut& clut, bool flip) {
  // The index data is read before the palette, so a bitmap past the end is reported first.
  const std::vector<std::uint8_t> indices = ReadSourceBlock(bitmap.dataOffset, bitmap.dataSize);
  const std::uint64_t paletteSize = std::uint64_t{clut.colorCount} * clut.colorMultiplier * 4;
  const std::vector<std::uint8_t> palette = ReadSourceBlock(clut.dataOffset, paletteSize);

  // The index data must cover every pixel before the picture is allocated: a damaged record
  // of 65535 x 65535 pixels would otherwise ask for 17 GB.
  const std::uint64_t pixelCount = std::uint64_t{bitmap.width} * bitmap.height;
  const bool fourBit = clut.colorCount <= kLargestFourBitPalette;
  if (fourBit) {
    if (indices.size() < (pixelCount + 1) / 2) Fail("Truncated 4-bit texture");
  } else {
    if (indices.size() < pixelCount) Fail("Truncated 8-bit texture");
  }

  RgbaPicture picture;
  picture.width = bitmap.width;
  picture.height = bitmap.height;
  picture.pixels.assign(pixelCount * 4, 0);
  std::uint8_t* out = picture.pixels.data();
  for (std::uint64_t i = 0; i < pixelCount; ++i, out += 4) {
    std::uint64_t index;
    if (fourBit) {
      const std::uint8_t pair = indices[i / 2];
      index = (i % 2 == 0) ? (pair & 0x0F) : (pair >> 4);
    } else {
      index = swizzle_[indices[i]];
    }
    if (index * 4 + 3 >= palette.size()) Fail("Texture palette index is out of range");
    const std::uint8_t* entry = palette.data() + index * 4;
    out[0] = entry[0];
    out[1] = entry[1];
    out[2] = entry[2];
    out[3] = RescaleAlpha(entry[3]);
  }

  if (flip && picture.height >= 2) {
    const std::size_t rowBytes = std::size_t{picture.width} * 4;
    for (std::uint32_t r = 0; r < picture.height / 2; ++r) {
      std::uint8_t* top = picture.pixels.data() + r * rowBytes;
      std::uint8_t* bottom = picture.pixels.data() + (picture.height - 1 - r) * rowBytes;
      std::swap_ranges(top, top + rowBytes, bottom);
    }
  }
  return picture;
}

}  // namespace lumo
