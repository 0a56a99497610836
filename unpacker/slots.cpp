#include "unpacker/slots.h"

#include <span>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/names.h"
#include "common/message.h"
#include "common/text.h"
#include "brx/walker.h"
#include "unpacker/decompress.h"
#include "unpacker/dialogue_music.h"
#include "unpacker/level_tables.h"

namespace lumo::pal {

namespace {

// Levels 0 to 2 stand alone; then nine levels per world, seven in the fifth.
constexpr std::size_t kStandaloneLevels = 3;
constexpr std::size_t kLevelsPerWorld = 9;

// The words of a level's table entry that its progress line prints.
std::string ProgressWords(const IsoReader& reader, const Release& release, std::uint64_t entry,
                          const LevelDescriptor& descriptor) {
  std::string words;
  for (const ProgressWord& word : release.ProgressWords())
    words += Message(words.empty() ? "" : " ", word.label, "=", PrefixedHex(reader.U32At(entry + word.offset)));
  if (release.printsFileIdentity) words += Message(" file=", PrefixedHex(descriptor.identity));
  return words;
}

[[noreturn]] void FailInvalidDescriptor(const Release& release, std::uint32_t slot, std::size_t level) {
  const std::string start = Message("Invalid ", release.name, " descriptor at table index ", level);
  switch (release.slotNaming) {
    case SlotNaming::Language:
      Fail(start, ", language ", release.slots[slot]);
    case SlotNaming::Number:
      Fail(start, ", slot ", slot);
    case SlotNaming::None:
      break;
  }
  Fail(start);
}

}  // namespace

void ExtractSlot(const IsoReader& reader, ProgressReporter& progress, const Release& release, std::uint64_t table, const OutputTree& tree,
                 std::uint32_t slot, WrittenMusic& music, ExtractionListener* listener, const ItemPolicy& policy) {
  if (slot >= release.slots.size())
    Fail(release.name, " language slot must be 0 through ", release.slots.size() - 1);
  const std::string_view slotName = release.slots[slot];
  const std::filesystem::path worlds = kWorldsFolder;
  const bool printing = progress.Printing();
  for (std::size_t level = 0; level < kLevelCount; ++level) {
    progress.Report(ExtractionStage::Worlds, PathFromUtf8(kLevelNames[level]));
    const std::uint64_t entry = table + level * release.levelTable.entrySize;
    const LevelDescriptor descriptor = ReadLevelDescriptor(reader, entry + slot * kLevelDescriptorSize);
    const std::string words = ProgressWords(reader, release, entry, descriptor);
    const DiscItem item{LevelItemName(release, level, slot), std::uint64_t{descriptor.sector} * kIsoBlockSize,
                        descriptor.size};

    const std::filesystem::path dir = LevelDirectory(worlds, level) / PathFromUtf8(slotName);
    const std::filesystem::path file = dir / PathFromUtf8(LevelFileName(level));
    // The walk traces with the progress lines, while the run prints them.
    pal::BrxWalker walker(StringEncoding::Detect, release.walkerRegion, printing,
                          [&](std::string_view text) { progress.Line(text); });
    const bool extracted = policy.Item(item, [&] {
      if (!descriptor.IsUsable(reader)) FailInvalidDescriptor(release, slot, level);
      // Only the decompressed level outlives its decompression, and only until it is handed on.
      std::vector<std::byte> bytes;
      {
        const std::vector<std::byte> compressed =
            reader.Read(std::uint64_t{descriptor.sector} * kIsoBlockSize, descriptor.size, progress);
        bytes = Decompress(compressed, progress);
      }
      const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      // Walked, and its audio checked against the image, before it is written: a level that
      // would fail never takes the place of an older file, and the failure names what is wrong.
      walker.WalkData(data);
      // A run that stops at the first damaged item checks the level's audio first, so that the
      // level is not written when its audio would end the run; a run that goes on names each
      // damaged stream by itself and keeps the level.
      if (!policy.GoesOn()) CheckLevelAudio(reader, walker.Dialogue(), walker.Commentary(), walker.Music());
      tree.Write(file, WriteMessages(WriteWording::Write, PathToUtf8(tree.PathOf(file))), data);
      if (listener != nullptr) listener->LevelExtracted(file, std::move(bytes));
    });
    if (!extracted) {
      policy.Dependent("the audio and the converted level of " + item.name, "the level is damaged");
      progress.FinishItem();
      continue;
    }
    ExtractAudio(reader, progress, tree, dir / kDialogsFolder, walker.Dialogue(), policy, {"dialogue", item.name});
    ExtractAudio(reader, progress, tree, dir / kCommentaryFolder, walker.Commentary(), policy, {"commentary", item.name});
    ExtractMusic(reader, progress, tree, worlds / kMusicFolder, walker.Music(), music, policy, item.name);

    progress.FinishItem();
    progress.Line(Message("[", slotName, " ", level + 1, "/", kLevelCount, "] ", words, " ",
                                   PathToUtf8(tree.PathOf(file)), "\n"));
  }
}

std::optional<std::size_t> LevelWorld(std::size_t levelIndex) {
  if (levelIndex < kStandaloneLevels) return std::nullopt;
  return (levelIndex - kStandaloneLevels) / kLevelsPerWorld;
}

std::filesystem::path LevelDirectory(const std::filesystem::path& worlds, std::size_t levelIndex) {
  const std::filesystem::path title = PathFromUtf8(kLevelNames.at(levelIndex));
  const std::optional<std::size_t> world = LevelWorld(levelIndex);
  if (!world) return worlds / title;
  return worlds / PathFromUtf8(kWorldNames.at(*world)) / title;
}

}  // namespace lumo::pal
