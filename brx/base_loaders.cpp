// The base records most object classes extend (LO, ALO, SO) and the collision geometry of SO
// records. They rewrite nothing themselves: they keep the walk in step with the file and
// validate the collision geometry; the option lists, globsets and children inside record
// their own edits.

#include "brx/class_bodies.h"
#include "common/message.h"
#include "brx/walker.h"

namespace lumo {

namespace {

// Position and surface references are 15-bit: the top bit is never part of an index.
constexpr bool ValidIndex(std::uint16_t index, std::uint16_t count) { return index < count && index < 0x8000; }

constexpr std::uint16_t kNoChild = 0xFFFF;

}  // namespace

void ReadTbsp(CBinaryInputStream& stream) {
  const std::uint16_t planes = stream.U16Read();
  for (std::uint16_t i = 0; i < planes; ++i) {
    // a plane, opaque: f32, Vec3
    stream.F32Read();
    stream.ReadVector();
  }
  const std::uint16_t nodes = stream.U16Read();
  for (std::uint16_t i = 0; i < nodes; ++i) {
    // a node, opaque: u16, s16, s16
    stream.U16Read();
    stream.S16Read();
    stream.S16Read();
  }
}

template <class Build>
void BasicWalker<Build>::LoadLo(CBinaryInputStream& stream) {
  LoadOptionsFromBrx(stream);
}

template <class Build>
void BasicWalker<Build>::LoadAlo(CBinaryInputStream& stream, unsigned depth) {
  // opaque: 3x3 matrix, Vec3, 3 x u8, u32, 4 x f32
  stream.ReadMatrix3();
  stream.ReadVector();
  for (int i = 0; i < 3; ++i) stream.U8Read();
  stream.U32Read();
  for (int i = 0; i < 4; ++i) stream.F32Read();

  LoadOptionsFromBrx(stream);
  // Only an emitter's own option list names its kind; lists further down the record do not.
  EndEmitterKindCapture();

  const std::uint8_t poses = LoadGlobset(stream);
  LoadAlox(stream);

  const std::uint8_t entries = stream.U8Read();
  for (unsigned entry = 0; entry < entries; ++entry) {
    // an entry, opaque: s16, then one f32 per pose of the globset
    stream.S16Read();
    for (unsigned pose = 0; pose < poses; ++pose) stream.F32Read();
  }

  LoadSwObjectsFromBrx(stream, depth + 1);
}

// The ALOX block: a flag word, then the opaque parts its bits select, in this order.
template <class Build>
void BasicWalker<Build>::LoadAlox(CBinaryInputStream& stream) {
  const std::uint32_t flags = stream.U32Read();
  if (flags & 0x01) stream.ReadMatrix3();
  if (flags & 0x02) stream.ReadMatrix3();
  if (flags & 0x0C) stream.S16Read();  // one s16 for either bit or both
  if (flags & 0x10) stream.S16Read();
  if (flags & 0x20) {
    stream.S16Read();
    stream.ReadVector();
    stream.ReadVector();
    stream.F32Read();
  }
  if (flags & 0x40) {
    stream.S16Read();
    stream.S16Read();
  }
  if (flags & 0x80) stream.U8Read();
}

// The SO record: its collision geometry and the opaque tables around it, then the ALO record.
template <class Build>
void BasicWalker<Build>::LoadSo(CBinaryInputStream& stream, unsigned depth) {
  stream.U8Read();  // opaque
  const GeometrySummary first = ReadGeom(stream);
  ReadBspc(stream, first);
  // opaque: f32, 3x3 matrix, Vec3
  stream.F32Read();
  stream.ReadMatrix3();
  stream.ReadVector();

  const std::uint16_t pairs = stream.U16Read();
  for (std::uint16_t i = 0; i < pairs; ++i) {
    // a pair, opaque: s16, u16
    stream.S16Read();
    stream.U16Read();
  }
  // The 32-bit counts are read element by element: a damaged count runs into the end of the
  // data and fails there, and nothing is sized from it.
  const std::uint32_t indices = stream.U32Read();
  for (std::uint32_t i = 0; i < indices; ++i) stream.S16Read();  // the indices, opaque
  const std::uint32_t links = stream.U32Read();
  if (links > 0) {
    for (std::uint32_t i = 0; i < links; ++i) {
      // a link, opaque: s16, s16
      stream.S16Read();
      stream.S16Read();
    }
    // Opaque too: one s16 per surface of the first geometry, and one more.
    for (std::uint32_t i = 0; i <= first.surfaceCount; ++i) stream.S16Read();
  }

  const GeometrySummary second = ReadGeom(stream);
  ReadBspc(stream, second);
  LoadAlo(stream, depth);
}

template <class Build>
GeometrySummary BasicWalker<Build>::ReadGeom(CBinaryInputStream& stream) {
  const std::uint64_t start = stream.GetOffset();
  GeometrySummary summary;
  stream.F32Read();  // opaque
  summary.positionCount = stream.U16Read();
  for (std::uint16_t i = 0; i < summary.positionCount; ++i) stream.ReadVector();  // the positions
  summary.surfaceCount = stream.U16Read();
  summary.edgeTotal = stream.U16Read();

  const auto validPosition = [&](std::uint16_t index) { return ValidIndex(index, summary.positionCount); };
  std::uint32_t edgeSum = 0;
  for (std::uint16_t surface = 0; surface < summary.surfaceCount; ++surface) {
    std::uint16_t corners[3];
    for (std::uint16_t& corner : corners) corner = stream.U16Read();
    for (std::uint16_t corner : corners)
      if (!validPosition(corner)) Fail("ReadGeom position index is out of range");
    // opaque: f32, Vec3
    stream.F32Read();
    stream.ReadVector();
    const std::int8_t edges = stream.S8Read();
    if (edges < 0) Fail("ReadGeom contains a negative edge count");
    edgeSum += static_cast<std::uint32_t>(edges);
    for (std::int8_t edge = 0; edge < edges; ++edge) {
      const std::uint16_t from = stream.U16Read();
      const std::uint16_t to = stream.U16Read();
      const std::uint16_t neighbour = stream.U16Read();
      if (!validPosition(from) || !validPosition(to) || !ValidIndex(neighbour, summary.surfaceCount))
        Fail("ReadGeom edge reference is out of range");
    }
  }
  if (edgeSum != summary.edgeTotal) Fail("ReadGeom edge total differs from its header");

  Trace("ReadGeom", start, stream.GetOffset());
  return summary;
}

template <class Build>
void BasicWalker<Build>::ReadBspc(CBinaryInputStream& stream, const GeometrySummary& geometry) {
  const std::uint64_t start = stream.GetOffset();
  const std::uint16_t nodes = stream.U16Read();
  stream.U16Read();  // opaque
  const auto validChild = [&](std::uint16_t child) { return child == kNoChild || child < nodes; };
  for (std::uint16_t node = 0; node < nodes; ++node) {
    const std::uint16_t surface = stream.U16Read();
    const std::uint16_t first = stream.U16Read();
    const std::uint16_t second = stream.U16Read();
    if (surface >= geometry.surfaceCount || !validChild(first) || !validChild(second))
      Fail("ReadBspc reference is out of range");
  }
  Trace("ReadBspc", start, stream.GetOffset());
}

#define LUMO_INSTANTIATE(Build)                                                            \
  template void BasicWalker<Build>::LoadLo(CBinaryInputStream&);                           \
  template void BasicWalker<Build>::LoadAlo(CBinaryInputStream&, unsigned);                \
  template void BasicWalker<Build>::LoadAlox(CBinaryInputStream&);                         \
  template void BasicWalker<Build>::LoadSo(CBinaryInputStream&, unsigned);                 \
  template GeometrySummary BasicWalker<Build>::ReadGeom(CBinaryInputStream&);              \
  template void BasicWalker<Build>::ReadBspc(CBinaryInputStream&, const GeometrySummary&);
LUMO_FOR_BOTH_BUILDS(LUMO_INSTANTIATE)
#undef LUMO_INSTANTIATE

}  // namespace lumo
