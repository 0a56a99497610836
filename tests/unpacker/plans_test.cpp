// The plans end to end on built images of every release: the program's exit code, its error
// line and the identity map it leaves, read back the way the converter reads it.

#include <gtest/gtest.h>

#include <cstdlib>

#include "brx/level_names.h"
#include "brx/text.h"
#include "brx/walker.h"
#include "tests/support/expect_failure.h"
#include "tests/support/test_disc.h"
#include "unpacker/extractor.h"

#ifndef LUMO_EXTRACTOR
#error "LUMO_EXTRACTOR must name the unpacker program"
#endif

namespace lumo::pal {
namespace {

using test::SharedTestDisc;
using test::TestDisc;

// A run that ends with this message got past its level table and sound banks, so the tests use it
// as the mark that the earlier steps succeeded.
constexpr const char* kNotBuilt = "Extraction of levels is not built yet";
constexpr const char* kNoPalExecutable = "PAL/Japanese executable (SCES/SCED/SCPS) was not found";
constexpr const char* kNoKoreanExecutable = "Korean executable SCKA_208.57 was not found";

std::string ReadText(const std::filesystem::path& path) { return test::ReadBytes(path, 0, 1 << 20); }

struct ProgramRun {
  int code;
  std::string errorLine;
};

// Runs the real program through the shell, with its two output streams sent to files in scratch,
// which must exist already. An empty word leaves the region argument out, and the word itself is
// passed unquoted. A run that did not exit normally gives code -1, which no case expects.
ProgramRun RunExtractor(const std::filesystem::path& image, const std::filesystem::path& output,
                        const std::string& word, const std::filesystem::path& scratch) {
  const std::string command = test::Quote(LUMO_EXTRACTOR) + " extract " + test::Quote(image) + " " +
                              test::Quote(output) + (word.empty() ? "" : " " + word) + " >" +
                              test::Quote(scratch / "out.txt") + " 2>" + test::Quote(scratch / "err.txt");
  const int status = std::system(command.c_str());
  std::string error = ReadText(scratch / "err.txt");
  // Just one line break is taken off, so a second error line would stay in the text and fail the
  // comparison.
  if (!error.empty() && error.back() == '\n') error.pop_back();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, error};
}

// The map's records in file order, and the same map as the converter loads it.
std::vector<std::pair<std::uint32_t, std::string>> MapRecords(const std::filesystem::path& map) {
  // Reading stops at the first record that does not parse, so a damaged map gives a shorter list,
  // which the comparison with ExpectedRecords catches.
  std::vector<std::pair<std::uint32_t, std::string>> records;
  std::istringstream in(ReadText(map));
  std::uint32_t identity;
  std::string name;
  while (in >> identity >> std::quoted(name)) records.emplace_back(identity, name);
  return records;
}

// Relies on the disc listing its levels in the order the map must have, with one entry per
// descriptor: 230 for Europe and 46 for Korea.
std::vector<std::pair<std::uint32_t, std::string>> ExpectedRecords(const TestDisc& disc) {
  std::vector<std::pair<std::uint32_t, std::string>> records;
  for (const test::DiscLevel& level : disc.levels) records.emplace_back(level.identity, LevelFileName(level.level));
  return records;
}

TEST(Plans, EveryReleaseWithEveryRegionWord) {
  struct Case {
    const char* region;
    const char* word;
    int code;
    std::string error;
    int records;  // records of the identity map, -1: no map
  };
  const std::string failed = "Failed: ";
  // Four discs are paired with four region words. The Japanese plan reaches the level step without
  // writing a map, so the same message can go with 230 records or with none. On the European disc
  // the word japanese gives the same outcome as no word.
  const Case cases[] = {
      {"europe", "", 1, failed + kNotBuilt, 230},
      {"europe", "pal", 1, failed + kNotBuilt, 230},
      {"europe", "japanese", 1, failed + kNotBuilt, 230},
      {"europe", "korean", 1, failed + kNoKoreanExecutable, -1},
      {"japan", "", 1, failed + kNotBuilt, -1},
      {"japan", "pal", 1, failed + "Use automatic extraction for a Japanese SCPS ISO", -1},
      {"japan", "japanese", 1, failed + kNotBuilt, -1},
      {"japan", "korean", 1, failed + kNoKoreanExecutable, -1},
      {"korea", "", 1, failed + kNoPalExecutable, -1},
      {"korea", "pal", 1, failed + kNoPalExecutable, -1},
      {"korea", "japanese", 1, failed + kNoPalExecutable, -1},
      {"korea", "korean", 1, failed + kNotBuilt, 46},
      {"usa", "", 1, failed + kNoPalExecutable, -1},
      {"usa", "pal", 1, failed + kNoPalExecutable, -1},
      {"usa", "japanese", 1, failed + kNoPalExecutable, -1},
      {"usa", "korean", 1, failed + kNoKoreanExecutable, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.region) + " / '" + c.word + "'");
    const TestDisc& disc = SharedTestDisc(c.region);
    // A fresh folder for each case means that a map found below was written by this very run.
    test::TempDir dir;
    const auto output = dir / "out";
    const ProgramRun run = RunExtractor(disc.image, output, c.word, dir.path());
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.errorLine, c.error);
    const auto map = output / ".pal-level-identities.txt";
    ASSERT_EQ(std::filesystem::exists(map), c.records >= 0);
    if (c.records < 0) continue;

