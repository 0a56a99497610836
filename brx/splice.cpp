// The world splice: the level's script data, a table of serialized pairs. The PC format keeps it
// byte for byte, so the walk only finds its end, with limits that guard against damaged data.

#include "brx/class_bodies.h"
#include "common/message.h"
#include "brx/walker.h"

namespace lumo {

namespace {

constexpr std::uint32_t kMaxSplicePairs = 1'000'000;
constexpr std::uint32_t kMaxSpliceOtherCount = 10'000'000;
// Nesting and continuation both deepen a pair; the bound keeps the recursion off the stack's end.
constexpr unsigned kMaxPairDepth = 4096;
constexpr unsigned kLastPairTag = 36;
constexpr std::uint8_t kEndOfPair = 0xFF;
constexpr std::uint8_t kContinues = 0x80;
constexpr unsigned kNestedPairTag = 30;

// Payload of the tags that are not a nested pair, in 32-bit words (integers or floats).
unsigned PairPayloadWords(unsigned tag) {
  switch (tag) {
    case 20: case 21: case 27: case 28: case 29: case 32: return 1;
    case 22: case 24: case 26: return 3;
    case 23: return 16;
    case 25: return 2;
    default: return 0;  // 0 to 19, 31, 33 to 36
  }
}

}  // namespace

template <class Build>
void BasicWalker<Build>::LoadSwSpliceFromBrx(CBinaryInputStream& stream) {
  const std::uint64_t start = stream.GetOffset();
  const std::uint32_t pairCount = stream.U32Read();
  const std::uint32_t secondCount = stream.U32Read();
  const std::uint32_t thirdCount = stream.U32Read();
  // The world splice stores nothing for the second and third tables; their counts are checked.
  if (pairCount > kMaxSplicePairs || secondCount > kMaxSpliceOtherCount || thirdCount > kMaxSpliceOtherCount)
    Fail("Implausible splice table counts");
  for (std::uint32_t i = 0; i < pairCount; ++i) ReadSerializedPair(stream, 0);
  Trace("LoadSwSpliceFromBrx", start, stream.GetOffset());
}

void ReadSerializedPair(CBinaryInputStream& stream, unsigned depth) {
  // A chain continues with the next pair one level deeper; it is followed in this loop, and
  // only a nested pair (tag 30) recurses.
  for (;; ++depth) {
    if (depth > kMaxPairDepth) Fail("Serialized pair nesting is unreasonably deep");
    const std::uint8_t tagByte = stream.U8Read();
    if (tagByte == kEndOfPair) return;
    const unsigned tag = tagByte & 0x7F;
    if (tag > kLastPairTag) Fail("Unknown serialized pair tag ", tag);
    if (tag == kNestedPairTag)
      ReadSerializedPair(stream, depth + 1);
    else
      for (unsigned word = PairPayloadWords(tag); word > 0; --word) stream.U32Read();  // the payload, opaque
    if (!(tagByte & kContinues)) return;
  }
}

#define LUMO_INSTANTIATE(Build)                                               \
  template void BasicWalker<Build>::LoadSwSpliceFromBrx(CBinaryInputStream&);
LUMO_FOR_BOTH_BUILDS(LUMO_INSTANTIATE)
#undef LUMO_INSTANTIATE

}  // namespace lumo
