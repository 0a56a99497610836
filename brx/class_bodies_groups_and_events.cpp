// Object records that hold other records: embedded objects (explosion groups, proxies, state
// machines), hierarchy lists, animation segments, and the references of warps, exits and
// dialogs.

#include "brx/class_bodies.h"
#include "common/message.h"

namespace lumo::loaders {

namespace {

// An object header (cid, oid, splice) and its body, one level below the record holding it.
template <class Build>
void ReadEmbeddedObject(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth) {
  const std::int16_t cid = stream.S16Read();
  const std::int16_t oid = stream.S16Read();
  const std::int16_t splice = stream.S16Read();
  walker.DispatchObject(stream, cid, oid, splice, depth + 1);
}

// A signed count that must not be negative.
std::uint16_t ReadCount(CBinaryInputStream& stream, std::string_view negativeMessage) {
  const std::int16_t count = stream.S16Read();
  if (count < 0) Fail(negativeMessage);
  return static_cast<std::uint16_t>(count);
}

}  // namespace

// 3x3 matrix, Vec3, options, object count (s16), that many embedded objects
template <class Build>
void LoadExplgFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth) {
  ReadTransform(stream);
  walker.LoadOptionsFromBrx(stream);
  const std::uint16_t objects = ReadCount(stream, "negative EXPLG object count");
  for (std::uint16_t i = 0; i < objects; ++i) ReadEmbeddedObject(walker, stream, depth);
}

// 3x3 matrix, Vec3; sources (u8): a class id, -1 for none, else an embedded object, and one
// opaque s16; entries (u8): opaque s16, s16, u32, kind (s8), an opaque f32 for kind 2, options;
// a hierarchy list when there is exactly one source
template <class Build>
void LoadProxyFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth) {
  ReadTransform(stream);
  const std::uint8_t sources = stream.U8Read();
  for (std::uint8_t i = 0; i < sources; ++i) {
    const std::int16_t cid = stream.S16Read();
    if (cid != -1) {
      const std::int16_t oid = stream.S16Read();
      const std::int16_t splice = stream.S16Read();
      walker.DispatchObject(stream, cid, oid, splice, depth + 1);
    }
    stream.S16Read();  // opaque
  }
  const std::uint8_t entries = stream.U8Read();
  for (std::uint8_t i = 0; i < entries; ++i) {
    // opaque: s16, s16, u32
    stream.S16Read();
    stream.S16Read();
    stream.U32Read();
    const std::int8_t kind = stream.S8Read();
    if (kind == 2) stream.F32Read();  // opaque
    walker.LoadOptionsFromBrx(stream);
  }
  if (sources == 1) walker.LoadSwObjectsFromBrx(stream, depth + 1);
}

// a (u8) x 4 bytes skipped; states (u8): flag (s8), opaque s16, s16, s32, f32; options; opaque
// s16; an embedded object for each state whose flag is set, in state order
template <class Build>
void LoadSmFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth) {
  const std::uint8_t words = stream.U8Read();
  stream.Skip(std::uint64_t{words} * 4 /* opaque words */);
  const std::uint8_t states = stream.U8Read();
  unsigned withObject = 0;
  for (std::uint8_t i = 0; i < states; ++i) {
    const std::int8_t hasObject = stream.S8Read();
    if (hasObject != 0) ++withObject;
    // opaque: s16, s16, s32, f32
    stream.S16Read();
    stream.S16Read();
    stream.S32Read();
    stream.F32Read();
  }
  walker.LoadOptionsFromBrx(stream);
  stream.S16Read();  // opaque
  for (unsigned i = 0; i < withObject; ++i) ReadEmbeddedObject(walker, stream, depth);
}

// ASEG
template <class Build>
void LoadAsegFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned) {
  ReadAseg(stream, walker);
}

