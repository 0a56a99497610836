#include "unpacker/slots.h"

#include <span>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/console.h"
#include "common/names.h"
#include "common/message.h"
#include "common/text.h"
#include "brx/walker.h"
#include "unpacker/decompress.h"
#include "unpacker/dialogue_music.h"
#include "unpacker/languages.h"
#include "unpacker/level_tables.h"

namespace lumo::pal {

namespace {

// Levels 0 to 2 stand alone; then nine levels per world, seven in the fifth.
constexpr std::size_t kStandaloneLevels = 3;
constexpr std::size_t kLevelsPerWorld = 9;

enum class Release { Pal, Japanese, Korean };

// One slot's run through the level table.
struct SlotLoop {
  Release release;
  const LevelTableLayout& layout;
  std::uint32_t slot;
  std::string_view slotName;
};

// The words of a level's table entry that the progress line prints, and the invalid
// descriptor message, by release.
std::string ProgressWords(const IsoReader& reader, const SlotLoop& loop, std::uint64_t entry,
                          const LevelDescriptor& descriptor) {
  switch (loop.release) {
    case Release::Pal:
      return Message("id=0x", Hex(reader.U32At(entry + 160)), " search=0x", Hex(reader.U32At(entry + 164)),
                     " task=0x", Hex(reader.U32At(entry + 168)));
    case Release::Japanese:
      return Message("id=0x", Hex(reader.U32At(entry + 64)), " search=0x", Hex(reader.U32At(entry + 68)),
                     " flags=0x", Hex(reader.U32At(entry + 72)), " file=0x", Hex(descriptor.identity));
    case Release::Korean:
      break;
  }
  return Message("id=0x", Hex(reader.U32At(entry + 32)), " file=0x", Hex(descriptor.identity));
}

[[noreturn]] void FailInvalidDescriptor(const SlotLoop& loop, std::size_t level) {
  switch (loop.release) {
    case Release::Pal:
      Fail("Invalid PAL descriptor at table index ", level, ", language ", std::string(loop.slotName));
    case Release::Japanese:
      Fail("Invalid Japanese descriptor at table index ", level, ", slot ", loop.slot);
    case Release::Korean:
      break;
  }
  Fail("Invalid Korean descriptor at table index ", level);
}

void ExtractLevels(const IsoReader& reader, std::uint64_t table, const std::filesystem::path& output,
                   const SlotLoop& loop, WrittenMusic& music) {
  const std::filesystem::path worlds = output / "Worlds";
  const bool printing = !reader.HasCallback();
  const BrxRegion region = loop.release == Release::Pal ? BrxRegion::Pal : BrxRegion::Japanese;
  for (std::size_t level = 0; level < kLevelCount; ++level) {
    reader.Report("Extracting worlds", PathFromUtf8(kLevelNames[level]));
    const std::uint64_t entry = table + level * loop.layout.entrySize;
    const LevelDescriptor descriptor = ReadLevelDescriptor(reader, entry + loop.slot * kLevelDescriptorSize);
    const std::string words = ProgressWords(reader, loop, entry, descriptor);
    if (!descriptor.IsUsable(reader)) FailInvalidDescriptor(loop, level);

    const std::filesystem::path dir = LevelDirectory(worlds, level) / PathFromUtf8(loop.slotName);
    const std::filesystem::path file = dir / PathFromUtf8(LevelFileName(level));
    pal::BrxWalker walker(StringEncoding::Detect, region, printing);
    {
      // Only the decompressed level outlives its decompression, and only until it is walked.
      std::vector<std::byte> bytes;
      {
        const std::vector<std::byte> compressed =
            reader.Read(std::uint64_t{descriptor.sector} * kIsoBlockSize, descriptor.size);
        bytes = Decompress(compressed, reader);
      }
      const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      // Walked before it is written: a level that fails its walk never takes the place of an
      // older file, and the failure names what is wrong with it.
      walker.WalkData(data);
      std::filesystem::create_directories(dir);
      const std::string failure = "Could not write " + PathToUtf8(file);
      WriteFileAtomically(file, {failure, failure}, data);
    }
    ExtractAudio(reader, dir / "Dialogs", walker.Dialogue());
    ExtractAudio(reader, dir / "Commentary", walker.Commentary());
    ExtractMusic(reader, worlds / "Music", walker.Music(), music);

    reader.FinishItem();
    if (printing) {
      const std::string counter =
          loop.release == Release::Korean ? "[Korean " : Message("[", std::string(loop.slotName), " ");
      WriteOut(Message(counter, level + 1, "/", kLevelCount, "] ", words, " ", PathToUtf8(file), "\n"));
    }
  }
}

}  // namespace

std::filesystem::path LevelDirectory(const std::filesystem::path& worlds, std::size_t levelIndex) {
  const std::filesystem::path title = PathFromUtf8(kLevelNames.at(levelIndex));
  if (levelIndex < kStandaloneLevels) return worlds / title;
  const std::size_t world = (levelIndex - kStandaloneLevels) / kLevelsPerWorld;
  return worlds / PathFromUtf8(kWorldNames.at(world)) / title;
}

void ExtractSlot(const IsoReader& reader, std::uint64_t table, const std::filesystem::path& output,
                 std::uint32_t slot, WrittenMusic& music) {
  if (slot >= kLanguageNames.size()) Fail("PAL language slot must be 0 through 4");
  ExtractLevels(reader, table, output, {Release::Pal, kPalLevelTable, slot, kLanguageNames[slot]}, music);
}

void ExtractJapaneseSlot(const IsoReader& reader, std::uint64_t table, const std::filesystem::path& output,
                         std::uint32_t slot, WrittenMusic& music) {
  ExtractLevels(reader, table, output, {Release::Japanese, kJapaneseLevelTable, slot, kJapaneseSlotNames.at(slot)},
                music);
}

void ExtractKoreanSlot(const IsoReader& reader, std::uint64_t table, const std::filesystem::path& output,
                       WrittenMusic& music) {
  ExtractLevels(reader, table, output, {Release::Korean, kKoreanLevelTable, 0, kKoreanLanguageNames[0]}, music);
}

}  // namespace lumo::pal
