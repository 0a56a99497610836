#pragma once
// The one list of level and world titles. The unpacker names the level files and folders it
// writes after them, and the converter rewrites level references to the same file names, so
// both programs must read them from here.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace lumo {

inline constexpr std::size_t kLevelCount = 46;
inline constexpr std::size_t kWorldCount = 5;

// Display titles, indexed by level index. Each is at most 23 characters and valid as a file
// name on Windows and Linux.
extern const std::array<std::string_view, kLevelCount> kLevelNames;
extern const std::array<std::string_view, kWorldCount> kWorldNames;

// The level's file name: its title followed by ".brx".
std::string LevelFileName(std::size_t levelIndex);

}  // namespace lumo
