// The texture pass at the end of a world: every frame of every texture reference and every font
// becomes a PC image, stored once in the level's image list; references are rewritten to image
// indices, the CLUT and bitmap tables become the PC image table and the console texture data
// becomes the PC texture data block.

#include <algorithm>
#include <functional>
#include <map>
#include <tuple>

#include "brx/pc_images.h"
#include "common/message.h"
#include "brx/walker.h"

namespace lumo {

namespace {

// Bit 2 of an image's flags marks a texture frame, stored top row first; font images, stored
// bottom row first, have flags 0.
constexpr std::uint32_t kUnflippedFlag = 4;
constexpr std::uint16_t kNoIndex = 0xFFFF;
// Shader kinds 0 (three CLUTs per frame) and 1 are block-compressed; higher kinds keep RGBA8.
constexpr std::uint8_t kThreeWayShader = 0;
constexpr std::uint8_t kLastCompressedShader = 1;

// Converts (bitmap, CLUT) pairs of one level into images of its list.
class ImageConverter {
 public:
  // `checkRoom` is called whenever the list has grown by an image.
  ImageConverter(TextureSource& source, const std::vector<SourceBitmap>& bitmaps, const std::vector<SourceClut>& cluts,
                 PcImageList& images, std::function<void()> checkRoom)
      : source_(source), bitmaps_(bitmaps), cluts_(cluts), images_(images), checkRoom_(std::move(checkRoom)) {}

  // The index of the image, or kNoImage when either index is 0xFFFF or past its table.
  std::uint32_t ConvertImage(std::uint16_t bitmapIndex, std::uint16_t clutIndex, std::uint32_t flags, bool flip,
                             bool compress) {
    if (bitmapIndex == kNoIndex || clutIndex == kNoIndex) return kNoImage;
    if (bitmapIndex >= bitmaps_.size() || clutIndex >= cluts_.size()) return kNoImage;
    const SourceBitmap& bitmap = bitmaps_[bitmapIndex];
    const SourceClut& clut = cluts_[clutIndex];

    // A level may name one picture in thousands of frames (one texture alone can hold 255);
    // decoding and compressing it again for each would take minutes for a small file. The
    // image depends only on these fields, so each combination is converted once.
    const ConversionKey key{bitmap.width, bitmap.height, bitmap.auxWord, bitmap.dataSize, bitmap.dataOffset,
                            clut.colorCount, clut.colorMultiplier, clut.dataOffset, flags, flip, compress};
    if (const auto done = converted_.find(key); done != converted_.end()) return done->second;

    PcImage image;
    image.width = bitmap.width;
    image.height = bitmap.height;
    image.auxWord = bitmap.auxWord;
    image.flags = flip ? flags : (flags | kUnflippedFlag);
    source_.DecodeIndexedImage(bitmap, clut, flip, picture_);
    if (compress && !flip) {
      const bool withAlpha = HasTranslucentPixel(picture_);
      image.format = withAlpha ? PcImageFormat::Bc3 : PcImageFormat::Bc1;
      image.data = CompressPicture(picture_, withAlpha);
    } else {
      image.format = PcImageFormat::Rgba8;
      image.data = std::move(picture_.pixels);
    }
    const std::size_t count = images_.Images().size();
    const std::uint32_t index = images_.Add(std::move(image));
    if (images_.Images().size() != count) checkRoom_();
    converted_.emplace(key, index);
    return index;
  }

 private:
  using ConversionKey = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                   std::uint16_t, std::uint16_t, std::uint32_t, std::uint32_t, bool, bool>;

