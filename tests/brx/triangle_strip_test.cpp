// Triangle strips: winding by the closing entry's position in the whole strip, marked entries.

#include <gtest/gtest.h>

#include "brx/triangle_strip.h"

namespace lumo {
namespace {

// A strip of `length` entries; the entries listed in `marked` close no triangle.
std::vector<StripVertex> Strip(std::size_t length, std::initializer_list<std::size_t> marked = {}) {
  std::vector<StripVertex> strip(length, StripVertex{1, 2, 3, 0x05});
  for (std::size_t i : marked) strip[i].color |= kStripNoTriangle;
  return strip;
}

TEST(ConvertTriangleStrip, TrianglesFollowTheEntriesPositionInTheWholeStrip) {
  struct Case {
    const char* name;
    std::vector<StripVertex> strip;
    std::vector<Triangle> triangles;
  };
  const Case cases[] = {
      {"empty", Strip(0), {}},
      {"one entry", Strip(1), {}},
      {"two entries", Strip(2), {}},
      {"five entries", Strip(5), {{0, 1, 2}, {1, 3, 2}, {2, 3, 4}}},
      {"entry 3 marked", Strip(5, {3}), {{0, 1, 2}, {2, 3, 4}}},
      // A run that starts after marked entries keeps the strip's parity, and the marked
      // entries are its first corners.
      {"entries 2 and 3 marked", Strip(5, {2, 3}), {{2, 3, 4}}},
      {"runs between marked entries", Strip(7, {2, 4}), {{1, 3, 2}, {3, 5, 4}, {4, 5, 6}}},
      {"all marked", Strip(4, {0, 1, 2, 3}), {}},
      // Only bit 7 of the colour byte marks an entry; the other bits are the colour index.
      {"colour bits alone", {{0, 0, 0, 0x7F}, {0, 0, 0, 0x7F}, {0, 0, 0, 0x7F}}, {{0, 1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConvertTriangleStrip(c.strip), c.triangles);
  }
}

TEST(ConvertTriangleStrip, TheLongestStripGivesTwoHundredFiftyThreeTriangles) {
  const std::vector<Triangle> triangles = ConvertTriangleStrip(Strip(255));
  ASSERT_EQ(triangles.size(), 253u);
  EXPECT_EQ(triangles.back(), (Triangle{252, 253, 254}));
  EXPECT_EQ(triangles[251], (Triangle{251, 253, 252}));
}

}  // namespace
}  // namespace lumo
