#pragma once
// The executable's level tables and the level identity map.
//
// Each release's executable holds a table of the 46 levels; an entry holds one level
// descriptor per language or voice slot, then a few words the progress lines print. A level
// descriptor is 32 bytes, eight little-endian words, whose values are stored split over two
// words joined by exclusive or: sector = w0 ^ w5, size = w1 ^ w7, identity = w2 ^ w6.
//
// The identity map tells the converter which level file each level identity belongs to: one
// line per slot record, the identity in decimal, a space and the quoted file name.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>

#include "common/output_tree.h"
#include "unpacker/iso_reader.h"

namespace lumo::pal {

struct LevelDescriptor {
  std::uint32_t sector = 0;
  std::uint32_t size = 0;
  std::uint32_t identity = 0;

  // Only a descriptor with some bytes, at most 256 MiB of them, all inside the image, can be
  // read.
  bool IsUsable(const IsoReader& reader) const;
};

inline constexpr std::uint64_t kLevelDescriptorSize = 32;
inline constexpr std::uint32_t kLargestLevel = 0x10000000;

LevelDescriptor ReadLevelDescriptor(const IsoReader& reader, std::uint64_t offset);

struct LevelTableLayout {
  const char* release;  // names the table in its failure message
  std::uint32_t address;
  std::uint32_t entrySize;
  std::uint32_t slots;
  std::uint64_t Bytes() const;
};


// The image offset of a release's level table; the whole table must lie inside the image.
std::uint64_t LocateLevelTable(const IsoReader& reader, const IsoFile& executable, const LevelTableLayout& layout);

// One record of the map: the identity, a space, the file name quoted with backslash escapes,
// and the platform's line break.
void WriteLevelIdentityRecord(std::ostream& out, std::uint32_t identity, const std::string& fileName);

// The European map: one record per slot of each level, level by level and slot by slot (230);
// identities must be unique. Both maps go to the root of the tree; `layout` is the table's. Each returns the text it wrote.
std::string WritePalLevelIdentityMap(const IsoReader& reader, std::uint64_t table, const LevelTableLayout& layout,
                              const OutputTree& tree);
// The Korean map: 46 records, one per level (its first slot).
std::string WriteKoreanLevelIdentityMap(const IsoReader& reader, std::uint64_t table, const LevelTableLayout& layout,
                                 const OutputTree& tree);
// The records of each map alone, into any stream.
void WritePalLevelIdentityRecords(const IsoReader& reader, std::uint64_t table, const LevelTableLayout& layout,
                                  std::ostream& out);
void WriteKoreanLevelIdentityRecords(const IsoReader& reader, std::uint64_t table, const LevelTableLayout& layout,
                                     std::ostream& out);

}  // namespace lumo::pal
