// Object records that extend the base records or carry a transform, a point, a volume, a
// curve or a few opaque tables. None of them converts anything of its own.

#include <array>

#include "brx/class_bodies.h"
#include "common/message.h"

namespace lumo::loaders {

void ReadElements(CBinaryInputStream& stream, std::uint64_t count, std::size_t size) {
  std::array<std::uint8_t, 64> element;
  for (std::uint64_t i = 0; i < count; ++i) stream.ReadBytes(element.data(), size);
}

// opaque u8, point count (u8), that many opaque points of 16 bytes (kind 0) or 40 (kind 1)
void ReadCurve(CBinaryInputStream& stream, int kind) {
  if (kind != 0 && kind != 1) Fail("unknown CRVK value");
  stream.U8Read();  // opaque
  const std::uint8_t points = stream.U8Read();
  ReadElements(stream, points, kind == 0 ? 16 : 40);
}

// ALO, TBSP
template <class Build>
void LoadFlashFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth) {
  walker.LoadAlo(stream, depth);
  ReadTbsp(stream);
}

// SO, opaque f32, f32
template <class Build>
void LoadCnvoFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth) {
  walker.LoadSo(stream, depth);
  // opaque: f32, f32
  stream.F32Read();
  stream.F32Read();
}

// 3x3 matrix, Vec3, options
template <class Build>
void LoadXfmFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned) {
  ReadTransform(stream);
  walker.LoadOptionsFromBrx(stream);
}

// Vec3 (opaque), options
template <class Build>
void LoadPntFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned) {
  stream.ReadVector();  // opaque
  walker.LoadOptionsFromBrx(stream);
}

// 3x3 matrix, Vec3, TBSP, options
template <class Build>
void LoadVolFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned) {
  ReadTransform(stream);
  ReadTbsp(stream);
  walker.LoadOptionsFromBrx(stream);
}

// 3x3 matrix, Vec3, TBSP, curve kind (s8): -1 a second transform, else a curve; options
template <class Build>
void LoadTnFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned) {
  ReadTransform(stream);
  ReadTbsp(stream);
  const std::int8_t curve = stream.S8Read();
  if (curve == -1)
    ReadTransform(stream);
  else
    ReadCurve(stream, curve);
  walker.LoadOptionsFromBrx(stream);
}

// curve kind (u8) and its curve, options
template <class Build>
void LoadShapeFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned) {
  ReadCurve(stream, stream.U8Read());
  walker.LoadOptionsFromBrx(stream);
}

// Vec3 (opaque), options, string
template <class Build>
void LoadScanFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned) {
  stream.ReadVector();  // opaque
  walker.LoadOptionsFromBrx(stream);
  walker.ReadAndConvertString(stream);
}

// options, a (u16) x 8 bytes, 16 bytes, five times (count (u16) x 6 bytes); the bytes opaque
template <class Build>
void LoadKeyholeFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned) {
  walker.LoadOptionsFromBrx(stream);
  ReadElements(stream, stream.U16Read(), 8);
  ReadElements(stream, 1, 16);
  for (int table = 0; table < 5; ++table) ReadElements(stream, stream.U16Read(), 6);
}

// options; counts a, b, c, d (u16); a x (Vec3, k (u8), k x u16); (b + c) x 4 and d x 6 bytes
// skipped; e (u16) x (Vec3, f32, s16, s16); every value opaque
template <class Build>
void LoadPathZoneFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned) {
  walker.LoadOptionsFromBrx(stream);
  const std::uint16_t a = stream.U16Read();
  const std::uint16_t b = stream.U16Read();
  const std::uint16_t c = stream.U16Read();
  const std::uint16_t d = stream.U16Read();
  for (std::uint16_t i = 0; i < a; ++i) {
    stream.ReadVector();  // opaque
    const std::uint8_t k = stream.U8Read();
    for (std::uint8_t j = 0; j < k; ++j) stream.U16Read();  // opaque
  }
  stream.Skip((std::uint64_t{b} + c) * 4 /* opaque words */);
  stream.Skip(std::uint64_t{d} * 6 /* opaque 6-byte elements */);
  const std::uint16_t e = stream.U16Read();
  for (std::uint16_t i = 0; i < e; ++i) {
    // opaque: Vec3, f32, s16, s16
    stream.ReadVector();
    stream.F32Read();
    stream.S16Read();
    stream.S16Read();
  }
}

