#pragma once
// The releases as the level walk knows them, and the one reading of the region words that the
// command lines take ("ntsc", "pal", "japanese", "korean"). Which release a disc holds, and which
// of these settings each release's levels are walked with, is the unpacker's table of releases
// (unpacker/releases.h).

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumo {

// The converter's source release; decides how the walk treats localization tables.
enum class BrxSourceRegion : std::uint32_t {
  Unspecified = 0,
  Ntsc = 1,
  Pal = 2,
  Japanese = 3,
  Korean = 4,
};

// The unpacker's release setting.
enum class BrxRegion : std::uint32_t {
  Pal = 1,       // one localization table
  Japanese = 2,  // two tables (Japanese and Korean levels)
};

// The release a region word names, compared exactly (lower case); no value for any other word,
// the empty one included. The unpacker accepts three of the four words (its choice of plan,
// unpacker/extractor.h); the converter all four.
std::optional<BrxSourceRegion> SourceRegionFromWord(std::string_view word);

}  // namespace lumo
