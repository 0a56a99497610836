#pragma once
// The lines that end a run, after its summary line: where the files went, which release was
// found, how much was written, and a verdict a user can act on ("Done." or what failed and what
// to do next). The summary line keeps its own fixed form for scripts; these lines are for people.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::port {

// Where a port run stopped, which decides what the user is told to do next.
enum class PortStop {
  Finished,     // everything extracted and converted, SHA256SUMS written
  NotStarted,   // the folder could not be taken for the run (in use, not creatable) or set up
  Image,        // the image could not be read as a disc of a supported release
  NoRoom,       // the drive has less free space than the extraction needs; nothing was written
  Writing,      // a file could not be read or written (the system gave a reason)
  Memory,       // the run ran out of memory
  Conversions,  // some levels did not convert; the others are written
  Record,       // everything converted, but SHA256SUMS could not be written
  Kept,         // everything converted and SHA256SUMS written, but files an earlier run wrote were kept
  Damaged,      // damaged items of the disc were passed over; everything intact is written
};

struct PortEnd {
  std::filesystem::path folder;  // the output folder as the user named it
  std::string release;           // the release found ("European", ...), empty when none was
  std::uint64_t files = 0;       // files this run wrote
  std::uint64_t bytes = 0;
  std::uint64_t failedLevels = 0;
  std::uint64_t damagedItems = 0;
  PortStop stop = PortStop::NotStarted;
};

// "4.9 MB", "1.45 GB", "12 KB": sizes in units of 1024, as Explorer shows them.
std::string SizeText(std::uint64_t bytes);

// The folder as a full path, as the user can find it again.
std::filesystem::path FullPath(const std::filesystem::path& folder);

// The verdict is broken between words into lines of at most this many columns, so that a
// console window of the usual 80 columns never wraps it inside a word.
inline constexpr std::size_t kEndLineColumns = 79;

// `text` broken between words into lines of at most `columns` columns (a longer word stands
// alone on its line).
std::vector<std::string> WrapWords(std::string_view text, std::size_t columns);

// The end lines of a port run, without line ends.
std::vector<std::string> PortEndLines(const PortEnd& end);

}  // namespace lumo::port
