/*
 * Turns level indexes, stream ids and cutscene numbers into file names, and a level's path into
 * that of its converted copy. Nothing here touches the disk or keeps state. The same number
 * therefore gives the same name wherever it is asked for.
 */
#include "common/names.h"

#include <cstdio>

namespace lumo {

// The position is the level index; a missing title would still compile, leaving an empty last
// entry.
const std::array<std::string_view, kLevelCount> kLevelNames = {
    "Lantern Harbour",     "Copperfield Docks",   "The Drowned Bell",    "Mosswick Lane",
    "Gable Rooftops",      "Tinker's Loft",       "Old Mill Race",       "Saltmarsh Ferry",
    "Quayside Vault",      "Harbourmaster",       "Sunken Arcade",       "Glasswing Fen",
    "Reedwater Crossing",  "Heron Hollow",        "The Willow Locks",    "Marsh Lantern",
    "Frog Chorus Falls",   "Peat Cutter's Camp",  "Bogmoth Nest",        "Cinder Ridge",
    "Ashfall Quarry",      "Ember Gatehouse",     "The Kiln Steps",      "Slag Run",
    "Foundry Belly",       "Bellows Chamber",     "Smelter's Crown",     "Frostpine Trail",
    "Icicle Gallery",      "Glacier Orchard",     "Snowdrift Abbey",     "Belltower Pass",
    "Hailstone Bridge",    "The Frozen Loom",     "Winter Observatory",  "Clockwork Spire",
    "Gearwell Yard",       "Pendulum Walk",       "The Escapement",      "Cogwheel Market",
    "Mainspring Hall",     "Chime Vault",         "Starlit Atrium",      "The Last Workshop",
    "Keeper's Study",      "Quillmere Finale",
};

const std::array<std::string_view, kWorldCount> kWorldNames = {
    "Harbour Town", "Fenlands", "Cinder Works", "Frostreach", "Clocktower",
};

std::string LevelFileName(std::size_t levelIndex) {
  // at() throws std::out_of_range for an index of 46 or more.
  return std::string(kLevelNames.at(levelIndex)) + ".brx";
}

std::string AudioFileName(const AudioDescriptor& descriptor) {
  // The widths below are minimums: two full 32-bit values take eight digits each, 25 characters
  // plus the terminator.
  char name[32];
  std::snprintf(name, sizeof name, "VAG_%04X_%06X.wav", static_cast<unsigned>(descriptor.id),
                static_cast<unsigned>(descriptor.sector));
  return name;
}

std::string MusicFileName(std::uint32_t id) {
  char name[24];
  std::snprintf(name, sizeof name, "MUSID_%02X.mus", static_cast<unsigned>(id));
  return name;
}

std::string CutsceneBaseName(std::uint64_t number) {
  std::string digits = std::to_string(number);
  // Adds one zero at most: 7 gives 07, while 12 and 123 stay.
  if (digits.size() < 2) digits.insert(0, 1, '0');
  return "Cutscene_" + digits;
}

std::string CutsceneVideoName(std::uint64_t number) { return CutsceneBaseName(number) + ".m2v"; }
std::string CutsceneAudioName(std::uint64_t number) { return CutsceneBaseName(number) + ".wav"; }

std::filesystem::path RebuiltPath(const std::filesystem::path& level) {
  std::filesystem::path output = level;
  // The stem loses only the last extension, and += appends without a separator: Worlds/Snow.v2.brx
  // becomes Worlds/Snow.v2_Rebuilt.brx.
  output.replace_filename(level.stem());
  output += "_Rebuilt.brx";
  return output;
}

}  // namespace lumo
