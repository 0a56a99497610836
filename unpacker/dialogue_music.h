#pragma once
// The dialogue, commentary and music a level refers to. The read-only walk of each level
// collects the references; these turn them into files beside the level (dialogue and
// commentary, decoded to WAV) and into the one music folder shared by all levels (copied as
// they are).

#include <filesystem>
#include <set>
#include <string_view>
#include <vector>

#include "common/names.h"
#include "common/output_tree.h"
#include "unpacker/damaged_items.h"
#include "unpacker/iso_reader.h"

namespace lumo::pal {

// What a level's streams are called when one is damaged: "<kind> <file name> of <level>".
struct StreamOwner {
  std::string_view kind;   // "dialogue", "commentary" or "music"
  std::string_view level;  // the level's item name (damaged_items.h)
};

// One WAV file per distinct reference (sector and id; the size does not tell references apart).
// The folder is created with the first file, so a level without references gets none.
// `folder` is relative to the tree. Each stream is one item of `policy`.
void ExtractAudio(const IsoReader& reader, ProgressReporter& progress, const OutputTree& tree, const std::filesystem::path& folder,
                  const std::vector<AudioDescriptor>& references,
                  const ItemPolicy& policy = ItemPolicy::StopAtFirst(), StreamOwner owner = {"dialogue", {}});

// The music files one run has written. Music is shared by every level and slot of a run: the
// first reference of the run writes the file, replacing an older one from an earlier run.
using WrittenMusic = std::set<std::filesystem::path>;

// One ".mus" file per reference not yet in `written`, which it is added to. Later references of
// the run are neither written nor printed.
void ExtractMusic(const IsoReader& reader, ProgressReporter& progress, const OutputTree& tree, const std::filesystem::path& folder,
                  const std::vector<AudioDescriptor>& references, WrittenMusic& written,
                  const ItemPolicy& policy = ItemPolicy::StopAtFirst(), std::string_view level = {});

// Checks a level's references as ExtractAudio (dialogue, then commentary) and ExtractMusic will,
// in the same order and with the same messages, reading only each stream's header: a level whose
// audio would fail is refused before it is written.
void CheckLevelAudio(const IsoReader& reader, const std::vector<AudioDescriptor>& dialogue,
                     const std::vector<AudioDescriptor>& commentary, const std::vector<AudioDescriptor>& music);

}  // namespace lumo::pal
