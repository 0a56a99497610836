#pragma once
// Room on the drive before a run writes anything. From the tables the image survey read, the
// port knows a floor for what the extraction writes (the sound banks byte for byte, and every
// level at least 8 of each 9 bytes it takes on the disc, the least the level compression can
// give back) and estimates the whole run (the levels decompressed, their dialogue and music,
// the cutscenes and the converted levels) by factors measured on the realistic test disc. A run
// that cannot fit the floor does not start; one that may not fit the estimate is warned.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "port/image_survey.h"

namespace lumo::port {

struct RoomNeeded {
  std::uint64_t extraction = 0;  // at least this much is written by the extraction
  std::uint64_t estimate = 0;    // about this much by the whole run
};

RoomNeeded RoomFor(const ImageSurvey& survey);

// What the drive of the output folder offers: its free bytes, and the bytes of the files already
// in the folder (a run replaces the files it writes again, so their room comes back).
struct RoomFree {
  std::uint64_t free = 0;
  std::uint64_t replaceable = 0;
};

// Nothing when the system cannot say how much is free.
std::optional<RoomFree> RoomAt(const std::filesystem::path& folder);

// The refusal ("Not enough free space ...") when the floor does not fit, the warning when the
// estimate does not, or nothing.
struct RoomVerdict {
  std::string refusal;
  std::string warning;
};
RoomVerdict JudgeRoom(const RoomNeeded& needed, const RoomFree& room, const std::filesystem::path& folder);

}  // namespace lumo::port
