#pragma once
// A disc image dropped again on the tree an earlier drop made. When that tree was finished by a
// run of this version of the program from this very image (its record says so: see
// port_record.h) and verifies in full, there is nothing to do, and the drop says so instead of
// writing every file again. Anything less is ported as before.
//
// The check only reads, and only inside the output folder, as verify does (no link is
// followed); a folder a run holds is left to that run. The image's SHA-256 is taken on a thread
// of its own while the folder is verified, so the check takes about as long as the longer of
// the two readings.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "port/verify.h"

namespace lumo::port {

enum class EarlierPort {
  None,          // no folder, no record of this program in it, or a run holds it: nothing to say
  Complete,      // finished from this image by this version, and verified: nothing to do
  Unfinished,    // the last run into the folder did not finish
  OtherVersion,  // finished by another version of the program (or one whose record does not say)
  ImageUnknown,  // finished by this version, but its record does not name the image
  OtherImage,    // finished from another image
  NotIntact,     // its files are not all as that run wrote them
};

struct EarlierCheck {
  EarlierPort verdict = EarlierPort::None;
  std::uint64_t files = 0;  // for Complete: the files verified and their bytes
  std::uint64_t bytes = 0;
  std::string release;      // for Complete: the release the record names ("" when it names none)
};

// How far the reading has come, read by another thread to show it.
struct EarlierProgress {
  VerifyProgress folder;
  std::atomic<std::uint64_t> imageBytes{0};
};

// What an earlier port into `output` leaves to do for `image`, for the program of `version`.
// `reading` (when given) hears that the record matched and the image and the folder are about to
// be read in full. Never fails: anything it cannot read leaves the image to be ported.
EarlierCheck CheckEarlierPort(const std::filesystem::path& image, const std::filesystem::path& output,
                              std::string_view version, EarlierProgress* progress = nullptr,
                              const std::function<void()>& reading = {});

// The check for a drop, with its progress on a terminal (a phase line otherwise) while the image
// and the folder are read. When the tree is complete, prints where it is and that there is
// nothing to do, and returns true. Otherwise prints at most one line saying why the image is
// ported again (none when there was no finished tree to speak of) and returns false.
bool ShowEarlierPort(const std::filesystem::path& image, const std::filesystem::path& output);

}  // namespace lumo::port
