// PC images: block compression of decoded pictures and the level's list of distinct images with
// its image table.

#include "brx/pc_images.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#include <stb_dxt.h>

#include "common/message.h"
#include "brx/rebuild_plan.h"

namespace lumo {

namespace {

constexpr int kHighQuality = STB_DXT_HIGHQUAL;

// Rounds up, so a picture 5 pixels wide takes two columns of blocks. Zero pixels give zero blocks,
// which keeps CompressPicture from calling GatherBlock on an empty picture.
std::uint32_t BlockCount(std::uint32_t pixels) { return (pixels + 3) / 4; }

// Mixes in only fields that SameImage compares. A field hashed here but not compared there would
// give equal images different hashes, and Add would miss the duplicate. mipCount and dataOffset
// take part in neither.
std::uint64_t HashImage(const PcImage& image) {
  std::uint64_t hash = std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(image.data.data()), image.data.size()));
  for (std::uint64_t field : {std::uint64_t{image.width}, std::uint64_t{image.height}, std::uint64_t{image.auxWord},
                              std::uint64_t{image.flags}, static_cast<std::uint64_t>(image.format)})
    hash = (hash ^ field) * 0x100000001B3ull;
  return hash;
}

bool SameImage(const PcImage& a, const PcImage& b) {
  return a.width == b.width && a.height == b.height && a.auxWord == b.auxWord && a.flags == b.flags &&
         a.format == b.format && a.data == b.data;
}

}  // namespace

// Needs a picture at least one pixel wide and high, since `width - 1` and `height - 1` wrap at
// zero. With width 5 and bx 1 the columns asked for are 4, 5, 6 and 7, and all four read column 4.
void GatherBlock(const RgbaPicture& picture, std::uint32_t bx, std::uint32_t by, std::uint8_t (&block)[64]) {
  std::uint8_t* out = block;
  for (std::uint32_t dy = 0; dy < 4; ++dy) {
    const std::uint64_t y = std::min<std::uint64_t>(std::uint64_t{by} * 4 + dy, picture.height - 1);
    const std::uint8_t* row = picture.pixels.data() + y * picture.width * 4;
    for (std::uint32_t dx = 0; dx < 4; ++dx, out += 4) {
      const std::uint64_t x = std::min<std::uint64_t>(std::uint64_t{bx} * 4 + dx, picture.width - 1);
      std::memcpy(out, row + x * 4, 4);
    }
  }
}

std::vector<std::uint8_t> CompressPicture(const RgbaPicture& picture, bool withAlpha) {
  const std::uint32_t columns = BlockCount(picture.width);
  const std::uint32_t rows = BlockCount(picture.height);
  const std::size_t blockBytes = withAlpha ? 16 : 8;
  // A 5 x 9 picture with alpha gives 2 columns, 3 rows and 2 * 3 * 16 = 96 bytes.
  std::vector<std::uint8_t> data(std::size_t{columns} * rows * blockBytes);
  std::uint8_t* out = data.data();
  std::uint8_t block[64];
  for (std::uint32_t by = 0; by < rows; ++by) {
    for (std::uint32_t bx = 0; bx < columns; ++bx, out += blockBytes) {
      GatherBlock(picture, bx, by, block);
      // The compressor writes 16 bytes when its alpha argument is 1 and 8 when it is 0, so that
      // argument and blockBytes must follow the same flag or blocks would overlap or leave gaps.
      stb_compress_dxt_block(out, block, withAlpha ? 1 : 0, kHighQuality);
    }
  }
  return data;
}

bool HasTranslucentPixel(const RgbaPicture& picture) {
  // Alpha is the fourth byte of each pixel, hence the start at 3 and the step of 4. An empty
  // picture counts as opaque.
  for (std::size_t i = 3; i < picture.pixels.size(); i += 4)
    if (picture.pixels[i] != 255) return true;
  return false;
}

std::uint32_t PcImageList::Add(PcImage image) {
  // The hash only finds candidates; equality is decided on the bytes, so the numbering is that
  // of a search from the first image.
  const std::uint64_t hash = HashImage(image);
  const auto [first, last] = byHash_.equal_range(hash);
  for (auto it = first; it != last; ++it)
    if (SameImage(images_[it->second], image)) return it->second;
  const auto index = static_cast<std::uint32_t>(images_.size());
  // The size is read before the move below, which takes the bytes out of `image`.
  dataBytes_ += image.data.size();
  images_.push_back(std::move(image));
  byHash_.emplace(hash, index);
  return index;
}

void PcImageList::AssignDataOffsets() {
  std::uint64_t offset = 0;
  for (PcImage& image : images_) {
    // The sum is made in 64 bits and so cannot wrap before the test. Passing it also means each
    // data size fits the u32 that ImageTable writes.
    if (offset + image.data.size() > kMaxOutputSize) FailOutputTooLarge();
    image.dataOffset = static_cast<std::uint32_t>(offset);
    offset += image.data.size();
  }
}

std::vector<std::vector<std::uint8_t>> PcImageList::TakeData() {
  std::vector<std::vector<std::uint8_t>> data;
  data.reserve(images_.size());
  for (PcImage& image : images_) data.push_back(std::move(image.data));
  // The moved-out images no longer hold the bytes their hashes were made from, so the lookup
  // entries go too.
  byHash_.clear();
  dataBytes_ = 0;
  return data;
}

std::vector<std::uint8_t> PcImageList::ImageTable() const {
  std::vector<std::uint8_t> table;
  table.reserve(4 + images_.size() * kImageRowBytes);
  AppendU32(table, static_cast<std::uint32_t>(images_.size()));
  for (const PcImage& image : images_) {
    AppendU32(table, image.width);
    AppendU32(table, image.height);
    AppendU32(table, image.auxWord);
    AppendU32(table, image.mipCount);
    // Taken from the bytes themselves, not from a stored header field; once TakeData has moved
    // them out, this would no longer give the image's size.
    AppendU32(table, static_cast<std::uint32_t>(image.data.size()));
    AppendU32(table, image.dataOffset);
    AppendU32(table, image.flags);
    AppendU32(table, static_cast<std::uint32_t>(image.format));
  }
  return table;
}

}  // namespace lumo
