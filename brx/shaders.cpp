// The shader section: CLUT table, bitmap table, shaders, fonts.
//
// The converter turns each shader's eight colour bytes into eight floats in place and keeps the
// tables and every texture and font reference for the texture pass at the end of the world,
// which replaces the tables with the PC image table and rewrites each reference.

#include <cstdint>

#include "common/message.h"
#include "brx/walker.h"

namespace lumo {

namespace {

SourceClut ReadSourceClut(CBinaryInputStream& stream) {
  SourceClut clut;
  clut.clutWord = stream.U32Read();
  clut.colorCount = stream.U16Read();
  clut.colorMultiplier = stream.U16Read();
  clut.dataOffset = stream.U32Read();
  return clut;
}

SourceBitmap ReadSourceBitmap(CBinaryInputStream& stream) {
  SourceBitmap bitmap;
  bitmap.width = stream.U16Read();
  bitmap.height = stream.U16Read();
  bitmap.auxWord = stream.U32Read();
  bitmap.auxByte0 = stream.S8Read();
  bitmap.auxByte1 = stream.S8Read();
  bitmap.auxHalf = stream.U16Read();
  bitmap.dataSize = stream.U32Read();
  bitmap.dataOffset = stream.U32Read();
  return bitmap;
}

// The animation block that follows an animation type of 1 to 8: s16, u16 and 24 further bytes,
// none of them used by the PC level.
constexpr std::uint16_t kLastAnimationType = 8;
constexpr std::size_t kAnimationBlockTail = 24;
// More glyphs than this cannot be a font: the record is damaged.
constexpr std::uint32_t kMaxFontGlyphs = 0x10000;
constexpr std::uint64_t kGlyphSize = 8;

}  // namespace

template <class Build>
void BasicWalker<Build>::LoadShadersFromBrx(CBinaryInputStream& stream) {
  const std::uint64_t sectionStart = stream.GetOffset();
  shaders_ = {};
  shaders_.tableStart = sectionStart;

  const std::uint16_t clutCount = stream.U16Read();
  shaders_.cluts.reserve(clutCount);
  for (std::uint32_t i = 0; i < clutCount; ++i) shaders_.cluts.push_back(ReadSourceClut(stream));

  const std::uint16_t bitmapCount = stream.U16Read();
  shaders_.bitmaps.reserve(bitmapCount);
  for (std::uint32_t i = 0; i < bitmapCount; ++i) shaders_.bitmaps.push_back(ReadSourceBitmap(stream));
  shaders_.tableEnd = stream.GetOffset();
  if constexpr (!kConverts) CollectDataBlocks();

  const std::uint16_t shaderCount = stream.U16Read();
  stream.U16Read();  // not used
  shaders_.colors.assign(shaderCount, ShaderColor{1.0f, 1.0f, 1.0f, 1.0f});

  for (std::uint32_t shader = 0; shader < shaderCount; ++shader) {
    const std::uint8_t shaderKind = stream.U8Read();
    // not used: u8, s16
    stream.U8Read();
    stream.S16Read();

    // Eight colour bytes; the PC record holds them as floats b / 255.
    const std::uint64_t colorStart = stream.GetOffset();
    std::uint8_t colorBytes[8];
    stream.ReadBytes(colorBytes, sizeof colorBytes);
    for (int c = 0; c < 4; ++c) shaders_.colors[shader][c] = static_cast<float>(colorBytes[c]) / 255.0f;
    Bytes floats;
    floats.reserve(32);
    for (std::uint8_t b : colorBytes) AppendF32(floats, static_cast<float>(b) / 255.0f);
    RecordReplacement(colorStart, stream.GetOffset(), std::move(floats));

    // An unused u32, u16 and u8, stepped over: a record cut inside them is a seek past the end.
    stream.Skip(4 /* u32 */);
    stream.Skip(2 /* u16 */);
    stream.Skip(1 /* u8 */);
    const std::uint8_t textureCount = stream.U8Read();
    const std::uint16_t animationType = stream.U16Read();
    if (animationType != 0 && animationType != 0xFFFF) {
      if (animationType > kLastAnimationType) Fail("Unknown shader animation type");
      // The animation block, not used. Read, not skipped: a block cut short fails at its first
      // missing field.
      stream.S16Read();
      stream.U16Read();
      std::uint8_t tail[kAnimationBlockTail];
      stream.ReadBytes(tail, sizeof tail);
    }

    for (std::uint32_t t = 0; t < textureCount; ++t) {
      PendingTexture texture;
      texture.start = stream.GetOffset();
      texture.param = stream.S16Read();
      texture.flags = stream.S16Read();
      texture.shaderKind = shaderKind;
      const std::uint8_t frameCount = stream.U8Read();
      const std::uint8_t clutIndexCount = stream.U8Read();
      texture.bitmapIndices.reserve(frameCount);
      for (std::uint32_t i = 0; i < frameCount; ++i) texture.bitmapIndices.push_back(stream.U16Read());
      texture.clutIndices.reserve(clutIndexCount);
      for (std::uint32_t i = 0; i < clutIndexCount; ++i) texture.clutIndices.push_back(stream.U16Read());
      texture.end = stream.GetOffset();
      shaders_.pendingTextures.push_back(std::move(texture));
    }
  }

  const std::uint16_t fontCount = stream.U16Read();
  for (std::uint32_t i = 0; i < fontCount; ++i) {
    PendingFont font;
    font.offset = stream.GetOffset();
    font.bitmapIndex = stream.U16Read();
    font.clutIndex = stream.S16Read();
    if (font.clutIndex < 0 || static_cast<std::uint32_t>(font.clutIndex) >= shaders_.cluts.size() ||
        font.bitmapIndex >= shaders_.bitmaps.size())
      Fail("Font texture reference is out of range");
    shaders_.pendingFonts.push_back(font);

    // not used: 4 x u8, f32
    for (int b = 0; b < 4; ++b) stream.U8Read();
    stream.F32Read();
    const std::uint32_t glyphCount = stream.U32Read();
    if (glyphCount > kMaxFontGlyphs) Fail("Implausible font glyph count");
    stream.Skip(std::uint64_t{glyphCount} * kGlyphSize /* the glyphs */);
  }

  Trace("LoadShadersFromBrx", sectionStart, stream.GetOffset());
}

template <class Build>
void BasicWalker<Build>::CollectDataBlocks()
  requires(!Build::kConverts)
{
  // Where each palette and each bitmap's indices lie in the texture section, so that the walk
  // can check them against the data without decoding anything. A palette block is counted as
  // `colorCount` entries of 4 bytes, rounded up to 16 bytes, whatever its multiplier says.
  state_.clutBlocks.clear();
  state_.bitmapBlocks.clear();
  state_.clutBlocks.reserve(shaders_.cluts.size());
  state_.bitmapBlocks.reserve(shaders_.bitmaps.size());
  for (const SourceClut& clut : shaders_.cluts) {
    const std::uint32_t bytes = (std::uint32_t{clut.colorCount} * 4 + 15) & ~std::uint32_t{15};
    state_.clutBlocks.push_back({clut.dataOffset, bytes});
  }
  for (const SourceBitmap& bitmap : shaders_.bitmaps) state_.bitmapBlocks.push_back({bitmap.dataOffset, bitmap.dataSize});
}

#define LUMO_INSTANTIATE(Build)                                              \
  template void BasicWalker<Build>::LoadShadersFromBrx(CBinaryInputStream&);
LUMO_FOR_BOTH_BUILDS(LUMO_INSTANTIATE)
#undef LUMO_INSTANTIATE
template void BasicWalker<HarvestBuild>::CollectDataBlocks();

}  // namespace lumo