    const auto records = MapRecords(map);
    EXPECT_EQ(records.size(), std::size_t(c.records));
    EXPECT_EQ(records, ExpectedRecords(disc));  // level by level, slot by slot
    lumo::BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Pal, false);
    walker.LoadLevelIdentityMap(map);
    const auto& loaded = walker.BuildState().levelIdentityMap;
    // The loader looks names up by identity, so equal sizes show that no two records share one.
    EXPECT_EQ(loaded.size(), records.size());
    for (const auto& [identity, name] : records) EXPECT_EQ(loaded.at(identity), name) << identity;
  }
}

TEST(Plans, IdentityMapAcrossRuns) {
  test::TempDir dir;
  const auto map = dir / "out" / ".pal-level-identities.txt";
  std::filesystem::create_directories(dir / "out");
  std::ofstream(map, std::ios::binary) << "5 \"older.brx\"\n";
  const PalIsoExtractor extractor;

  // A Japanese run leaves an older map as it was.
  EXPECT_FAILURE(extractor.ExtractDetectedRegion(SharedTestDisc("japan").image, dir / "out"), kNotBuilt);
  EXPECT_EQ(ReadText(map), "5 \"older.brx\"\n");

  // A European run replaces it, the same way each time.
  EXPECT_FAILURE(extractor.ExtractAllLanguages(SharedTestDisc("europe").image, dir / "out"), kNotBuilt);
  const std::string first = ReadText(map);
  EXPECT_EQ(MapRecords(map), ExpectedRecords(SharedTestDisc("europe")));
  // Choosing slot 2 must not narrow the map: it still lists the identities of five slots per
  // level.
  EXPECT_FAILURE(extractor.Extract(SharedTestDisc("europe").image, dir / "out", 2), kNotBuilt);
  EXPECT_EQ(ReadText(map), first);

  // A European map with a duplicate identity fails and leaves the map of the last run.
  test::TempDir copyDir;
  const TestDisc& europe = SharedTestDisc("europe");
  // Other tests use the shared disc too, so the damage goes into a copy.
  const TestDisc broken = test::CopyTestDisc(europe, copyDir / "dup.iso");
  // Level 3, slot 4 gets the identity of level 3, slot 1: its w2 becomes identity ^ w6.
  const std::uint64_t target = europe.levelTable + 3 * 172 + 4 * 32;
  const std::string w6 = test::ReadBytes(broken.image, target + 24, 4);
  std::uint32_t mask = 0;
  // Builds the little-endian word from its highest byte down: bytes 78 56 34 12 give 0x12345678.
  // The cast matters where char is signed, since a byte of 0x80 or more would otherwise set the
  // upper bits as well.
  for (int i = 3; i >= 0; --i) mask = mask << 8 | std::uint8_t(w6[i]);
  const std::uint32_t duplicate = europe.levels[3 * 5 + 1].identity;
  // w6 stays as it is, so decoding undoes this XOR: with a mask of 0xFF and an identity of 0x10,
  // the stored 0xEF turns back into 0x10.
  test::PatchBytes(broken.image, target + 8, test::LittleEndian(duplicate ^ mask, 4));
  EXPECT_FAILURE(extractor.ExtractAllLanguages(broken.image, dir / "out"),
                 "Duplicate PAL level descriptor identity " + std::to_string(duplicate));
  EXPECT_EQ(ReadText(map), first);
}

