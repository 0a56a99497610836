/*
 * Works out which release a disc image holds and extracts its sound banks, cutscenes and levels in
 * one sequence. The extracting methods of the class all funnel into Run, which opens the image,
 * matches its root directory against a ReleaseChoice and hands the chosen Release row to
 * ExtractRelease. What differs between releases comes from that row, so the plan itself never
 * tests for a region. Region detection is a separate path: it opens its own reader and writes
 * nothing.
 */
#include "unpacker/extractor.h"

#include <array>
#include <string_view>

#include "common/message.h"
#include "common/names.h"
#include "unpacker/cutscenes.h"
#include "unpacker/elf_mapping.h"
#include "unpacker/level_tables.h"
#include "unpacker/slots.h"
#include "unpacker/sound_banks.h"

namespace lumo::pal {

namespace {

// The result points into `files`, or is null when no name matches, so it must be copied before
// that vector goes away.
const IsoFile* FindKoreanExecutable(const std::vector<IsoFile>& files) {
  for (const IsoFile& file : files)
    if (file.name == kKoreanRelease.executable) return &file;
  return nullptr;
}

// The European release, unless the executable is the Japanese one.
IdentifiedRelease European(const IsoFile& executable, const char* japaneseDiscMessage) {
  if (IsJapaneseExecutable(executable)) Fail(japaneseDiscMessage);
  return {&kPalRelease, executable};
}

IdentifiedRelease EuropeanOrJapanese(const IsoFile& executable) {
  return {IsJapaneseExecutable(executable) ? &kJapaneseRelease : &kPalRelease, executable};
}

}  // namespace

IdentifiedRelease IdentifyRelease(const std::vector<IsoFile>& files, ReleaseChoice choice) {
  switch (choice) {
    case ReleaseChoice::European:
      return European(FindGameElf(files), "Use automatic extraction for a Japanese SCPS ISO");
    case ReleaseChoice::OneEuropeanSlot:
      return European(FindGameElf(files), "A PAL language slot cannot be selected for a Japanese SCPS ISO");
    case ReleaseChoice::EuropeanOrJapanese:
      return EuropeanOrJapanese(FindGameElf(files));
    case ReleaseChoice::Korean:
      if (const IsoFile* korean = FindKoreanExecutable(files)) return {&kKoreanRelease, *korean};
      Fail("Korean executable ", kKoreanRelease.executable, " was not found");
    case ReleaseChoice::Any:
      // This lookup can come back null, which lets the Korean search follow. An image holding both
      // kinds of executable therefore counts as European or Japanese.
      if (const IsoFile* executable = FindGameElfOrNone(files)) return EuropeanOrJapanese(*executable);
      if (const IsoFile* korean = FindKoreanExecutable(files)) return {&kKoreanRelease, *korean};
      Fail("European, Japanese or Korean executable (SCES/SCED/SCPS/SCKA) was not found");
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  Fail("unknown release choice");
}

std::optional<ReleaseChoice> ReleaseChoiceFor(std::string_view word, bool detectKorean) {
  // `detectKorean` matters only for an empty word; "korean" is accepted whatever its value.
  if (word.empty()) return detectKorean ? ReleaseChoice::Any : ReleaseChoice::EuropeanOrJapanese;
  // A word that is not recognised is folded into Unspecified and so ends as no value, like the
  // North American region.
  switch (SourceRegionFromWord(word).value_or(BrxSourceRegion::Unspecified)) {
    case BrxSourceRegion::Pal:
      return ReleaseChoice::European;
    case BrxSourceRegion::Japanese:
      // Naming the Japanese region does not refuse a European image, whereas the European choice
      // does refuse a Japanese one.
      return ReleaseChoice::EuropeanOrJapanese;
    case BrxSourceRegion::Korean:
      return ReleaseChoice::Korean;
    case BrxSourceRegion::Ntsc:  // the North American release is never extracted
    case BrxSourceRegion::Unspecified:
      break;
  }
  return std::nullopt;
}

void ExtractRelease(const IsoReader& reader, ProgressReporter& progress, const IsoFile& executable, const Release& release,
                    const OutputTree& tree, std::span<const std::uint32_t> slots, ExtractionListener* listener,
                    const ItemPolicy& policy) {
  std::uint64_t table = 0;
  // Sets `table` through the reference capture, so it has to run before the slot loop, which would
  // otherwise get offset 0. A release without a map writer still has its table located.
  const auto locateLevelTable = [&] {
    table = LocateLevelTable(reader, executable, release.levelTable);
    if (release.writeIdentityMap == nullptr) return;
    const std::string map = release.writeIdentityMap(reader, table, release.levelTable, tree);
    if (listener != nullptr) listener->IdentityMapWritten(map);
  };
  // With the table first, one that cannot be located ends the run before any bank or cutscene is
  // written; otherwise that failure comes after them.
  if (release.levelTableFirst) locateLevelTable();
  progress.SetTotal(release.Items(slots.size()));
  if (!release.announcement.empty()) progress.Line(release.announcement);
  ExtractSoundBanks(reader, progress, tree, std::filesystem::path(kWorldsFolder) / kSoundBanksFolder,
                    SoundBanksOf(release, reader, executable), std::string(release.name), policy);
  const CutsceneTable& cutscenes = release.cutscenes;
  ExtractCutscenes(reader, progress, executable, tree, kCutscenesFolder, cutscenes.address, cutscenes.languages, cutscenes.disc,
                   cutscenes.extraCount, policy);
  if (!release.levelTableFirst) locateLevelTable();
  // A European slot number is checked here, after the banks and cutscenes are written.
  WrittenMusic music;
  // Slots run in the caller's order and repeats are not removed: {2, 2} extracts slot 2 twice.
  // `music` is declared outside the loop so that each slot is given the same object.
  for (const std::uint32_t slot : slots) ExtractSlot(reader, progress, release, table, tree, slot, music, listener, policy);
}

DiscRegion PalIsoExtractor::DetectRegion(const std::filesystem::path& image) {
  struct Known {
    std::string_view executable;
    DiscRegion region;
  };
  static const std::array<Known, 4> kKnown = {{
      {kUsaExecutable, DiscRegion::Usa},
      {kPalRelease.executable, kPalRelease.region},
      {kJapaneseRelease.executable, kJapaneseRelease.region},
      {kKoreanRelease.executable, kKoreanRelease.region},
  }};

  const IsoReader reader(image);
  // Directory order decides, not the order of `kKnown`: the first root file bearing a known name
  // settles the result.
  for (const IsoFile& file : RootFiles(reader)) {
    for (const Known& known : kKnown) {
      // The match is exact and case-sensitive. RootFiles has already cut the version suffix, so an
      // entry stored as "NAME;1" is compared as "NAME".
      if (file.name != known.executable) continue;
      // A known name on a file that is not a MIPS executable ends the detection; later files are
      // not tried.
      if (!IsMipsExecutable(reader, file)) Fail("Invalid game executable");
      return known.region;
    }
  }
  Fail("Select a USA, European, Japanese or Korean Wexley Tarn ISO");
}

void PalIsoExtractor::Run(const std::filesystem::path& image, const OutputTree& tree, ReleaseChoice choice,
                          std::span<const std::uint32_t> slots) const {
  const IsoReader reader(image);
  ProgressReporter progress(progressCallback_, SteadyNowNs, progressLines_);
  // Comes before RootFiles, whose reads would break the listener's promise that only the size has
  // been read.
  if (listener_ != nullptr) listener_->ImageOpened(reader);
  // The vector from RootFiles is a temporary that dies with this statement; the result stays valid
  // because IdentifiedRelease holds its IsoFile by value.
  const IdentifiedRelease identified = IdentifyRelease(RootFiles(reader), choice);
  const Release& release = *identified.release;
  if (listener_ != nullptr) listener_->ReleaseIdentified(release);
  // Every slot of the release unless the run names its slots.
  std::vector<std::uint32_t> all(release.slots.size());
  for (std::uint32_t slot = 0; slot < all.size(); ++slot) all[slot] = slot;
  // An empty span means every slot, so a run over no slots cannot be requested. For a release with
  // two slots, `all` is {0, 1}; it must live until this call returns, since the span only refers
  // to it.
  ExtractRelease(reader, progress, identified.executable, release, tree, slots.empty() ? std::span<const std::uint32_t>(all) : slots,
                 listener_, *policy_);
}

void PalIsoExtractor::ExtractChosen(const std::filesystem::path& image, const OutputTree& tree,
                                    ReleaseChoice choice) const {
  Run(image, tree, choice, {});
}

void PalIsoExtractor::Extract(const std::filesystem::path& image, const OutputTree& tree,
                              PalLanguageSlot slot) const {
  // One element keeps the span from being empty, so Run does not widen it to all slots: slot 2
  // gives {2}.
  const std::uint32_t slots[] = {slot};
  Run(image, tree, ReleaseChoice::OneEuropeanSlot, slots);
}

void PalIsoExtractor::ExtractAllLanguages(const std::filesystem::path& image, const OutputTree& tree) const {
  ExtractChosen(image, tree, ReleaseChoice::European);
}

void PalIsoExtractor::ExtractDetectedRegion(const std::filesystem::path& image, const OutputTree& tree) const {
  ExtractChosen(image, tree, ReleaseChoice::EuropeanOrJapanese);
}

void PalIsoExtractor::ExtractKorean(const std::filesystem::path& image, const OutputTree& tree) const {
  ExtractChosen(image, tree, ReleaseChoice::Korean);
}

}  // namespace lumo::pal
