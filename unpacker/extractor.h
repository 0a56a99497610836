#pragma once
// The extraction driver: the entry points of each kind of run over a disc image, all running the
// one plan over a release's row of facts (releases.h), and the release query.

#include <cstdint>
#include <filesystem>
#include <span>

#include "unpacker/iso_reader.h"
#include "unpacker/releases.h"

namespace lumo::pal {

// A European language slot: English, French, German, Spanish, Italian.
using PalLanguageSlot = std::uint32_t;
inline constexpr PalLanguageSlot kAllPalSlots[] = {0, 1, 2, 3, 4};

// The plan: the level table and identity map (first or last, as the release has it), the sound
// banks, the cutscenes, then the levels of each slot in `slots`' order.
void ExtractRelease(const IsoReader& reader, const IsoFile& executable, const Release& release,
                    const std::filesystem::path& output, std::span<const std::uint32_t> slots);

class PalIsoExtractor {
 public:
  // An empty callback makes the plans print their progress lines; a host that sets one gets
  // the progress through it instead.
  explicit PalIsoExtractor(ProgressCallback progressCallback = {}) : progressCallback_(std::move(progressCallback)) {}

  // One European language slot.
  void Extract(const std::filesystem::path& image, const std::filesystem::path& output, PalLanguageSlot slot) const;
  // All five European language slots.
  void ExtractAllLanguages(const std::filesystem::path& image, const std::filesystem::path& output) const;
  // European or Japanese, as the executable's name says.
  void ExtractDetectedRegion(const std::filesystem::path& image, const std::filesystem::path& output) const;
  void ExtractKorean(const std::filesystem::path& image, const std::filesystem::path& output) const;

  // The release of an image, from the name of the game executable in its root directory.
  static DiscRegion DetectRegion(const std::filesystem::path& image);

 private:
  // The European plan over an open image whose executable must not be the Japanese one.
  void ExtractPal(const IsoReader& reader, const IsoFile& executable, const std::filesystem::path& output,
                  const char* japaneseDiscMessage, std::span<const std::uint32_t> slots) const;

  ProgressCallback progressCallback_;
};

}  // namespace lumo::pal
