#pragma once
// The levels of one language or voice slot: for each of the 46 levels, read and decompress it,
// write it into its folder, walk it read-only and extract the dialogue, commentary and music it
// refers to.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/output_tree.h"
#include "unpacker/damaged_items.h"
#include "unpacker/dialogue_music.h"
#include "unpacker/extraction_listener.h"
#include "unpacker/iso_reader.h"
#include "unpacker/releases.h"

namespace lumo::pal {

// The folder of a level inside "Worlds": the first three levels directly, the others inside
// their world's folder.
std::filesystem::path LevelDirectory(const std::filesystem::path& worlds, std::size_t levelIndex);
// The world a level belongs to (an index into kWorldNames), or none for the first levels.
std::optional<std::size_t> LevelWorld(std::size_t levelIndex);

// The levels of one language or voice slot of a release, from its level table at `table`
// (European slots 0 to 4: English, French, German, Spanish, Italian; Japanese voice slots 0 and
// 1: Japanese, English; the Korean release's one slot). `music` holds the music files the run has
// written so far (shared by all slots of a run). `listener` (optional) receives each level once
// it is written. `policy` says whether a damaged level or stream ends the run or is named and
// passed over (damaged_items.h).
void ExtractSlot(const IsoReader& reader, ProgressReporter& progress, const Release& release, std::uint64_t table, const OutputTree& tree,
                 std::uint32_t slot, WrittenMusic& music, ExtractionListener* listener = nullptr,
                 const ItemPolicy& policy = ItemPolicy::StopAtFirst());

}  // namespace lumo::pal
