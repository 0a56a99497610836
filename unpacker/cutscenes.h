#pragma once
// The cutscenes: the game executable holds a table of 32-byte descriptors that locate each
// movie on the disc (sector = w0 ^ w5, size = w1 ^ w7, identity = w2 ^ w6). Cutscenes 0 to 15
// lie at the table and onwards; the release's further cutscenes lie immediately before it,
// going backwards (16 at table - 32, 17 at table - 64). Each movie is split into its video,
// written as "Cutscene_NN.m2v", and its sound tracks, one "Cutscene_NN.wav" per language.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/names.h"
#include "common/output_tree.h"
#include "unpacker/damaged_items.h"
#include "unpacker/iso_reader.h"

namespace lumo::pal {

inline constexpr std::uint32_t kForwardCutscenes = 16;

// Each release's cutscene table: its address in the executable, the languages of the movies'
// sound sub-streams, the release's name in messages and the cutscenes stored before the table.
struct CutsceneTable {
  std::uint32_t address;
  std::span<const std::string_view> languages;
  const char* disc;
  std::uint32_t extraCount;
};

// The image offset of the table, checked to hold its cutscenes before and after it ("<disc>
// cutscene table lies outside the executable").
std::uint64_t LocateCutsceneTable(const IsoReader& reader, const IsoFile& executable, std::uint32_t tableAddress,
                                  const std::string& discName, std::uint32_t extraCount);

// Cutscene `number`'s movie in the image and its identity, checked to be a non-empty range
// inside the image ("Invalid <disc> cutscene descriptor <number>").
struct CutsceneLocation {
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
  std::uint32_t identity = 0;
};
CutsceneLocation ReadCutsceneLocation(const IsoReader& reader, std::uint64_t table, std::uint64_t number,
                                      const std::string& discName);
// The same, unchecked: the bytes the descriptor claims.
CutsceneLocation ClaimedCutscene(const IsoReader& reader, std::uint64_t table, std::uint64_t number);

// Writes 16 + `extraCount` cutscenes into `folder`. Sub-stream k from 1 to the number of
// languages goes to the folder of language k (sub-stream 1 is the first language); any other
// sub-stream goes to `folder` itself, where such tracks share one name, the later one replacing
// the earlier. `discName` names the release in messages.
// Each cutscene is one item of `policy`; a table outside the executable ends the run.
void ExtractCutscenes(const IsoReader& reader, ProgressReporter& progress, const IsoFile& executable, const OutputTree& tree,
                      const std::filesystem::path& folder,
                      std::uint32_t tableAddress, std::span<const std::string_view> languages,
                      const std::string& discName, std::uint32_t extraCount,
                      const ItemPolicy& policy = ItemPolicy::StopAtFirst());

}  // namespace lumo::pal