// 25 x s16, GEOM, P x s8, towers (s16) x 8 bytes, BSP nodes (s16) x 6 bytes, f32, options; all
// but the GEOM, the counts and the options opaque
template <class Build>
void LoadRchmFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned) {
  for (int i = 0; i < 25; ++i) stream.S16Read();  // opaque
  const GeometrySummary geometry = walker.ReadGeom(stream);
  for (std::uint16_t i = 0; i < geometry.positionCount; ++i) stream.S8Read();  // one opaque s8 per position
  const std::int16_t towers = stream.S16Read();
  if (towers < 0) Fail("negative RCHM tower count");
  ReadElements(stream, static_cast<std::uint64_t>(towers), 8);
  const std::int16_t bspNodes = stream.S16Read();
  if (bspNodes < 0) Fail("negative RCHM BSP count");
  ReadElements(stream, static_cast<std::uint64_t>(bspNodes), 6);
  stream.F32Read();  // opaque
  walker.LoadOptionsFromBrx(stream);
}

// A visibility map. The PC build reads each zone's two child words as pairs of 32-bit words,
// so the zones grow from 24 to 32 bytes; the one-hop zones are kept.
template <class Build>
void LoadVismapFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned) {
  constexpr std::uint32_t kMaskBit = 0x80000000u;
  constexpr std::uint64_t kSourceZoneBytes = 24;
  const std::uint64_t start = stream.GetOffset();
  const std::uint16_t zones = stream.U16Read();

  walker.RequireOutputRoom(stream, zones * kSourceZoneBytes, zones * std::uint64_t{32});
  typename BasicWalker<Build>::Bytes pc;
  // Sized from the count only once the zones are known to be there.
  if (stream.Remaining() >= zones * kSourceZoneBytes) pc.reserve(2 + 32 * std::size_t{zones} + 2 + 4 * 32);
  AppendU16(pc, zones);
  // A child word with the top bit set is a zone mask; without it, the index of a zone.
  const auto widen = [&](std::uint32_t word) {
    if (!(word & kMaskBit) && word >= zones) Fail("vismap child index is out of range");
    AppendU32(pc, word & kMaskBit ? 0xFFFFFFFFu : word);
    AppendU32(pc, word & kMaskBit ? word & ~kMaskBit : 0);
  };
  for (std::uint16_t zone = 0; zone < zones; ++zone) {
    const Vec3 centre = stream.ReadVector();
    const float radius = stream.F32Read();
    const std::uint32_t first = stream.U32Read();
    const std::uint32_t second = stream.U32Read();
    AppendVec3(pc, centre);
    AppendF32(pc, radius);
    widen(first);
    widen(second);
  }

  const std::uint16_t oneHop = stream.U16Read();
  if (oneHop > 32) Fail("vismap one-hop zone count exceeds 32-bit masks");
  AppendU16(pc, oneHop);
  for (std::uint16_t i = 0; i < oneHop; ++i) AppendU32(pc, stream.U32Read());
  walker.RecordReplacement(start, stream.GetOffset(), std::move(pc));

  walker.LoadOptionsFromBrx(stream);
}

#define LUMO_INSTANTIATE(Build)                                                                 \
  template void LoadFlashFromBrx<Build>(BasicWalker<Build>&, CBinaryInputStream&, unsigned);    \
  template void LoadCnvoFromBrx<Build>(BasicWalker<Build>&, CBinaryInputStream&, unsigned);     \
  template void LoadXfmFromBrx<Build>(BasicWalker<Build>&, CBinaryInputStream&, unsigned);      \
  template void LoadPntFromBrx<Build>(BasicWalker<Build>&, CBinaryInputStream&, unsigned);      \
  template void LoadVolFromBrx<Build>(BasicWalker<Build>&, CBinaryInputStream&, unsigned);      \
  template void LoadTnFromBrx<Build>(BasicWalker<Build>&, CBinaryInputStream&, unsigned);       \
  template void LoadShapeFromBrx<Build>(BasicWalker<Build>&, CBinaryInputStream&, unsigned);    \
  template void LoadScanFromBrx<Build>(BasicWalker<Build>&, CBinaryInputStream&, unsigned);     \
  template void LoadKeyholeFromBrx<Build>(BasicWalker<Build>&, CBinaryInputStream&, unsigned);  \
  template void LoadPathZoneFromBrx<Build>(BasicWalker<Build>&, CBinaryInputStream&, unsigned); \
  template void LoadRchmFromBrx<Build>(BasicWalker<Build>&, CBinaryInputStream&, unsigned);     \
  template void LoadVismapFromBrx<Build>(BasicWalker<Build>&, CBinaryInputStream&, unsigned);
LUMO_FOR_BOTH_BUILDS(LUMO_INSTANTIATE)
#undef LUMO_INSTANTIATE

}  // namespace lumo::loaders
