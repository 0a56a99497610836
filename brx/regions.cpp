/*
 * Maps a region word to its enum value by searching a small constant table; "PAL" finds nothing.
 */
#include "brx/regions.h"

#include <array>

namespace lumo {

std::optional<BrxSourceRegion> SourceRegionFromWord(std::string_view word) {
  struct Word {
    std::string_view text;
    BrxSourceRegion region;
  };
  // A further word needs a row here and a larger array size.
  static constexpr std::array<Word, 4> kWords = {{
      {"ntsc", BrxSourceRegion::Ntsc},
      {"pal", BrxSourceRegion::Pal},
      {"japanese", BrxSourceRegion::Japanese},
      {"korean", BrxSourceRegion::Korean},
  }};
  for (const Word& known : kWords)
    if (word == known.text) return known.region;
  return std::nullopt;
}

}  // namespace lumo
