// Numbers in messages: offsets, identities and flag words show as "0x" and lower-case
// hexadecimal without leading zeros, checked against the C library's own formatting at every
// digit-count boundary; counts stay decimal.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "common/message.h"

namespace lumo {
namespace {

std::string PrintfHex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%" PRIx64, value);
  return text;
}

TEST(MessageTest, HexMatchesPrintfAtEveryDigitBoundary) {
  std::vector<std::uint64_t> values = {0, std::numeric_limits<std::uint64_t>::max(), 0x1f48, 0xABCDEF};
  for (int digits = 1; digits < 16; ++digits) {
    const std::uint64_t power = std::uint64_t{1} << (4 * digits);
    values.insert(values.end(), {power - 1, power, power + 1});
  }
  for (std::uint64_t value : values) {
    SCOPED_TRACE(value);
    EXPECT_EQ(Hex(value), PrintfHex(value));
    EXPECT_EQ(PrefixedHex(value), "0x" + PrintfHex(value));
  }
}

TEST(MessageTest, RangesAndMixedPieces) {
  EXPECT_EQ(HexRange(8, 0x1f48), "0x8..0x1f48");
  EXPECT_EQ(HexRange(0, 0), "0x0..0x0");
  // Integers as pieces are decimal, signed as their type says; hexadecimal only where asked.
  EXPECT_EQ(Message("EOPID ", std::int16_t{-1}, " at ", PrefixedHex(255), " of ", std::uint64_t{255}),
            "EOPID -1 at 0xff of 255");
}

}  // namespace
}  // namespace lumo
