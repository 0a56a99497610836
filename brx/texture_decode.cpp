#include "brx/texture_decode.h"

#include <algorithm>
#include <cstring>

#include "common/message.h"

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
  RgbaPicture picture;
  DecodeIndexedImage(bitmap, clut, flip, picture);
  return picture;
}

void TextureSource::DecodeIndexedImage(const SourceBitmap& bitmap, const SourceClut& clut, bool flip,
                                       RgbaPicture& picture) {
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

  // Every pixel is written below (or the decode fails), so reused storage is not cleared.
  picture.width = bitmap.width;
  picture.height = bitmap.height;
  picture.pixels.resize(pixelCount * 4);
  // Every value an index can take (a nibble, or a byte that goes through the swizzle) is
  // resolved once per picture into its PC colour, or marked as pointing past the palette.
  const std::uint64_t entries = palette.size() / 4;
  std::array<std::array<std::uint8_t, 4>, 256> colours{};
  std::array<bool, 256> inPalette{};
  for (unsigned value = 0; value < (fourBit ? 16u : 256u); ++value) {
    const std::uint64_t index = fourBit ? value : swizzle_[value];
    inPalette[value] = index < entries;
    if (!inPalette[value]) continue;
    const std::uint8_t* entry = palette.data() + index * 4;
    colours[value] = {entry[0], entry[1], entry[2], RescaleAlpha(entry[3])};
  }

  std::uint8_t* out = picture.pixels.data();
  for (std::uint64_t i = 0; i < pixelCount; ++i, out += 4) {
    // 4-bit: the even pixel in the low nibble, the odd one in the high nibble.
    const std::uint8_t value = fourBit ? ((i % 2 == 0) ? (indices[i / 2] & 0x0F) : (indices[i / 2] >> 4)) : indices[i];
    if (!inPalette[value]) Fail("Texture palette index is out of range");
    std::memcpy(out, colours[value].data(), 4);
  }

  if (flip && picture.height >= 2) {
    const std::size_t rowBytes = std::size_t{picture.width} * 4;
    for (std::uint32_t r = 0; r < picture.height / 2; ++r) {
      std::uint8_t* top = picture.pixels.data() + r * rowBytes;
      std::uint8_t* bottom = picture.pixels.data() + (picture.height - 1 - r) * rowBytes;
      std::swap_ranges(top, top + rowBytes, bottom);
    }
  }
}

}  // namespace lumo