TEST(Plans, JapaneseDetectionLineOnlyWithoutCallback) {
  const auto& image = SharedTestDisc("japan").image;
  test::TempDir dir;
  testing::internal::CaptureStdout();
  EXPECT_FAILURE(PalIsoExtractor().ExtractDetectedRegion(image, dir / "a"), kNotBuilt);
  // The detection line comes first, then one line per bank in disc order; the failure itself adds
  // nothing to standard output.
  std::string lines = "Detected Japanese SCPS release; extracting both voice slots.\n";
  for (const test::DiscBank& bank : SharedTestDisc("japan").banks)
    lines += "Sound bank: " + PathToUtf8(dir / "a" / "Worlds" / "Sound Banks" / bank.name) + " (" +
             std::to_string(bank.size) + " bytes)\n";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), lines);

  testing::internal::CaptureStdout();
  // The callback does nothing; its mere presence must silence both kinds of line.
  const PalIsoExtractor hosted([](const ExtractionProgress&) {});
  EXPECT_FAILURE(hosted.ExtractDetectedRegion(image, dir / "b"), kNotBuilt);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  EXPECT_FAILURE(PalIsoExtractor().Extract(image, dir / "c", 0),
                 "A PAL language slot cannot be selected for a Japanese SCPS ISO");
  EXPECT_FALSE(std::filesystem::exists(dir / "c" / ".pal-level-identities.txt"));
}

TEST(Plans, LevelTableMustEndInsideTheImage) {
  struct Case {
    const char* region;
    std::string error;
    std::string accepted;  // the failure after the table was accepted
  };
  // For Europe and Japan the shortened image no longer holds the banks, which are read after the
  // table, so an accepted table shows as a bank failure. The Korean run is past its banks by then
  // and goes on to the level step.
  const Case cases[] = {
      {"europe", "PAL level table lies outside the executable", "Sound bank header points outside the PAL ISO"},
      {"japan", "Japanese level table lies outside the executable",
       "Sound bank header points outside the Japanese ISO"},
      {"korea", "Korean level table lies outside the executable", kNotBuilt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.region);
    const TestDisc& shared = SharedTestDisc(c.region);
    test::TempDir dir;
    const TestDisc disc = test::CopyTestDisc(shared, dir / "cut.iso");
    const PalIsoExtractor extractor;
    const auto extract = [&] {
      if (std::string(c.region) == "korea") {
        extractor.ExtractKorean(disc.image, dir / "out");
      } else {
        extractor.ExtractDetectedRegion(disc.image, dir / "out");
      }
    };
    // The Korean banks come before the level table: all seven records point at one small
    // bank just after the executable's first sector, inside the shortened image.
    if (disc.bankTable != 0) {
      const std::uint32_t sector = disc.executableSector + 1;
      test::PatchBytes(disc.image, std::uint64_t{sector} * 2048 + 16,
                       test::LittleEndian(16, 4) + test::LittleEndian(16, 4) + "SBlk");
      // A bank record is 32 bytes, with its first word masked by w5. Just the first word is
      // replaced; the rest of the record keeps its values.
      for (std::uint64_t k = 0; k < 7; ++k) {
        const std::string w5 = test::ReadBytes(disc.image, disc.bankTable + k * 32 + 20, 4);
        std::uint32_t mask = 0;
        for (int i = 3; i >= 0; --i) mask = mask << 8 | std::uint8_t(w5[i]);
        test::PatchBytes(disc.image, disc.bankTable + k * 32, test::LittleEndian(sector ^ mask, 4));
      }
    }
    // The image ends with the table's last byte: accepted.
    std::filesystem::resize_file(disc.image, disc.levelTable + disc.levelTableBytes);
    // Without a callback the extractor prints, and capturing keeps that out of the test log. gtest
    // allows one capture of a stream at a time, so it has to end before the next case begins.
    testing::internal::CaptureStdout();
    EXPECT_FAILURE(extract(), c.accepted);
    // The longer size is tested first because a cut file cannot regain its table bytes; enlarging
    // it would append zeros.
    std::filesystem::resize_file(disc.image, disc.levelTable + disc.levelTableBytes - 1);
    EXPECT_FAILURE(extract(), c.error);
    testing::internal::GetCapturedStdout();
  }
}

