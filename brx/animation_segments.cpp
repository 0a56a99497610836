// Animation segments: channels of vector and scalar animations, copied unchanged, and three
// lists of timed events, some of which hold references that the PC build reads by name.

#include <optional>

#include "brx/class_bodies.h"
#include "common/message.h"

namespace lumo {

namespace {

// Scalar animation bodies by kind (ACGK): kinds 0 to 2 are a count (u16) and that many opaque
// elements of 16, 24 or 6 bytes, kinds 3 and 4 are empty; false for a kind without a layout.
bool ReadScalarBody(CBinaryInputStream& stream, int kind) {
  switch (kind) {
    case 0: loaders::ReadElements(stream, stream.U16Read(), 16); return true;
    case 1: loaders::ReadElements(stream, stream.U16Read(), 24); return true;
    case 2: loaders::ReadElements(stream, stream.U16Read(), 6); return true;
    case 3:
    case 4: return true;
    default: return false;
  }
}

void ReadScalarAnimation(CBinaryInputStream& stream, int kind) {
  if (!ReadScalarBody(stream, kind)) Fail("unknown ACGK value");
}

// Vector animation bodies by kind (ACVK): kind 0 is sub-flags (u8), an opaque Vec3 and a scalar
// animation per sub-flag bit; kind 1 a count (u16) and that many opaque 38-byte elements; kind 2
// is empty.
void ReadVectorAnimation(CBinaryInputStream& stream, int kind) {
  switch (kind) {
    case 0: {
      // Each of the three low sub-flag bits adds a scalar animation of a kind read as u8.
      const std::uint8_t subFlags = stream.U8Read();
      stream.ReadVector();  // opaque
      for (std::uint8_t bit : {0x01, 0x02, 0x04})
        if (subFlags & bit) ReadScalarAnimation(stream, stream.U8Read());
      break;
    }
    case 1: loaders::ReadElements(stream, stream.U16Read(), 38); break;
    case 2: break;
    default: Fail("unknown ACVK value");
  }
}

// A channel: an opaque s16, the channel flags (s8), then a vector animation for each of the
// three low bits, a scalar animation for 0x08 and a list of ACGK entries for 0x10, each animation
// a kind (s8) and its body.
void ReadChannel(CBinaryInputStream& stream) {
  stream.S16Read();  // opaque
  const std::int8_t flags = stream.S8Read();
  for (int bit : {0x01, 0x02, 0x04})
    if (flags & bit) ReadVectorAnimation(stream, stream.S8Read());
  if (flags & 0x08) ReadScalarAnimation(stream, stream.S8Read());
  if (flags & 0x10) {
    const std::uint8_t entries = stream.U8Read();
    for (std::uint8_t i = 0; i < entries; ++i) {
      const std::int8_t kind = stream.S8Read();
      if (kind != -1 && !ReadScalarBody(stream, kind)) Fail("unknown ACGK value");
    }
  }
}

// The content of one event by its type (EATYP); false for a type without a layout. Contents are
// opaque values (n x s16, n x f32, single s8, u8 and u16, and 24 bytes for type 0) apart from the
// references that the walker converts.
template <class Build>
bool ReadEventContent(CBinaryInputStream& stream, BasicWalker<Build>& walker, int type) {
  const auto s16 = [&](int n) {
    for (int i = 0; i < n; ++i) stream.S16Read();
  };
  const auto f32 = [&](int n) {
    for (int i = 0; i < n; ++i) stream.F32Read();
  };
  switch (type) {
    case 0: loaders::ReadElements(stream, 1, 24); break;
    case -1: case 1: case 2: case 3: case 8: case 11: case 14: case 15: case 34: case 42: case 43: case 49:
    case 50: case 53: case 55: case 56: break;
    case 4: case 7: case 9: case 10: s16(1); f32(1); break;
    case 5: case 33: case 57: case 58: f32(1); break;
    case 6: case 12: case 13: case 17: case 18: case 22: case 24: case 29: case 30: case 31: case 32: case 35:
    case 36: case 39: case 41: case 59: s16(1); break;
    case 16: s16(1); stream.S8Read(); stream.S8Read(); break;
    case 19: case 20: s16(1); stream.U8Read(); break;
    case 21: case 23: s16(1); f32(2); break;
    case 25: case 26: s16(2); walker.ConvertLevelDescriptor(stream); break;
    case 27: stream.U8Read(); s16(1); break;
    case 28: s16(2); f32(2); break;
    case 37: case 38: case 45: case 47: s16(2); break;
    case 40: stream.U16Read(); break;
    case 44: walker.ConvertAudioDescriptor(stream); break;
    case 46: case 52: s16(3); break;
    case 48: s16(3); f32(1); break;
    case 51: walker.ConvertCutsceneDescriptor(stream); break;
    case 54:
      // Subtitles point into the level's localization table when it has one.
      s16(2);
      if (walker.LocalizationFlag())
        walker.ConvertLocalizationReference(stream);
      else
        walker.ReadAndConvertString(stream);
      break;
    default: return false;
  }
  return true;
}

// An event list: a count (s8), then events of a type (s8), a frame (s16) in a framed list, and
// the type's content.
template <class Build>
void ReadAsegEvents(CBinaryInputStream& stream, BasicWalker<Build>& walker, bool framed) {
  const std::int8_t count = stream.S8Read();
  if (count < 0) Fail("negative ASEG event count");
  struct Previous {
    std::int8_t type;
    std::uint64_t start, end;
  };
  std::optional<Previous> previous;
  for (std::int8_t i = 0; i < count; ++i) {
    const std::uint64_t start = stream.GetOffset();
    const std::int8_t type = stream.S8Read();
    if (framed) stream.S16Read();  // the frame, opaque
    if (!ReadEventContent(stream, walker, type)) {
      std::string message = Message("unknown EATYP ", type, " at event ", i, "/", count, " offset ", PrefixedHex(start),
                                    " framed=", framed ? 1 : 0);
      if (previous)
        message += Message("; previous EATYP=", previous->type, " covered ", HexRange(previous->start, previous->end));
      Fail(message);
    }
    previous = Previous{type, start, stream.GetOffset()};
  }
}

}  // namespace

// An ASEG: opaque s16, s16, key count (u16) x 2 opaque bytes, channel count (s8) x channel, the
// three event lists (unframed, framed, unframed), options
template <class Build>
void ReadAseg(CBinaryInputStream& stream, BasicWalker<Build>& walker) {
  // opaque: s16, s16
  stream.S16Read();
  stream.S16Read();
  const std::uint16_t keys = stream.U16Read();
  for (std::uint16_t i = 0; i < keys; ++i) stream.S16Read();  // the keys, opaque
  const std::int8_t channels = stream.S8Read();
  if (channels < 0) Fail("negative ASEG channel count");
  for (std::int8_t i = 0; i < channels; ++i) ReadChannel(stream);
  ReadAsegEvents(stream, walker, false);
  ReadAsegEvents(stream, walker, true);
  ReadAsegEvents(stream, walker, false);
  walker.LoadOptionsFromBrx(stream);
}

#define LUMO_INSTANTIATE(Build)                                            \
  template void ReadAseg<Build>(CBinaryInputStream&, BasicWalker<Build>&);
LUMO_FOR_BOTH_BUILDS(LUMO_INSTANTIATE)
#undef LUMO_INSTANTIATE

}  // namespace lumo
