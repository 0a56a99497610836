#pragma once
// What differs between the releases, in one place: the executable's name and the prefixes it is
// found by, the level, sound-bank and cutscene tables with their addresses and layouts, the
// language or voice slots, the words a level's progress line prints, the identity map and its
// order, and the walker settings its levels are walked (unpacker) and converted (port) with.
// The extraction plan (extractor.cpp) reads a release's row, and the finding of the executable
// below reads the rows' names; nothing else tells the releases apart.

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brx/regions.h"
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

// The prefixes a release's executable is found by (FindGameElf), each followed by "_" or "-".
inline constexpr std::array<std::string_view, 2> kEuropeanPrefixes = {"SCES", "SCED"};
inline constexpr std::array<std::string_view, 1> kJapanesePrefixes = {"SCPS"};

// Writes a release's level identity map into the root of the tree from its level table, and
// returns the text it wrote.
using IdentityMapWriter = std::string (*)(const IsoReader& reader, std::uint64_t table, const LevelTableLayout& layout,
                                   const OutputTree& tree);
// Writes the records of the same map into any stream.
using IdentityRecordsWriter = void (*)(const IsoReader& reader, std::uint64_t table, const LevelTableLayout& layout,
                                       std::ostream& out);

struct Release {
  DiscRegion region;
  std::string_view name;        // names the release in messages: "PAL", "Japanese", "Korean"
  std::string_view executable;  // the game executable's name in the image's root
  // The name prefixes FindGameElf knows the executable by; none: only its exact name finds it.
  std::span<const std::string_view> executablePrefixes;
  LevelTableLayout levelTable;
  // Whether the level table is located (and the identity map written) before the banks and
  // cutscenes are extracted, or only after them.
  bool levelTableFirst;
  IdentityMapWriter writeIdentityMap;          // none for the Japanese release
  IdentityRecordsWriter writeIdentityRecords;  // the same map's records into any stream; none as above
  std::span<const SoundBankLocation> fixedBanks;  // empty: read from kKoreanSoundBankTable
  CutsceneTable cutscenes;
  std::span<const std::string_view> slots;
  std::array<ProgressWord, 3> words;
  std::size_t wordCount;
  bool printsFileIdentity;  // the progress line ends its words with "file=0x<identity>"
  SlotNaming slotNaming;
  std::string_view announcement;  // a progress line before the banks, or empty
  // The walker settings of its levels: the read-only walk of the extraction, and the conversion.
  BrxRegion walkerRegion;
  BrxSourceRegion converterRegion;

  std::span<const ProgressWord> ProgressWords() const { return std::span(words).first(wordCount); }
  // The items a plan over `slotCount` slots finishes: its levels, the banks and the cutscenes.
  std::uint64_t Items(std::size_t slotCount) const;
};

extern const Release kPalRelease;
extern const Release kJapaneseRelease;
extern const Release kKoreanRelease;
// The North American release is only recognised, never extracted.
inline constexpr std::string_view kUsaExecutable = "SCUS_914.62";

// The first root file whose name begins with a European or Japanese executable prefix, with "_"
// or "-" after it.
const IsoFile& FindGameElf(const std::vector<IsoFile>& files);
// The same, or nullptr when there is none.
const IsoFile* FindGameElfOrNone(const std::vector<IsoFile>& files);
// Whether an executable name (as FindGameElf returns it) is the Japanese release's.
bool IsJapaneseExecutable(const IsoFile& executable);

// The banks of a release, from its fixed list or the executable's table.
std::array<SoundBankLocation, 7> SoundBanksOf(const Release& release, const IsoReader& reader,
                                              const IsoFile& executable);

}  // namespace lumo::pal