// Each release's plan copies its seven banks byte for byte before it reaches the level loop;
// with a callback, each bank is reported before its copy and counted after it, and nothing is
// printed.
TEST(Plans, SoundBanksOfEveryRelease) {
  struct Case {
    const char* region;
    // The three plans share one signature, so a member pointer can select the entry point.
    void (PalIsoExtractor::*plan)(const std::filesystem::path&, const std::filesystem::path&) const;
    std::uint64_t total;
  };
  const Case cases[] = {
      {"europe", &PalIsoExtractor::ExtractAllLanguages, 254},
      {"japan", &PalIsoExtractor::ExtractDetectedRegion, 117},
      {"korea", &PalIsoExtractor::ExtractKorean, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.region);
    const TestDisc& disc = SharedTestDisc(c.region);
    ASSERT_EQ(disc.banks.size(), 7u);
    test::TempDir dir;
    std::vector<std::string> started;
    std::vector<std::uint64_t> finished;
    std::uint64_t completed = 0;
    const PalIsoExtractor hosted([&](const ExtractionProgress& progress) {
      EXPECT_EQ(progress.total, c.total);
      // A changed count marks a finished bank; an unchanged count with a new path marks a start,
      // and repeated reports for that path are taken once. Two banks would give: start A at 0,
      // count 1, start B at 1, count 2.
      if (progress.completed != completed) {
        finished.push_back(progress.completed);
        completed = progress.completed;
      } else if (progress.stage == "Extracting sound banks" && (started.empty() || started.back() != PathToUtf8(progress.path))) {
        started.push_back(PathToUtf8(progress.path));
      }
    });
    testing::internal::CaptureStdout();
    EXPECT_FAILURE((hosted.*c.plan)(disc.image, dir / "out"), kNotBuilt);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Seven finishes and no eighth: the run must fail before a level is counted as done.
    EXPECT_EQ(finished, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7}));
    ASSERT_EQ(started.size(), 7u);
    for (std::size_t k = 0; k < 7; ++k) {
      const test::DiscBank& bank = disc.banks[k];
      const auto path = dir / "out" / "Worlds" / "Sound Banks" / bank.name;
      EXPECT_EQ(started[k], PathToUtf8(path));
      // Asking for one byte more than the bank holds makes an overlong copy differ from the
      // source, which reading exactly bank.size bytes would miss.
      EXPECT_EQ(test::ReadBytes(path, 0, bank.size + 1), test::ReadBytes(disc.image, std::uint64_t{bank.sector} * 2048, bank.size))
          << bank.name;
      EXPECT_EQ(std::filesystem::file_size(path), bank.size);
    }
  }
}

}  // namespace
}  // namespace lumo::pal
