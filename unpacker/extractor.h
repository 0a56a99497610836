#pragma once
// The extraction driver: one plan per kind of run over a disc image, and the release query.

#include <cstdint>
#include <filesystem>
#include <initializer_list>

#include "unpacker/iso_reader.h"

namespace lumo::pal {

enum class DiscRegion : std::uint32_t {
  Usa = 0,
  Europe = 1,
  Japan = 2,
  Korea = 3,
};

// A European language slot: English, French, German, Spanish, Italian.
using PalLanguageSlot = std::uint32_t;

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
  void ExtractPal(const std::filesystem::path& image, const std::filesystem::path& output,
                  const char* japaneseDiscMessage, std::uint64_t total,
                  std::initializer_list<PalLanguageSlot> slots) const;

  ProgressCallback progressCallback_;
};

}  // namespace lumo::pal
