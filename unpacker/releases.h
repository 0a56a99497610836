#pragma once
// What differs between the releases the unpacker reads, in one place: the executable's name,
// the level, sound-bank and cutscene tables with their addresses and layouts, the language or
// voice slots, the words a level's progress line prints, and the order of the identity map.
// The extraction plan (extractor.cpp) reads a release's row and nothing else tells the
// releases apart.

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "unpacker/cutscenes.h"
#include "unpacker/iso_reader.h"
#include "unpacker/level_tables.h"
#include "unpacker/sound_banks.h"

namespace lumo::pal {

enum class DiscRegion : std::uint32_t {
  Usa = 0,
  Europe = 1,
  Japan = 2,
  Korea = 3,
};

// The language names of each release, in the order the disc uses them. One list per release
// serves both the level slots (one folder per slot) and the cutscene audio (sub-stream k goes to
// language k's folder).
// European language slots 0 to 4, and the order of a European movie's audio sub-streams.
inline constexpr std::array<std::string_view, 5> kLanguageNames = {"English", "French", "German", "Spanish",
                                                                   "Italian"};
// Japanese voice slots 0 and 1, and the order of a Japanese movie's audio sub-streams.
inline constexpr std::array<std::string_view, 2> kJapaneseSlotNames = {"Japanese", "English"};
// The Korean release's one slot and one audio sub-stream.
inline constexpr std::array<std::string_view, 1> kKoreanLanguageNames = {"Korean"};

// The level tables: address in the executable, entry size, descriptors (slots) per entry.
inline constexpr LevelTableLayout kPalLevelTable{"PAL", 0x2490F0, 172, 5};
inline constexpr LevelTableLayout kJapaneseLevelTable{"Japanese", 0x249330, 76, 2};
inline constexpr LevelTableLayout kKoreanLevelTable{"Korean", 0x249C70, 44, 1};

// The European and Japanese banks lie at fixed sectors; the Korean executable holds a table of
// stream descriptors for them.
inline constexpr std::array<SoundBankLocation, 7> kPalSoundBanks = {{
    {kSoundBankNames[0], 436530},
    {kSoundBankNames[1], 846450},
    {kSoundBankNames[2], 451929},
    {kSoundBankNames[3], 465346},
    {kSoundBankNames[4], 526807},
    {kSoundBankNames[5], 546447},
    {kSoundBankNames[6], 417181},
}};
inline constexpr std::array<SoundBankLocation, 7> kJapaneseSoundBanks = {{
    {kSoundBankNames[0], 668402},
    {kSoundBankNames[1], 840090},
    {kSoundBankNames[2], 673845},
    {kSoundBankNames[3], 677665},
    {kSoundBankNames[4], 705147},
    {kSoundBankNames[5], 715481},
    {kSoundBankNames[6], 658067},
}};
inline constexpr std::uint32_t kKoreanSoundBankTable = 0x2470C0;

// The cutscene tables.
inline constexpr CutsceneTable kPalCutscenes{0x24B0F0, kLanguageNames, "PAL", 1};
inline constexpr CutsceneTable kJapaneseCutscenes{0x24A210, kJapaneseSlotNames, "Japanese", 2};
inline constexpr CutsceneTable kKoreanCutscenes{0x24A570, kKoreanLanguageNames, "Korean", 1};

// A word of a level's table entry that the level's progress line prints: "<label>=0x<hex>".
struct ProgressWord {
  std::string_view label;
  std::uint32_t offset;  // from the start of the entry
};

// How the message for an unusable level descriptor names the slot.
enum class SlotNaming { Language, Number, None };

struct Release {
  DiscRegion region;
  std::string_view name;        // names the release in messages: "PAL", "Japanese", "Korean"
  std::string_view executable;  // the game executable's name in the image's root
  LevelTableLayout levelTable;
  // Whether the level table is located (and the identity map written) before the banks and
  // cutscenes are extracted, or only after them.
  bool levelTableFirst;
  // Writes the level identity map into the root of the tree and returns its text; none for the
  // Japanese release.
  std::string (*writeIdentityMap)(const IsoReader& reader, std::uint64_t table, const OutputTree& tree);
  // The same map's records into any stream (none for the Japanese release).
  void (*writeIdentityRecords)(const IsoReader& reader, std::uint64_t table, std::ostream& out);
  std::span<const SoundBankLocation> fixedBanks;  // empty: read from kKoreanSoundBankTable
  CutsceneTable cutscenes;
  std::span<const std::string_view> slots;
  std::array<ProgressWord, 3> words;
  std::size_t wordCount;
  bool printsFileIdentity;  // the progress line ends its words with "file=0x<identity>"
  SlotNaming slotNaming;
  std::string_view announcement;  // a progress line before the banks, or empty

  std::span<const ProgressWord> ProgressWords() const { return std::span(words).first(wordCount); }
  // The items a plan over `slotCount` slots finishes: its levels, the banks and the cutscenes.
  std::uint64_t Items(std::size_t slotCount) const;
};

extern const Release kPalRelease;
extern const Release kJapaneseRelease;
extern const Release kKoreanRelease;
// The North American release is only recognised, never extracted.
inline constexpr std::string_view kUsaExecutable = "SCUS_914.62";

// The banks of a release, from its fixed list or the executable's table.
std::array<SoundBankLocation, 7> SoundBanksOf(const Release& release, const IsoReader& reader,
                                              const IsoFile& executable);

}  // namespace lumo::pal
