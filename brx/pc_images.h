#pragma once
// PC images: the true-colour pictures of a level's textures and fonts, stored as RGBA8 or
// block-compressed (BC1 without alpha, BC3 with alpha), each distinct image once per level.

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "brx/texture_decode.h"

namespace lumo {

enum class PcImageFormat : std::uint32_t {
  Rgba8 = 0,
  Bc1 = 1,
  Bc3 = 2,
};

struct PcImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t auxWord = 0;
  std::uint32_t mipCount = 1;  // only the full-size level is stored
  std::uint32_t flags = 0;
  std::uint32_t dataOffset = 0;  // inside the PC texture data block
  PcImageFormat format = PcImageFormat::Rgba8;
  std::vector<std::uint8_t> data;
};

// An image index that points at no image.
inline constexpr std::uint32_t kNoImage = 0xFFFFFFFF;
// A row of the PC image table: eight u32.
inline constexpr std::uint64_t kImageRowBytes = 32;

// The 16 pixels of the 4 x 4 block (bx, by), rows top to bottom; columns and rows beyond the
// picture repeat its last column and row.
void GatherBlock(const RgbaPicture& picture, std::uint32_t bx, std::uint32_t by, std::uint8_t (&block)[64]);

// BC1 (8 bytes a block) or, with alpha, BC3 (16 bytes a block), rows of blocks top to bottom.
std::vector<std::uint8_t> CompressPicture(const RgbaPicture& picture, bool withAlpha);

// True when any pixel is not fully opaque.
bool HasTranslucentPixel(const RgbaPicture& picture);

// The level's images in order of first use; an image equal to one already listed is not added
// again.
class PcImageList {
 public:
  // The index of an equal image already in the list, or of `image` appended to it.
  std::uint32_t Add(PcImage image);

  const std::vector<PcImage>& Images() const { return images_; }
  // The bytes of all images' data.
  std::uint64_t DataBytes() const { return dataBytes_; }

  // Lays the images out in list order without padding: sets each image's dataOffset. Fails with
  // "rebuilt BRX output exceeds 4 GiB" when an offset would not fit in its u32.
  void AssignDataOffsets();
  // Hands the images' bytes over, in list order; the list keeps their headers.
  std::vector<std::vector<std::uint8_t>> TakeData();
  // Call after AssignDataOffsets and before TakeData.
  // u32 count, then per image width, height, auxWord, mipCount, data size, dataOffset, flags
  // and format as u32.
  std::vector<std::uint8_t> ImageTable() const;

 private:
  std::vector<PcImage> images_;
  std::uint64_t dataBytes_ = 0;
  // Hash of an image's bytes and header fields to the indices of the images that have it.
  std::unordered_multimap<std::uint64_t, std::uint32_t> byHash_;
};

}  // namespace lumo
