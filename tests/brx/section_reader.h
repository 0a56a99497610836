#pragma once
// Runs one section reader of a converter walker over bytes made by the level builder, and
// assembles the output the way the converter does, so tests compare bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "brx/walker.h"
#include "builders/level_builder.h"

namespace lumo::test {

using Bytes = std::vector<std::uint8_t>;

class SectionReader {
 public:
  explicit SectionReader(const LevelBuilder& level, BrxSourceRegion region = BrxSourceRegion::Ntsc,
                         StringEncoding encoding = StringEncoding::Narrow)
      : source_(level.bytes()), walker(encoding, region, false), stream(source_, encoding) {}

  // The output assembled from the source and the edits recorded so far.
  Bytes Output() const { return walker.RebuildData(source_); }
  std::size_t Consumed() const { return stream.GetOffset(); }
  std::size_t Size() const { return source_.size(); }

 private:
  Bytes source_;

 public:
  BrxWalker walker;
  CBinaryInputStream stream;
};

}  // namespace lumo::test
