// The disc image side of the unpacker over one image held in memory (sparse_image.h gives the
// input layout): the root directory, the game executable, address mapping and the executable's
// tables (levels, cutscenes, sound banks), each step as the extraction plans take it. Every step that can run on the image runs,
// so a damaged executable still lets the directory and the other releases' tables be read.

#include <array>
#include <memory>
#include <span>
#include <string>
#include <sstream>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "fuzz/sparse_image.h"
#include "unpacker/cutscenes.h"
#include "unpacker/elf_mapping.h"
#include "unpacker/iso_reader.h"
#include "unpacker/level_tables.h"
#include "unpacker/releases.h"
#include "unpacker/sound_banks.h"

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
    if (&layout == &kPalLevelTable) WritePalLevelIdentityRecords(reader, table, layout, map);
    if (&layout == &kKoreanLevelTable) WriteKoreanLevelIdentityRecords(reader, table, layout, map);
  });
}

// Every cutscene the release's table names, each checked to lie inside the image.
void ReadCutsceneTable(const IsoReader& reader, const IsoFile& executable, const CutsceneTable& cutscenes) {
  std::uint64_t table = 0;
  if (!Completes([&] {
        table = LocateCutsceneTable(reader, executable, cutscenes.address, cutscenes.disc, cutscenes.extraCount);
      }))
    return;
  for (std::uint64_t i = 0; i < kForwardCutscenes + cutscenes.extraCount; ++i) {
    Completes([&] {
      const CutsceneLocation movie = ReadCutsceneLocation(reader, table, i, cutscenes.disc);
      if (movie.offset + movie.size > reader.Size()) lumo::fuzz::Finding("a cutscene lies outside the image");
    });
  }
}

void LocateSoundBanks(const IsoReader& reader, std::span<const SoundBankLocation> banks, const std::string& disc) {
  for (const SoundBankLocation& bank : banks) {
    Completes([&] {
      const SoundBankRange range = LocateSoundBank(reader, bank, disc);
      if (range.offset + range.size > reader.Size()) lumo::fuzz::Finding("a sound bank lies outside the image");
    });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<IsoReader> reader;
  if (!Completes([&] {
        reader = std::make_unique<IsoReader>(std::make_unique<lumo::fuzz::SparseImageStream>(
            std::span<const std::uint8_t>(data, size)));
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
    ReadCutsceneTable(*reader, *executable, japanese ? kJapaneseCutscenes : kPalCutscenes);
    MapAddress(*reader, *executable, extraAddress);
  }
  LocateSoundBanks(*reader, kPalSoundBanks, "PAL");
  LocateSoundBanks(*reader, kJapaneseSoundBanks, "Japanese");
  for (const IsoFile& file : files) {
    if (file.name != kKoreanRelease.executable) continue;
    ReadLevelTable(*reader, file, kKoreanLevelTable);
    ReadCutsceneTable(*reader, file, kKoreanCutscenes);
    std::array<SoundBankLocation, 7> banks;
    if (Completes([&] { banks = ReadKoreanSoundBanks(*reader, file); })) LocateSoundBanks(*reader, banks, "Korean");
    MapAddress(*reader, file, extraAddress);
    break;
  }
  return 0;
}