  TextureSource& source_;
  const std::vector<SourceBitmap>& bitmaps_;
  const std::vector<SourceClut>& cluts_;
  PcImageList& images_;
  std::function<void()> checkRoom_;
  RgbaPicture picture_;  // decoding buffer, reused from image to image
  std::map<ConversionKey, std::uint32_t> converted_;
};

}  // namespace

template <class Build>
void BasicWalker<Build>::LoadTexturesFromBrx(CBinaryInputStream& stream) {
  if constexpr (!kConverts) {
    // The read-only walk checks the texture payloads against the file instead of converting
    // them: every palette and bitmap block must end inside the data. The ends are summed in 64
    // bits, so a block whose offset and size wrap around 32 bits is not let through.
    const std::uint64_t start = stream.GetOffset();
    std::uint64_t end = 0;
    for (const auto* blocks : {&state_.clutBlocks, &state_.bitmapBlocks})
      for (const HarvestBuild::DataBlock& block : *blocks)
        end = std::max(end, std::uint64_t{block.offset} + block.size);
    if (end > stream.Remaining()) Fail("Texture payload extends past EOF");
    stream.Seek(stream.Size());
    Trace("LoadBulkDataFromBrx", start, stream.GetOffset());
  } else {
    TextureSource source(stream);
    PcImageList images;
    // The image table and the images replace the console tables and texture data; the output
    // must stay addressable with u32 offsets as images are added.
    const std::uint64_t replaced = (shaders_.tableEnd - shaders_.tableStart) + (stream.Size() - source.BlockStart());
    const auto checkRoom = [&] {
      RequireOutputRoom(stream, replaced, 4 + kImageRowBytes * images.Images().size() + images.DataBytes());
    };
    ImageConverter converter(source, shaders_.bitmaps, shaders_.cluts, images, checkRoom);

    for (const PendingTexture& texture : shaders_.pendingTextures) {
      const std::size_t frames = texture.bitmapIndices.size();
      std::vector<std::uint8_t> record;
      record.reserve(6 + frames * 12);
      AppendU16(record, static_cast<std::uint16_t>(texture.param));
      AppendU16(record, static_cast<std::uint16_t>(texture.flags));
      AppendU16(record, static_cast<std::uint16_t>(frames));
      const auto flags = static_cast<std::uint32_t>(std::int32_t{texture.flags});
      const bool compress = texture.shaderKind <= kLastCompressedShader;
      for (std::size_t i = 0; i < frames; ++i) {
        const std::uint16_t bitmap = texture.bitmapIndices[i];
        if (texture.shaderKind != kThreeWayShader) {
          if (texture.clutIndices.size() <= i) Fail("Texture lacks a CLUT for one frame");
          AppendU32(record, kNoImage);
          AppendU32(record, converter.ConvertImage(bitmap, texture.clutIndices[i], flags, false, compress));
          AppendU32(record, kNoImage);
        } else {
          if (texture.clutIndices.size() < 3 * i + 3) Fail("Three-way texture lacks three CLUTs per frame");
          for (std::size_t k = 0; k < 3; ++k)
            AppendU32(record, converter.ConvertImage(bitmap, texture.clutIndices[3 * i + k], flags, false, compress));
        }
      }
      RecordReplacement(texture.start, texture.end, std::move(record));
    }

    for (const PendingFont& font : shaders_.pendingFonts) {
      std::vector<std::uint8_t> reference;
      AppendU32(reference, converter.ConvertImage(font.bitmapIndex, static_cast<std::uint16_t>(font.clutIndex), 0,
                                                  true, false));
      RecordReplacement(font.offset, font.offset + 4, std::move(reference));
    }

    images.AssignDataOffsets();
    RecordReplacement(shaders_.tableStart, shaders_.tableEnd, images.ImageTable());
    // The PC texture data block replaces everything from the block start to the end of the
    // file. Each image goes in as its own insertion at the block start (insertions at one
    // offset keep their recording order, and all come before the range they precede), so the
    // images are copied once, into the output, rather than first into one large block.
    for (std::vector<std::uint8_t>& data : images.TakeData())
      RecordReplacement(source.BlockStart(), source.BlockStart(), std::move(data));
    RecordReplacement(source.BlockStart(), stream.Size(), {});

    stream.Seek(stream.Size());
    Trace("LoadTexturesFromBrx (SHDK-selected RGBA8/BC1/BC3)", source.BlockStart(), stream.GetOffset());
  }
}

#define LUMO_INSTANTIATE(Build)                                               \
  template void BasicWalker<Build>::LoadTexturesFromBrx(CBinaryInputStream&);
LUMO_FOR_BOTH_BUILDS(LUMO_INSTANTIATE)
#undef LUMO_INSTANTIATE

}  // namespace lumo
