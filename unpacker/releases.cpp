/*
 * Holds one constant row per release and the functions that read the rows. The executable is found
 * by comparing file names with the prefixes of the European and Japanese rows; the Korean name
 * matches neither. A row also decides whether the sound banks come from a fixed list or from a
 * table in the executable.
 */
#include "unpacker/releases.h"

#include "common/message.h"

namespace lumo::pal {

// wordCount has to match the filled entries of words, since ProgressWords returns just that many.
// Each offset counts from the start of a level's entry: the word at 168 takes the last four bytes
// of a 172-byte entry.
const Release kPalRelease{
    .region = DiscRegion::Europe,
    .name = "PAL",
    .executable = "SCES_527.03",
    .executablePrefixes = kEuropeanPrefixes,
    .levelTable = kPalLevelTable,
    .levelTableFirst = true,
    .writeIdentityMap = WritePalLevelIdentityMap,
    .writeIdentityRecords = WritePalLevelIdentityRecords,
    .fixedBanks = kPalSoundBanks,
    .cutscenes = kPalCutscenes,
    .slots = kLanguageNames,
    .words = {{{"id", 160}, {"search", 164}, {"task", 168}}},
    .wordCount = 3,
    .printsFileIdentity = false,
    .slotNaming = SlotNaming::Language,
    .announcement = {},
    .walkerRegion = BrxRegion::Pal,
    .converterRegion = BrxSourceRegion::Pal,
};

const Release kJapaneseRelease{
    .region = DiscRegion::Japan,
    .name = "Japanese",
    .executable = "SCPS_163.81",
    .executablePrefixes = kJapanesePrefixes,
    .levelTable = kJapaneseLevelTable,
    .levelTableFirst = true,
    .writeIdentityMap = nullptr,
    .writeIdentityRecords = nullptr,
    .fixedBanks = kJapaneseSoundBanks,
    .cutscenes = kJapaneseCutscenes,
    .slots = kJapaneseSlotNames,
    .words = {{{"id", 64}, {"search", 68}, {"flags", 72}}},
    .wordCount = 3,
    .printsFileIdentity = true,
    .slotNaming = SlotNaming::Number,
    .announcement = "Detected Japanese SCPS release; extracting both voice slots.\n",
    .walkerRegion = BrxRegion::Japanese,
    .converterRegion = BrxSourceRegion::Japanese,
};

// Korean levels carry the two-table localization of the Japanese build: the read-only walk
// treats them as Japanese, the conversion names them Korean.
const Release kKoreanRelease{
    .region = DiscRegion::Korea,
    .name = "Korean",
    .executable = "SCKA_208.57",
    .executablePrefixes = {},
    .levelTable = kKoreanLevelTable,
    .levelTableFirst = false,
    .writeIdentityMap = WriteKoreanLevelIdentityMap,
    .writeIdentityRecords = WriteKoreanLevelIdentityRecords,
    .fixedBanks = {},
    .cutscenes = kKoreanCutscenes,
    .slots = kKoreanLanguageNames,
    .words = {{{"id", 32}}},
    .wordCount = 1,
    .printsFileIdentity = true,
    .slotNaming = SlotNaming::None,
    .announcement = {},
    .walkerRegion = BrxRegion::Japanese,
    .converterRegion = BrxSourceRegion::Korean,
};

namespace {

// The size test comes before the index, because a name that is just SCES has no character after
// the prefix. SCES_527.03 passes with the underscore at index 4, SCESX fails, and a row without
// prefixes matches nothing.
bool HasPrefixOf(const IsoFile& file, const Release& release) {
  const std::string_view name = file.name;
  for (const std::string_view prefix : release.executablePrefixes)
    if (name.starts_with(prefix) && name.size() > prefix.size() && (name[prefix.size()] == '_' || name[prefix.size()] == '-'))
      return true;
  return false;
}

}  // namespace

// The first match in list order wins. The result points into files, so the list has to outlive it
// unchanged.
const IsoFile* FindGameElfOrNone(const std::vector<IsoFile>& files) {
  for (const IsoFile& file : files)
    if (HasPrefixOf(file, kPalRelease) || HasPrefixOf(file, kJapaneseRelease)) return &file;
  return nullptr;
}

const IsoFile& FindGameElf(const std::vector<IsoFile>& files) {
  const IsoFile* const found = FindGameElfOrNone(files);
  if (found == nullptr) Fail("PAL/Japanese executable (SCES/SCED/SCPS) was not found");
  return *found;
}

bool IsJapaneseExecutable(const IsoFile& executable) { return HasPrefixOf(executable, kJapaneseRelease); }

// A European plan over all five slots counts 46 * 5 = 230 levels; with fewer slots only that part
// shrinks, while the banks and cutscenes stay.
std::uint64_t Release::Items(std::size_t slotCount) const {
  return std::uint64_t{kLevelCount} * slotCount + kSoundBankNames.size() + kForwardCutscenes + cutscenes.extraCount;
}

std::array<SoundBankLocation, 7> SoundBanksOf(const Release& release, const IsoReader& reader,
                                              const IsoFile& executable) {
  // An empty list, as in the Korean row, selects the executable's table. A fixed list must hold
  // seven banks, the size of the array it is copied into.
  if (release.fixedBanks.empty()) return ReadKoreanSoundBanks(reader, executable);
  std::array<SoundBankLocation, 7> banks;
  std::copy(release.fixedBanks.begin(), release.fixedBanks.end(), banks.begin());
  return banks;
}

}  // namespace lumo::pal
