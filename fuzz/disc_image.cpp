// The disc image side of the unpacker over one image held in memory (sparse_image.h gives the
// input layout): the root directory, the game executable, address mapping and the executable's
// tables, each step as the extraction plans take it. Every step that can run on the image runs,
// so a damaged executable still lets the directory and the other releases' tables be read.

#include <memory>
#include <sstream>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "fuzz/sparse_image.h"
#include "unpacker/elf_mapping.h"
#include "unpacker/iso_reader.h"
#include "unpacker/level_tables.h"

namespace {

using lumo::fuzz::Completes;
using namespace lumo::pal;

// Maps an address and checks that the byte found lies inside the executable's own bytes.
void MapAddress(const IsoReader& reader, const IsoFile& executable, std::uint32_t address) {
  Completes([&] {
    const std::uint64_t offset = VaToIsoOffset(reader, executable, address);
    const std::uint64_t base = std::uint64_t{executable.sector} * kIsoBlockSize;
    if (offset < base || offset - base >= executable.size)
      lumo::fuzz::Finding("a mapped address lies outside the executable");
  });
}

void ReadLevelTable(const IsoReader& reader, const IsoFile& executable, const LevelTableLayout& layout) {
  Completes([&] {
    const std::uint64_t table = LocateLevelTable(reader, executable, layout);
    for (std::uint64_t entry = 0; entry < 46; ++entry) {
      for (std::uint64_t slot = 0; slot < layout.slots; ++slot)
        ReadLevelDescriptor(reader, table + entry * layout.entrySize + slot * kLevelDescriptorSize).IsUsable(reader);
    }
    std::ostringstream map;
    if (&layout == &kPalLevelTable) WritePalLevelIdentityRecords(reader, table, map);
    if (&layout == &kKoreanLevelTable) WriteKoreanLevelIdentityRecords(reader, table, map);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<IsoReader> reader;
  if (!Completes([&] {
        reader = std::make_unique<IsoReader>(std::make_unique<lumo::fuzz::SparseImageStream>(
                                                 std::span<const std::uint8_t>(data, size)),
                                             ProgressCallback{});
      }))
    return 0;

  std::vector<IsoFile> files;
  if (!Completes([&] { files = RootFiles(*reader); })) return 0;
  for (const IsoFile& file : files) {
    if (file.name.find(';') != std::string::npos) lumo::fuzz::Finding("a root file name keeps its version suffix");
  }

  // The image's system area (its first 16 blocks) is free; its first word gives one more address.
  std::uint32_t extraAddress = 0;
  Completes([&] { extraAddress = reader->U32At(0); });

  const IsoFile* executable = nullptr;
  Completes([&] { executable = &FindGameElf(files); });
  if (executable != nullptr) {
    const bool japanese = IsJapaneseExecutable(*executable);
    ReadLevelTable(*reader, *executable, japanese ? kJapaneseLevelTable : kPalLevelTable);
    MapAddress(*reader, *executable, extraAddress);
  }
  for (const IsoFile& file : files) {
    if (file.name != "SCKA_208.57") continue;
    ReadLevelTable(*reader, file, kKoreanLevelTable);
    MapAddress(*reader, file, extraAddress);
    break;
  }
  return 0;
}
