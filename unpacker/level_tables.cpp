#include "unpacker/level_tables.h"

#include <iomanip>
#include <ostream>
#include <sstream>
#include <unordered_set>

#include "common/names.h"
#include "common/message.h"
#include "common/text.h"
#include "unpacker/elf_mapping.h"

namespace lumo::pal {

namespace {

// The map is a text file; its line break is the platform's, as a text-mode stream writes it.
#ifdef _WIN32
constexpr const char* kLineBreak = "\r\n";
#else
constexpr const char* kLineBreak = "\n";
#endif

// The map is written beside its final name and renamed into place when complete: the
// converter would take a map cut short by a failed run for a valid, shorter one.
// Also returns the map's text, so that a host converting levels in the same run needs not read
// the file back.
std::string WriteMap(const OutputTree& tree, const AtomicWriteMessages& messages,
                     const std::function<void(std::ostream&)>& write) {
  std::string text;
  tree.Write(kLevelIdentityMapName, messages, [&](std::ostream& out) {
    std::ostringstream records;
    write(records);
    text = records.str();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  });
  return text;
}

// The Korean map's messages name the map, not its path.
const AtomicWriteMessages kKoreanIdentityMapMessages{"Could not write the Korean level identity map",
                                                     "Could not write the Korean level identity map"};

}  // namespace

void WriteLevelIdentityRecord(std::ostream& out, std::uint32_t identity, const std::string& fileName) {
  out << identity << ' ' << std::quoted(fileName) << kLineBreak;
}

// The sector is widened before the multiplication so that a high sector number cannot wrap. The
// start is compared with the image size before the subtraction, which would wrap for a start past
// the end.
bool LevelDescriptor::IsUsable(const IsoReader& reader) const {
  const std::uint64_t start = std::uint64_t{sector} * kIsoBlockSize;
  return size != 0 && size <= kLargestLevel && start <= reader.Size() && size <= reader.Size() - start;
}

LevelDescriptor ReadLevelDescriptor(const IsoReader& reader, std::uint64_t offset) {
  StreamDescriptor stream;
  for (std::uint64_t i = 0; i < stream.words.size(); ++i) stream.words[i] = reader.U32At(offset + i * 4);
  return LevelDescriptor{stream.Sector(), stream.Size(), stream.Identity()};
}

std::uint64_t LevelTableLayout::Bytes() const { return std::uint64_t{kLevelCount} * entrySize; }

// Only the table's first address is mapped; later reads step on from that offset, so the check has
// to cover all 46 entries.
std::uint64_t LocateLevelTable(const IsoReader& reader, const IsoFile& executable, const LevelTableLayout& layout) {
  const std::uint64_t table = VaToIsoOffset(reader, executable, layout.address);
  if (table + layout.Bytes() > reader.Size()) Fail(layout.release, " level table lies outside the executable");
  return table;
}

void WritePalLevelIdentityRecords(const IsoReader& reader, std::uint64_t table, const LevelTableLayout& layout,
                                  std::ostream& out) {
  std::unordered_set<std::uint32_t> written;
  for (std::size_t level = 0; level < kLevelCount; ++level) {
    for (std::uint64_t slot = 0; slot < layout.slots; ++slot) {
      const std::uint32_t identity =
          ReadLevelDescriptor(reader, table + level * layout.entrySize + slot * kLevelDescriptorSize).identity;
      if (!written.insert(identity).second) Fail("Duplicate PAL level descriptor identity ", identity);
      WriteLevelIdentityRecord(out, identity, LevelFileName(level));
    }
  }
}

void WriteKoreanLevelIdentityRecords(const IsoReader& reader, std::uint64_t table, const LevelTableLayout& layout,
                                     std::ostream& out) {
  for (std::size_t level = 0; level < kLevelCount; ++level)
    WriteLevelIdentityRecord(out, ReadLevelDescriptor(reader, table + level * layout.entrySize).identity,
                             LevelFileName(level));
}

std::string WritePalLevelIdentityMap(const IsoReader& reader, std::uint64_t table, const LevelTableLayout& layout,
                              const OutputTree& tree) {
  const std::string path = PathToUtf8(tree.PathOf(kLevelIdentityMapName));
  return WriteMap(tree, WriteMessages(WriteWording::WriteOrFinish, path),
           [&](std::ostream& out) { WritePalLevelIdentityRecords(reader, table, layout, out); });
}

std::string WriteKoreanLevelIdentityMap(const IsoReader& reader, std::uint64_t table, const LevelTableLayout& layout,
                                 const OutputTree& tree) {
  return WriteMap(tree, kKoreanIdentityMapMessages,
           [&](std::ostream& out) { WriteKoreanLevelIdentityRecords(reader, table, layout, out); });
}

}  // namespace lumo::pal
