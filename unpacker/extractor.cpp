#include "unpacker/extractor.h"

#include <array>
#include <string_view>

#include "common/message.h"
#include "unpacker/cutscenes.h"
#include "unpacker/elf_mapping.h"
#include "unpacker/level_tables.h"
#include "unpacker/slots.h"
#include "unpacker/sound_banks.h"

namespace lumo::pal {

namespace {

constexpr std::uint64_t kElfHeaderSize = 52;
constexpr std::uint16_t kExecutableType = 2;
constexpr std::uint16_t kMipsMachine = 8;

// A 32-bit little-endian MIPS executable whose bytes all lie inside the image.
bool IsMipsExecutable(const IsoReader& reader, const IsoFile& file) {
  const std::uint64_t base = std::uint64_t{file.sector} * kIsoBlockSize;
  if (file.size < kElfHeaderSize || base >= reader.Size() || file.size > reader.Size() - base) return false;
  return HasElfMagic(reader, base) && reader[base + 4] == 1 && reader[base + 5] == 1 &&
         reader.U16At(base + 16) == kExecutableType && reader.U16At(base + 18) == kMipsMachine;
}

// The European or Japanese executable, as its name's prefix says.
IsoFile FindPalOrJapaneseExecutable(const IsoReader& reader) { return FindGameElf(RootFiles(reader)); }

}  // namespace

void ExtractRelease(const IsoReader& reader, const IsoFile& executable, const Release& release,
                    const std::filesystem::path& output, std::span<const std::uint32_t> slots) {
  std::uint64_t table = 0;
  const auto locateLevelTable = [&] {
    table = LocateLevelTable(reader, executable, release.levelTable);
    if (release.writeIdentityMap != nullptr) release.writeIdentityMap(reader, table, output);
  };
  if (release.levelTableFirst) locateLevelTable();
  reader.Progress().SetTotal(release.Items(slots.size()));
  if (!release.announcement.empty()) reader.Progress().Line(release.announcement);
  ExtractSoundBanks(reader, output / "Worlds" / "Sound Banks", SoundBanksOf(release, reader, executable),
                    std::string(release.name));
  const CutsceneTable& cutscenes = release.cutscenes;
  ExtractCutscenes(reader, executable, output / "Cutscenes", cutscenes.address, cutscenes.languages, cutscenes.disc,
                   cutscenes.extraCount);
  if (!release.levelTableFirst) locateLevelTable();
  // A European slot number is checked here, after the banks and cutscenes are written.
  WrittenMusic music;
  for (const std::uint32_t slot : slots) ExtractSlot(reader, release, table, output, slot, music);
}

DiscRegion PalIsoExtractor::DetectRegion(const std::filesystem::path& image) {
  struct Known {
    std::string_view executable;
    DiscRegion region;
  };
  static const std::array<Known, 4> kKnown = {{
      {kUsaExecutable, DiscRegion::Usa},
      {kPalRelease.executable, DiscRegion::Europe},
      {kJapaneseRelease.executable, DiscRegion::Japan},
      {kKoreanRelease.executable, DiscRegion::Korea},
  }};

  const IsoReader reader(image, {});
  for (const IsoFile& file : RootFiles(reader)) {
    for (const Known& known : kKnown) {
      if (file.name != known.executable) continue;
      if (!IsMipsExecutable(reader, file)) Fail("Invalid game executable");
      return known.region;
    }
  }
  Fail("Select a USA, European, Japanese or Korean Wexley Tarn ISO");
}

void PalIsoExtractor::ExtractPal(const IsoReader& reader, const IsoFile& executable, const std::filesystem::path& output,
                                 const char* japaneseDiscMessage, std::span<const std::uint32_t> slots) const {
  if (IsJapaneseExecutable(executable)) Fail(japaneseDiscMessage);
  ExtractRelease(reader, executable, kPalRelease, output, slots);
}

void PalIsoExtractor::Extract(const std::filesystem::path& image, const std::filesystem::path& output,
                              PalLanguageSlot slot) const {
  const IsoReader reader(image, progressCallback_);
  const std::uint32_t slots[] = {slot};
  ExtractPal(reader, FindPalOrJapaneseExecutable(reader), output,
             "A PAL language slot cannot be selected for a Japanese SCPS ISO", slots);
}

void PalIsoExtractor::ExtractAllLanguages(const std::filesystem::path& image,
                                          const std::filesystem::path& output) const {
  const IsoReader reader(image, progressCallback_);
  ExtractPal(reader, FindPalOrJapaneseExecutable(reader), output, "Use automatic extraction for a Japanese SCPS ISO",
             kAllPalSlots);
}

void PalIsoExtractor::ExtractDetectedRegion(const std::filesystem::path& image,
                                            const std::filesystem::path& output) const {
  const IsoReader reader(image, progressCallback_);
  const IsoFile executable = FindPalOrJapaneseExecutable(reader);
  if (!IsJapaneseExecutable(executable)) {
    ExtractPal(reader, executable, output, "Use automatic extraction for a Japanese SCPS ISO", kAllPalSlots);
    return;
  }
  static constexpr std::uint32_t kBothVoices[] = {0, 1};
  ExtractRelease(reader, executable, kJapaneseRelease, output, kBothVoices);
}

void PalIsoExtractor::ExtractKorean(const std::filesystem::path& image, const std::filesystem::path& output) const {
  const IsoReader reader(image, progressCallback_);
  const std::vector<IsoFile> files = RootFiles(reader);
  for (const IsoFile& file : files) {
    if (file.name != kKoreanRelease.executable) continue;
    static constexpr std::uint32_t kOneSlot[] = {0};
    ExtractRelease(reader, file, kKoreanRelease, output, kOneSlot);
    return;
  }
  Fail("Korean executable ", kKoreanRelease.executable, " was not found");
}

}  // namespace lumo::pal
