#pragma once
// What the port and its check learn of an image before anything is written: whether the file is
// a disc image at all (archives, cue sheets, compressed and raw CD images are named for what they
// are), its release, and every item its executable's tables name with the bytes it occupies, so
// that an image cut short is named as such before a single file is written.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "unpacker/damaged_items.h"
#include "unpacker/extractor.h"

namespace lumo::port {

// When the file at `image` is plainly not a disc image the port reads: one line that says what
// it is and what to do. Nothing when it may be one (the reader then has the last word), or when
// it cannot be opened (the reader says so).
std::optional<std::string> RecogniseInput(const std::filesystem::path& image);

struct ImageSurvey {
  std::uint64_t size = 0;      // bytes in the file
  std::uint64_t declared = 0;  // bytes the volume descriptor declares
  const pal::Release* release = nullptr;
  std::vector<pal::DiscItem> items;  // the levels of every slot, the sound banks, the cutscenes
  // The bytes the items of each kind occupy in the image (levels compressed, as on the disc).
  std::uint64_t levelBytes = 0, bankBytes = 0, cutsceneBytes = 0;

  // The bytes the disc needs: its declared volume or the end of its last item, whichever is more.
  std::uint64_t Needed() const;
  bool CutShort() const { return size < Needed(); }
  // The items that end beyond the end of the file.
  std::vector<pal::DiscItem> BeyondEnd() const;
};

// Opens the image and reads its release and tables. Fails with one message when the file is not
// a disc image the port reads (RecogniseInput), or its release, executable or level table cannot
// be read (an identity map that cannot be made, such as one with a duplicate identity, included).
ImageSurvey SurveyImage(const std::filesystem::path& image, pal::ReleaseChoice choice);

// "The image is cut short: it holds N bytes, but ... M bytes; copy or download it again".
std::string CutShortMessage(const ImageSurvey& survey);

}  // namespace lumo::port
