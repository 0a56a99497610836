#include "port/room.h"

#include <system_error>

#include "common/file_system.h"
#include "common/message.h"
#include "port/run_end.h"
#include "port/shown_text.h"

namespace lumo::port {

namespace {

// The least a compressed level gives back: a group of eight literals reads 9 bytes and writes 8;
// every back-reference writes more than it reads.
constexpr std::uint64_t kLeastOutPer = 8, kLeastOutOf = 9;

// Measured on the realistic European test disc (builders/make_test_disc.sh europe --scale 1):
// its levels take 104.6 MB on the disc and are written as 279.6 MB, with 79.7 MB of dialogue,
// commentary and music and 746.3 MB of converted levels; its cutscenes take 182.4 MB and are
// written as 178.9 MB. In thousandths of a byte per byte of a level on the disc, and per byte
// of a cutscene.
constexpr std::uint64_t kExtractedPerLevelByte = 2673;
constexpr std::uint64_t kAudioPerLevelByte = 762;
constexpr std::uint64_t kConvertedPerLevelByte = 7134;
constexpr std::uint64_t kWrittenPerCutsceneByte = 981;

std::uint64_t Thousandths(std::uint64_t bytes, std::uint64_t factor) { return bytes / 1000 * factor + bytes % 1000 * factor / 1000; }

// The bytes of the regular files below `folder`, links not followed.
std::uint64_t FilesBelow(const std::filesystem::path& folder) {
  std::uint64_t bytes = 0;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    if (it->is_symlink(ignored)) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(ignored)) bytes += it->file_size(ignored);
  }
  return bytes;
}

}  // namespace

RoomNeeded RoomFor(const ImageSurvey& survey) {
  RoomNeeded needed;
  needed.extraction = survey.bankBytes + survey.levelBytes / kLeastOutOf * kLeastOutPer;
  needed.estimate = survey.bankBytes + Thousandths(survey.cutsceneBytes, kWrittenPerCutsceneByte) +
                    Thousandths(survey.levelBytes, kExtractedPerLevelByte + kAudioPerLevelByte + kConvertedPerLevelByte);
  if (needed.estimate < needed.extraction) needed.estimate = needed.extraction;
  return needed;
}

std::optional<RoomFree> RoomAt(const std::filesystem::path& folder) {
  RoomFree room;
  if (!system::FreeSpace(folder, room.free)) return std::nullopt;
  room.replaceable = FilesBelow(folder);
  return room;
}

RoomVerdict JudgeRoom(const RoomNeeded& needed, const RoomFree& room, const std::filesystem::path& folder) {
  const std::string drive = ShownPath(FullPath(folder));
  const std::string free = room.replaceable == 0 ? Message(SizeText(room.free), " is free")
                                                 : Message(SizeText(room.free), " is free (and ", SizeText(room.replaceable),
                                                           " in the files already there, which the run replaces)");
  const std::uint64_t offered = room.free + room.replaceable;
  RoomVerdict verdict;
  if (offered < needed.extraction) {
    verdict.refusal = Message("Not enough free space on the drive of ", drive, ": the extraction needs at least ",
                              SizeText(needed.extraction), ", and ", free);
  } else if (offered < needed.estimate) {
    verdict.warning = Message("Warning: the drive of ", drive, " may fill up: the whole run is estimated to write ",
                              SizeText(needed.estimate), ", and ", free);
  }
  return verdict;
}

}  // namespace lumo::port
