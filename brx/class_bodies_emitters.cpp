// Emitters and explosions: a base record whose own option list names the emitter kind, an
// optional curve, a mesh for emitters of kind 4, and a colour table the PC build reads as
// floats.

#include "brx/class_bodies.h"
#include "common/message.h"

namespace lumo::loaders {

namespace {

constexpr std::int16_t kMeshEmitterKind = 4;

// count a (u16) x 12 bytes, count b (u16) x 10 bytes, Vec3; all opaque
void ReadEmitMesh(CBinaryInputStream& stream) {
  ReadElements(stream, stream.U16Read(), 12);
  ReadElements(stream, stream.U16Read(), 10);
  stream.ReadVector();
}

// One opaque byte, then `count` colours of four bytes (R, G, B, A). The PC build reads each
// channel as a float: the byte divided by 255.
template <class Build>
void ReadEmitColors(BasicWalker<Build>& walker, CBinaryInputStream& stream, std::uint16_t count) {
  stream.U8Read();  // opaque
  const std::uint64_t start = stream.GetOffset();
  walker.RequireOutputRoom(stream, count * std::uint64_t{4}, count * std::uint64_t{16});
  typename BasicWalker<Build>::Bytes floats;
  for (std::uint16_t i = 0; i < count; ++i) {
    std::uint8_t rgba[4];
    stream.ReadBytes(rgba, sizeof rgba);
    for (std::uint8_t channel : rgba) AppendF32(floats, static_cast<float>(channel) / 255.0f);
  }
  walker.RecordReplacement(start, stream.GetOffset(), std::move(floats));
}

// The emitter body around its base: capture the kind from the base's own option list, then the
// curve, the mesh of a kind-4 emitter and the colour table.
template <class Build, class Base>
void LoadEmitter(BasicWalker<Build>& walker, CBinaryInputStream& stream, Base walkBase) {
  // An emitter among the base's children captures its own kind; this one's stays apart.
  const auto enclosing = walker.SaveEmitterKindCapture();
  walker.BeginEmitterKindCapture();
  walkBase();
  walker.EndEmitterKindCapture();
  const std::int16_t kind = walker.CapturedEmitterKind();
  walker.RestoreEmitterKindCapture(enclosing);

  const std::int8_t curve = stream.S8Read();
  if (curve != -1) ReadCurve(stream, curve);
  if (kind == kMeshEmitterKind) ReadEmitMesh(stream);
  const std::uint16_t colours = stream.U16Read();
  if (colours != 0) ReadEmitColors(walker, stream, colours);
}

}  // namespace

// emitter with ALO as its base
template <class Build>
void LoadEmitterFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth) {
  LoadEmitter(walker, stream, [&] { walker.LoadAlo(stream, depth); });
}

// emitter with 3x3 matrix, Vec3 (opaque), options as its base
template <class Build>
void LoadExploFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned) {
  LoadEmitter(walker, stream, [&] {
    ReadTransform(stream);
    walker.LoadOptionsFromBrx(stream);
  });
}

#define LUMO_INSTANTIATE(Build)                                                                \
  template void LoadEmitterFromBrx<Build>(BasicWalker<Build>&, CBinaryInputStream&, unsigned); \
  template void LoadExploFromBrx<Build>(BasicWalker<Build>&, CBinaryInputStream&, unsigned);
LUMO_FOR_BOTH_BUILDS(LUMO_INSTANTIATE)
#undef LUMO_INSTANTIATE

}  // namespace lumo::loaders
