// Room before a run: the floor the port refuses below never exceeds what the extraction really
// writes (a level decompresses to at least its floor, whatever it holds), and the verdict turns
// at the floor and at the estimate, with the free bytes and the replaceable files counted.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "builders/level_compressor.h"
#include "port/room.h"
#include "port/run_end.h"
#include "port/shown_text.h"
#include "unpacker/decompress.h"

namespace lumo::port {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Random(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// Levels that compress not at all (random bytes: literals only, the worst case), a little (text
// that repeats now and then) and very well (runs of one byte).
TEST(Room, TheExtractionFloorNeverExceedsWhatALevelDecompressesTo) {
  Bytes text;
  for (int i = 0; text.size() < 300000; ++i) {
    const std::string piece = "Lantern Harbour " + std::to_string(i * 7919 % 100003) + " ";
    text.insert(text.end(), piece.begin(), piece.end());
  }
  const struct {
    const char* name;
    Bytes level;
  } cases[] = {
      {"random bytes", Random(300000, 1)},
      {"random bytes, not a whole group", Random(8 * 1024 + 5, 2)},
      {"text", text},
      {"one byte repeated", Bytes(300000, 0x41)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LevelStreamWriter writer;
    writer.Compress(c.level);
    const std::vector<std::uint8_t>& stream = writer.Stream();
    pal::ProgressReporter quiet;
    const std::vector<std::byte> out = pal::Decompress(std::as_bytes(std::span(stream)), quiet);
    ASSERT_EQ(out.size(), c.level.size());
    ImageSurvey survey;
    survey.levelBytes = stream.size();
    const RoomNeeded needed = RoomFor(survey);
    EXPECT_LE(needed.extraction, out.size());
    EXPECT_GE(needed.estimate, needed.extraction);
  }
}

TEST(Room, TheBanksCountWholeAndTheCutscenesOnlyInTheEstimate) {
  ImageSurvey banks;
  banks.bankBytes = 1234567;
  EXPECT_EQ(RoomFor(banks).extraction, 1234567u);
  ImageSurvey cutscenes = banks;
  cutscenes.cutsceneBytes = 50000000;
  EXPECT_EQ(RoomFor(cutscenes).extraction, 1234567u);
  EXPECT_GT(RoomFor(cutscenes).estimate, RoomFor(banks).estimate);
}

TEST(Room, RefusedBelowTheFloorWarnedBelowTheEstimate) {
  const RoomNeeded needed{3000000, 9000000};
  const std::filesystem::path folder = "out";
  const std::string drive = ShownPath(FullPath(folder));
  const struct {
    std::uint64_t free, replaceable;
    bool refused, warned;
  } cases[] = {
      {2999999, 0, true, false},
      {3000000, 0, false, true},
      {1000000, 2000000, false, true},  // the files already there come back
      {8999999, 0, false, true},
      {9000000, 0, false, false},
      {0, 9000000, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.free) + " free, " + std::to_string(c.replaceable) + " replaceable");
    const RoomVerdict verdict = JudgeRoom(needed, {c.free, c.replaceable}, folder);
    const std::string free = c.replaceable == 0 ? SizeText(c.free) + " is free"
                                                : SizeText(c.free) + " is free (and " + SizeText(c.replaceable) +
                                                      " in the files already there, which the run replaces)";
    EXPECT_EQ(verdict.refusal, c.refused ? "Not enough free space on the drive of " + drive +
                                               ": the extraction needs at least " + SizeText(needed.extraction) + ", and " + free
                                         : "");
    EXPECT_EQ(verdict.warning, c.warned ? "Warning: the drive of " + drive + " may fill up: the whole run is estimated to write " +
                                              SizeText(needed.estimate) + ", and " + free
                                        : "");
  }
}

}  // namespace
}  // namespace lumo::port
