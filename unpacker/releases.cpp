#include "unpacker/releases.h"

namespace lumo::pal {

const Release kPalRelease{
    DiscRegion::Europe,
    "PAL",
    "SCES_527.03",
    kPalLevelTable,
    true,
    WritePalLevelIdentityMap,
    WritePalLevelIdentityRecords,
    kPalSoundBanks,
    kPalCutscenes,
    kLanguageNames,
    {{{"id", 160}, {"search", 164}, {"task", 168}}},
    3,
    false,
    SlotNaming::Language,
    {},
};

const Release kJapaneseRelease{
    DiscRegion::Japan,
    "Japanese",
    "SCPS_163.81",
    kJapaneseLevelTable,
    true,
    nullptr,
    nullptr,
    kJapaneseSoundBanks,
    kJapaneseCutscenes,
    kJapaneseSlotNames,
    {{{"id", 64}, {"search", 68}, {"flags", 72}}},
    3,
    true,
    SlotNaming::Number,
    "Detected Japanese SCPS release; extracting both voice slots.\n",
};

const Release kKoreanRelease{
    DiscRegion::Korea,
    "Korean",
    "SCKA_208.57",
    kKoreanLevelTable,
    false,
    WriteKoreanLevelIdentityMap,
    WriteKoreanLevelIdentityRecords,
    {},
    kKoreanCutscenes,
    kKoreanLanguageNames,
    {{{"id", 32}}},
    1,
    true,
    SlotNaming::None,
    {},
};

std::uint64_t Release::Items(std::size_t slotCount) const {
  return std::uint64_t{kLevelCount} * slotCount + kSoundBankNames.size() + kForwardCutscenes + cutscenes.extraCount;
}

std::array<SoundBankLocation, 7> SoundBanksOf(const Release& release, const IsoReader& reader,
                                              const IsoFile& executable) {
  if (release.fixedBanks.empty()) return ReadKoreanSoundBanks(reader, executable);
  std::array<SoundBankLocation, 7> banks;
  std::copy(release.fixedBanks.begin(), release.fixedBanks.end(), banks.begin());
  return banks;
}

}  // namespace lumo::pal
