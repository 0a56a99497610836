#include "unpacker/extractor.h"

#include <array>
#include <string_view>

#include "common/console.h"
#include "common/message.h"
#include "unpacker/cutscenes.h"
#include "unpacker/elf_mapping.h"
#include "unpacker/languages.h"
#include "unpacker/level_tables.h"
#include "unpacker/slots.h"
#include "unpacker/sound_banks.h"

namespace lumo::pal {

namespace {

constexpr std::uint64_t kElfHeaderSize = 52;
constexpr std::uint16_t kExecutableType = 2;
constexpr std::uint16_t kMipsMachine = 8;

constexpr std::string_view kKoreanExecutable = "SCKA_208.57";

// Items each plan finishes: the levels of its slots, seven sound banks and the cutscenes.
constexpr std::uint64_t kSingleSlotTotal = 46 + 7 + 17;
constexpr std::uint64_t kAllLanguagesTotal = 230 + 7 + 17;
constexpr std::uint64_t kJapaneseTotal = 92 + 7 + 18;

void ExtractCutscenes(const IsoReader& reader, const IsoFile& executable, const std::filesystem::path& output,
                      const CutsceneTable& table) {
  ExtractCutscenes(reader, executable, output / "Cutscenes", table.address, table.languages, table.disc,
                   table.extraCount);
}

std::filesystem::path SoundBankFolder(const std::filesystem::path& output) { return output / "Worlds" / "Sound Banks"; }

// A 32-bit little-endian MIPS executable whose bytes all lie inside the image.
bool IsMipsExecutable(const IsoReader& reader, const IsoFile& file) {
  const std::uint64_t base = std::uint64_t{file.sector} * kIsoBlockSize;
  if (file.size < kElfHeaderSize || base >= reader.Size() || file.size > reader.Size() - base) return false;
  return HasElfMagic(reader, base) && reader[base + 4] == 1 && reader[base + 5] == 1 &&
         reader.U16At(base + 16) == kExecutableType && reader.U16At(base + 18) == kMipsMachine;
}

}  // namespace

DiscRegion PalIsoExtractor::DetectRegion(const std::filesystem::path& image) {
  struct Release {
    std::string_view executable;
    DiscRegion region;
  };
  static constexpr std::array<Release, 4> kReleases = {{
      {"SCUS_914.62", DiscRegion::Usa},
      {"SCES_527.03", DiscRegion::Europe},
      {"SCPS_163.81", DiscRegion::Japan},
      {kKoreanExecutable, DiscRegion::Korea},
  }};

  const IsoReader reader(image, {});
  for (const IsoFile& file : RootFiles(reader)) {
    for (const Release& release : kReleases) {
      if (file.name != release.executable) continue;
      if (!IsMipsExecutable(reader, file)) Fail("Invalid game executable");
      return release.region;
    }
  }
  Fail("Select a USA, European, Japanese or Korean Wexley Tarn ISO");
}

void PalIsoExtractor::ExtractPal(const std::filesystem::path& image, const std::filesystem::path& output,
                                 const char* japaneseDiscMessage, std::uint64_t total,
                                 std::initializer_list<PalLanguageSlot> slots) const {
  const IsoReader reader(image, progressCallback_);
  const std::vector<IsoFile> files = RootFiles(reader);
  const IsoFile& executable = FindGameElf(files);
  if (IsJapaneseExecutable(executable)) Fail(japaneseDiscMessage);
  const std::uint64_t table = LocateLevelTable(reader, executable, kPalLevelTable);
  WritePalLevelIdentityMap(reader, table, output);
  reader.SetTotal(total);
  ExtractSoundBanks(reader, SoundBankFolder(output), kPalSoundBanks, "PAL");
  ExtractCutscenes(reader, executable, output, kPalCutscenes);
  // The slot is tested by the level extraction, after the banks and cutscenes are written.
  WrittenMusic music;
  for (const PalLanguageSlot slot : slots) ExtractSlot(reader, table, output, slot, music);
}

void PalIsoExtractor::Extract(const std::filesystem::path& image, const std::filesystem::path& output,
                              PalLanguageSlot slot) const {
  ExtractPal(image, output, "A PAL language slot cannot be selected for a Japanese SCPS ISO", kSingleSlotTotal,
             {slot});
}

void PalIsoExtractor::ExtractAllLanguages(const std::filesystem::path& image,
                                          const std::filesystem::path& output) const {
  ExtractPal(image, output, "Use automatic extraction for a Japanese SCPS ISO", kAllLanguagesTotal,
             {0, 1, 2, 3, 4});
}

void PalIsoExtractor::ExtractDetectedRegion(const std::filesystem::path& image,
                                            const std::filesystem::path& output) const {
  const IsoReader reader(image, progressCallback_);
  const std::vector<IsoFile> files = RootFiles(reader);
  const IsoFile& executable = FindGameElf(files);
  if (!IsJapaneseExecutable(executable)) {
    ExtractAllLanguages(image, output);
    return;
  }
  const std::uint64_t table = LocateLevelTable(reader, executable, kJapaneseLevelTable);
  reader.SetTotal(kJapaneseTotal);
  if (!reader.HasCallback()) WriteOut("Detected Japanese SCPS release; extracting both voice slots.\n");
  ExtractSoundBanks(reader, SoundBankFolder(output), kJapaneseSoundBanks, "Japanese");
  ExtractCutscenes(reader, executable, output, kJapaneseCutscenes);
  WrittenMusic music;
  for (std::uint32_t slot = 0; slot < kJapaneseSlotNames.size(); ++slot)
    ExtractJapaneseSlot(reader, table, output, slot, music);
}

void PalIsoExtractor::ExtractKorean(const std::filesystem::path& image, const std::filesystem::path& output) const {
  const IsoReader reader(image, progressCallback_);
  const std::vector<IsoFile> files = RootFiles(reader);
  const IsoFile* executable = nullptr;
  for (const IsoFile& file : files) {
    if (file.name == kKoreanExecutable) {
      executable = &file;
      break;
    }
  }
  if (executable == nullptr) Fail("Korean executable SCKA_208.57 was not found");
  reader.SetTotal(kSingleSlotTotal);
  ExtractSoundBanks(reader, SoundBankFolder(output), ReadKoreanSoundBanks(reader, *executable), "Korean");
  ExtractCutscenes(reader, *executable, output, kKoreanCutscenes);
  // The Korean level table and identity map come after the sound banks and cutscenes.
  const std::uint64_t table = LocateLevelTable(reader, *executable, kKoreanLevelTable);
  WriteKoreanLevelIdentityMap(reader, table, output);
  WrittenMusic music;
  ExtractKoreanSlot(reader, table, output, music);
}

}  // namespace lumo::pal
