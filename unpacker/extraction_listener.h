#pragma once
// What a host hears from an extraction besides its progress: the image it opened, the release it
// identified, the level identity map it wrote, and each level it extracted with the level's bytes. The files the run writes are
// heard through the output tree's own listener (common/output_tree.h). Every call runs on the
// extracting thread; a call that throws ends the run with its message.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "unpacker/iso_reader.h"
#include "unpacker/releases.h"

namespace lumo::pal {

class ExtractionListener {
 public:
  virtual ~ExtractionListener() = default;
  // The image is open; nothing has been read from it beyond its size.
  virtual void ImageOpened(const IsoReader& reader) { (void)reader; }
  // The plan knows the release it extracts; nothing is written yet.
  virtual void ReleaseIdentified(const Release& release) { (void)release; }
  // The level identity map has been written into the tree's root, with this text (before the
  // first level of the release).
  virtual void IdentityMapWritten(const std::string& text) { (void)text; }
  // A level has been walked, its audio references checked against the image, and written at
  // `relative` (inside the tree). Its bytes are handed over: the extraction keeps no copy.
  virtual void LevelExtracted(const std::filesystem::path& relative, std::vector<std::byte> bytes) {
    (void)relative;
    (void)bytes;
  }
};

}  // namespace lumo::pal
