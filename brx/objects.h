#pragma once
// The class-id table: every object record starts with a class id that selects the loader of
// the rest of the record.

#include <array>
#include <cstdint>
#include <string_view>

namespace lumo {

// What the dispatch walks after an object header: a base record (LO, ALO, SO), the nested world
// (SW), or a record of its own. Many classes share a body: they extend a base record without
// adding fields.
enum class ObjectBody : std::uint8_t {
  None,  // the class has no loader
  Lo, Alo, So, Sw,
  Flash, Cnvo, Xfm, Pnt, Vol, Tn, Shape, Scan, Keyhole, PathZone, Rchm, Vismap,
  Emitter, Explo,
  Explg, Proxy, Sm, Aseg, Warp, Exit, Dialog,
};

struct CidLoader {
  std::int32_t cid;
  std::string_view name;    // class-id name, quoted in messages
  std::string_view loader;  // loader name, or "NONE" for a class without a loader
  ObjectBody body;          // what the loader walks
};

// One row per class id 0 to 146, in class-id order.
extern const std::array<CidLoader, 147> kCidLoaders;

// Objects of this class are walked and then cut out of the PC level.
inline constexpr std::int16_t kCidUnk11 = 107;
// The deepest hierarchy list accepted; the top-level list of a level is at depth 0.
inline constexpr unsigned kMaxHierarchyDepth = 256;

}  // namespace lumo
