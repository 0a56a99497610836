#pragma once
// The bodies of object records, as the class-id dispatch calls them: each is entered just after
// the object header and leaves the stream after the record's last byte.
// Bodies are grouped by family in class_bodies_*.cpp and instantiated there for both builds.
//
// The loaders read like their records: a comment above each gives the record's fields in file
// order, and every value read and dropped says which field it is. A field called opaque is one
// the PC build reads as the console stores it: it is read with the reader of its type (so a
// record cut short fails at the field it cuts) and reaches the output unchanged.

#include <cstdint>
#include <string_view>

#include "brx/walker.h"

namespace lumo {

// Records read the same way wherever they occur, needing nothing of the walk.

// A TBSP record (planes and nodes); nothing in it is checked or converted.
void ReadTbsp(CBinaryInputStream& stream);
// One serialized pair of the world splice, with its nested pairs and the pairs it continues
// with; `depth` counts both, and a pair deeper than the limit fails.
void ReadSerializedPair(CBinaryInputStream& stream, unsigned depth);
// Whether a PAL localization table plausibly starts at the stream's offset, for a level of
// unknown release; consumes nothing.
bool HasPalLocalizationTable(CBinaryInputStream& stream);

// One animation segment (channels, three event lists, options), walked for either build; the
// references its events hold are converted through the walker.
template <class Build>
void ReadAseg(CBinaryInputStream& stream, BasicWalker<Build>& walker);

}  // namespace lumo

namespace lumo::loaders {

template <class Build>
using Body = void (*)(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth);

// Opaque data stored as count elements of `size` bytes: one read per element, so a record cut
// short fails at the element it cuts, and nothing is sized from the count.
void ReadElements(CBinaryInputStream& stream, std::uint64_t count, std::size_t size);

// A 3x3 matrix and a Vec3, both opaque: the transform many records start with.
inline void ReadTransform(CBinaryInputStream& stream) {
  stream.ReadMatrix3();
  stream.ReadVector();
}

// A curve of the kind the caller has read; kinds other than 0 and 1 fail.
void ReadCurve(CBinaryInputStream& stream, int kind);

// Records extending the base records (LO, ALO, SO) and the small transform records.
template <class Build>
void LoadFlashFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth);
template <class Build>
void LoadCnvoFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth);
template <class Build>
void LoadXfmFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth);
template <class Build>
void LoadPntFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth);
template <class Build>
void LoadVolFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth);
template <class Build>
void LoadTnFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth);
template <class Build>
void LoadShapeFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth);
template <class Build>
void LoadScanFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth);
template <class Build>
void LoadKeyholeFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth);
template <class Build>
void LoadPathZoneFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth);
template <class Build>
void LoadRchmFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth);
template <class Build>
void LoadVismapFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth);

// Emitters and explosions.
template <class Build>
void LoadEmitterFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth);
template <class Build>
void LoadExploFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth);

// Records holding other records: embedded objects, hierarchy lists, animation segments,
// dialog events and level references.
template <class Build>
void LoadExplgFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth);
template <class Build>
void LoadProxyFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth);
template <class Build>
void LoadSmFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth);
template <class Build>
void LoadAsegFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth);
template <class Build>
void LoadWarpFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth);
template <class Build>
void LoadExitFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth);
template <class Build>
void LoadDialogFromBrx(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth);

}  // namespace lumo::loaders
