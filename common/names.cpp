#include "common/names.h"

namespace lumo {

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
  return std::string(kLevelNames.at(levelIndex)) + ".brx";
}

}  // namespace lumo
