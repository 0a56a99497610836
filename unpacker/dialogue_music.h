#pragma once
// The dialogue, commentary and music a level refers to. The read-only walk of each level
// collects the references; these turn them into files beside the level (dialogue and
// commentary, decoded to WAV) and into the one music folder shared by all levels (copied as
// they are).

#include <filesystem>
#include <vector>

#include "common/names.h"
#include "unpacker/iso_reader.h"

namespace lumo::pal {

// One WAV file per distinct reference (sector and id; the size does not tell references apart).
// The folder is created with the first file, so a level without references gets none.
void ExtractAudio(const IsoReader& reader, const std::filesystem::path& folder,
                  const std::vector<AudioDescriptor>& references);

// One ".mus" file per reference, unless something already exists under its name: music is
// shared between levels and slots, and the first copy written is kept.
void ExtractMusic(const IsoReader& reader, const std::filesystem::path& folder,
                  const std::vector<AudioDescriptor>& references);

}  // namespace lumo::pal
