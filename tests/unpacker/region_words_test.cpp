// The one reading of the region words, and what each program makes of it: the converter's
// source region, the unpacker's choice of plan (no word: European or Japanese) and the port's
// (no word: any release). A word one program refuses must not slip through the shared parser.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "brx/regions.h"
#include "unpacker/extractor.h"

namespace lumo::pal {
namespace {

TEST(RegionWords, EachProgramsReading) {
  using Choice = std::optional<ReleaseChoice>;
  struct Case {
    std::string word;
    std::optional<BrxSourceRegion> converter;
    Choice unpacker;
    Choice port;
  };
  const Case cases[] = {
      {"", std::nullopt, ReleaseChoice::EuropeanOrJapanese, ReleaseChoice::Any},
      {"ntsc", BrxSourceRegion::Ntsc, std::nullopt, std::nullopt},
      {"pal", BrxSourceRegion::Pal, ReleaseChoice::European, ReleaseChoice::European},
      {"japanese", BrxSourceRegion::Japanese, ReleaseChoice::EuropeanOrJapanese, ReleaseChoice::EuropeanOrJapanese},
      {"korean", BrxSourceRegion::Korean, ReleaseChoice::Korean, ReleaseChoice::Korean},
      // Compared exactly: case, spaces, a trailing NUL and the release names are other words.
      {"PAL", std::nullopt, std::nullopt, std::nullopt},
      {"Korean", std::nullopt, std::nullopt, std::nullopt},
      {" pal", std::nullopt, std::nullopt, std::nullopt},
      {"pal ", std::nullopt, std::nullopt, std::nullopt},
      {std::string("pal\0", 4), std::nullopt, std::nullopt, std::nullopt},
      {"pa", std::nullopt, std::nullopt, std::nullopt},
      {"usa", std::nullopt, std::nullopt, std::nullopt},
      {"europe", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.word + "'");
    EXPECT_EQ(SourceRegionFromWord(c.word), c.converter);
    EXPECT_EQ(ReleaseChoiceFor(c.word, false), c.unpacker);
    EXPECT_EQ(ReleaseChoiceFor(c.word, true), c.port);
  }
}

}  // namespace
}  // namespace lumo::pal