// 3x3 matrix, Vec3, options, ASEG count (s16) x (opaque s16, s16, s16, ASEG), string,
// hidden-object count (s16) x opaque u16
template <class Build>
void LoadWarpFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned) {
  ReadTransform(stream);
  walker.LoadOptionsFromBrx(stream);
  const std::uint16_t segments = ReadCount(stream, "negative WARP ASEG count");
  for (std::uint16_t i = 0; i < segments; ++i) {
    // opaque: s16, s16, s16
    stream.S16Read();
    stream.S16Read();
    stream.S16Read();
    ReadAseg(stream, walker);
  }
  walker.ReadAndConvertString(stream);
  const std::uint16_t hidden = ReadCount(stream, "negative WARP hidden-object count");
  for (std::uint16_t i = 0; i < hidden; ++i) stream.U16Read();  // the hidden objects, opaque
}

// two level references, 3x3 matrix, Vec3, TBSP, options, ASEG count (s16) x (opaque s16, s16,
// u16, ASEG)
template <class Build>
void LoadExitFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned) {
  walker.ConvertLevelDescriptor(stream);
  walker.ConvertLevelDescriptor(stream);
  ReadTransform(stream);
  ReadTbsp(stream);
  walker.LoadOptionsFromBrx(stream);
  const std::uint16_t segments = ReadCount(stream, "negative EXIT ASEG count");
  for (std::uint16_t i = 0; i < segments; ++i) {
    // opaque: s16, s16, u16
    stream.S16Read();
    stream.S16Read();
    stream.U16Read();
    ReadAseg(stream, walker);
  }
}

// ALO, event count (s8), events: a kind (s8, 0 to 7) and its content: opaque values, a subtitle
// string (kind 3) and the references the walker converts (kinds 0 and 7)
template <class Build>
void LoadDialogFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth) {
  walker.LoadAlo(stream, depth);
  const std::int8_t events = stream.S8Read();
  if (events < 0) Fail("negative dialog event count");
  for (std::int8_t i = 0; i < events; ++i) {
    switch (stream.S8Read()) {
      case 0: walker.ConvertAudioDescriptor(stream); break;
      case 1:
      case 2:
        // opaque: s16, s16
        stream.S16Read();
        stream.S16Read();
        break;
      case 3:
        // opaque: f32, f32, u8, u8, 4 x s16; then the subtitle
        stream.F32Read();
        stream.F32Read();
        stream.U8Read();
        stream.U8Read();
        for (int j = 0; j < 4; ++j) stream.S16Read();
        if (walker.SubtitlesAreUtf16())
          walker.ReadAndConvertUtf16String(stream);
        else
          walker.ReadAndConvertString(stream);
        break;
      case 4: stream.S16Read(); break;  // opaque
      case 5:
      case 6: break;
      case 7: walker.ConvertCutsceneDescriptor(stream); break;
      default: Fail("unknown DEK value");
    }
  }
}

#define LUMO_INSTANTIATE(Build)                                                               \
  template void LoadExplgFromBrx<Build>(BasicWalker<Build>&, CBinaryInputStream&, unsigned);  \
  template void LoadProxyFromBrx<Build>(BasicWalker<Build>&, CBinaryInputStream&, unsigned);  \
  template void LoadSmFromBrx<Build>(BasicWalker<Build>&, CBinaryInputStream&, unsigned);     \
  template void LoadAsegFromBrx<Build>(BasicWalker<Build>&, CBinaryInputStream&, unsigned);   \
  template void LoadWarpFromBrx<Build>(BasicWalker<Build>&, CBinaryInputStream&, unsigned);   \
  template void LoadExitFromBrx<Build>(BasicWalker<Build>&, CBinaryInputStream&, unsigned);   \
  template void LoadDialogFromBrx<Build>(BasicWalker<Build>&, CBinaryInputStream&, unsigned);
LUMO_FOR_BOTH_BUILDS(LUMO_INSTANTIATE)
#undef LUMO_INSTANTIATE

}  // namespace lumo::loaders
