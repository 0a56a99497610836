// The plans end to end on built images of every release: the program's exit code, its error
// line and the identity map it leaves, read back the way the converter reads it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <numeric>
#include <set>

#include "brx/walker.h"
#include "builders/release_level_builder.h"
#include "builders/test_disc.h"
#include "common/console.h"
#include "common/names.h"
#include "common/output_tree.h"
#include "common/text.h"
#include "tests/support/expect_failure.h"
#include "tests/support/files.h"
#include "unpacker/extractor.h"

#ifndef LUMO_EXTRACTOR
#error "LUMO_EXTRACTOR must name the unpacker program"
#endif

namespace lumo::pal {
namespace {

using test::SharedTestDisc;
using test::TestDisc;

constexpr const char* kCompleted = "Extraction completed successfully.";
constexpr const char* kNoPalExecutable = "PAL/Japanese executable (SCES/SCED/SCPS) was not found";
constexpr const char* kNoKoreanExecutable = "Korean executable SCKA_208.57 was not found";

std::string ReadText(const std::filesystem::path& path) { return test::ReadBytes(path, 0, 1 << 20); }

struct ProgramRun {
  int code;
  std::string errorLine;
  std::string output;
};

ProgramRun RunExtractor(const std::filesystem::path& image, const std::filesystem::path& output,
                        const std::string& word, const std::filesystem::path& scratch) {
  const std::string command = test::Quote(LUMO_EXTRACTOR) + " extract " + test::Quote(image) + " " +
                              test::Quote(output) + (word.empty() ? "" : " " + word) + " >" +
                              test::Quote(scratch / "out.txt") + " 2>" + test::Quote(scratch / "err.txt");
  const int status = std::system(command.c_str());
  std::string error = ReadText(scratch / "err.txt");
  if (!error.empty() && error.back() == '\n') error.pop_back();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, error, ReadText(scratch / "out.txt")};
}

using test::ReadAll;

// The files the levels of a disc leave in the output, as the disc builder listed them: path
// relative to the output folder, size and content hash.
std::map<std::string, std::string> ExpectedLevelFiles(const std::filesystem::path& image) {
  std::map<std::string, std::string> files;
  std::istringstream manifest(ReadAll(image.string() + ".manifest"));
  for (std::string line; std::getline(manifest, line);) {
    std::istringstream in(line);
    std::string kind, size, hash, path;
    in >> kind >> size >> hash;
    if (kind != "expect") continue;
    std::getline(in >> std::ws, path);
    files[path] = size + " " + hash;
  }
  return files;
}

// What the run wrote for the levels: every file inside "Worlds" but the sound banks.
std::map<std::string, std::string> LevelFilesWritten(const std::filesystem::path& output) {
  std::map<std::string, std::string> files;
  if (!std::filesystem::exists(output / "Worlds")) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(output / "Worlds")) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().lexically_relative(output).generic_string();
    if (path.starts_with("Worlds/Sound Banks/")) continue;
    const std::string bytes = ReadAll(entry.path());
    files[path] = std::to_string(bytes.size()) + " " +
                  std::to_string(test::ContentHash(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  return files;
}

// The level progress lines of a run's standard output.
std::vector<std::string> LevelLines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("[") && line.find("/46] ") != std::string::npos) lines.push_back(line);
  return lines;
}

// The names in a folder, leftovers of any name included.
std::set<std::string> FolderNames(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The map's records in file order, and the same map as the converter loads it.
std::vector<std::pair<std::uint32_t, std::string>> MapRecords(const std::filesystem::path& map) {
  std::vector<std::pair<std::uint32_t, std::string>> records;
  std::istringstream in(ReadText(map));
  std::uint32_t identity;
  std::string name;
  while (in >> identity >> std::quoted(name)) records.emplace_back(identity, name);
  return records;
}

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
  const Case cases[] = {
      {"europe", "", 0, "", 230},
      {"europe", "pal", 0, "", 230},
      {"europe", "japanese", 0, "", 230},
      {"europe", "korean", 1, failed + kNoKoreanExecutable, -1},
      {"japan", "", 0, "", -1},
      {"japan", "pal", 1, failed + "Use automatic extraction for a Japanese SCPS ISO", -1},
      {"japan", "japanese", 0, "", -1},
      {"japan", "korean", 1, failed + kNoKoreanExecutable, -1},
      {"korea", "", 1, failed + kNoPalExecutable, -1},
      {"korea", "pal", 1, failed + kNoPalExecutable, -1},
      {"korea", "japanese", 1, failed + kNoPalExecutable, -1},
      {"korea", "korean", 0, "", 46},
      {"usa", "", 1, failed + kNoPalExecutable, -1},
      {"usa", "pal", 1, failed + kNoPalExecutable, -1},
      {"usa", "japanese", 1, failed + kNoPalExecutable, -1},
      {"usa", "korean", 1, failed + kNoKoreanExecutable, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.region) + " / '" + c.word + "'");
    const TestDisc& disc = SharedTestDisc(c.region);
    test::TempDir dir;
    const auto output = dir / "out";
    const ProgramRun run = RunExtractor(disc.image, output, c.word, dir.path());
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.errorLine, c.error);
    if (c.code == 0) {
      // The last line, one progress line per level, and every level's files as the builder
      // listed them, and nothing more.
      EXPECT_TRUE(run.output.ends_with(std::string("\n") + kCompleted + "\n"));
      EXPECT_EQ(LevelLines(run.output).size(), disc.levels.size());
      const auto expected = ExpectedLevelFiles(disc.image);
      EXPECT_EQ(expected.size() > disc.levels.size(), true);
      EXPECT_EQ(LevelFilesWritten(output), expected);
    }
    const auto map = output / ".pal-level-identities.txt";
    ASSERT_EQ(std::filesystem::exists(map), c.records >= 0);
    if (c.records < 0) continue;

    const auto records = MapRecords(map);
    EXPECT_EQ(records.size(), std::size_t(c.records));
    EXPECT_EQ(records, ExpectedRecords(disc));  // level by level, slot by slot
    lumo::BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Pal, false);
    walker.LoadLevelIdentityMap(map);
    const auto& loaded = walker.BuildState().levelIdentityMap;
    EXPECT_EQ(loaded.size(), records.size());
    for (const auto& [identity, name] : records) EXPECT_EQ(loaded.at(identity), name) << identity;
  }
}

TEST(Plans, FilesLaidAroundTheStreams) {
  // The streams start among the files of the file system, so the files after them lie past
  // them: the extraction follows the tables and directory wherever they point.
  const TestDisc& disc = SharedTestDisc("europe", "--stream-sector 300");
  test::TempDir dir;
  const auto output = dir / "out";
  const ProgramRun run = RunExtractor(disc.image, output, "", dir.path());
  EXPECT_EQ(run.code, 0) << run.errorLine;
  EXPECT_EQ(LevelFilesWritten(output), ExpectedLevelFiles(disc.image));
  for (const test::DiscBank& bank : disc.banks)
    EXPECT_EQ(std::filesystem::file_size(output / "Worlds" / "Sound Banks" / bank.name), bank.size) << bank.name;
}

TEST(Plans, IdentityMapAcrossRuns) {
  test::TempDir dir;
  const auto map = dir / "out" / ".pal-level-identities.txt";
  std::filesystem::create_directories(dir / "out");
  std::ofstream(map, std::ios::binary) << "5 \"older.brx\"\n";
  const PalIsoExtractor extractor({}, nullptr, ItemPolicy::StopAtFirst(), WriteOut);

  const PalIsoExtractor hosted([](const ExtractionProgress&) {});

  // A Japanese run leaves an older map as it was.
  hosted.ExtractDetectedRegion(SharedTestDisc("japan").image, OutputTree(dir / "out"));
  EXPECT_EQ(ReadText(map), "5 \"older.brx\"\n");

  // A European run replaces it, the same way each time.
  hosted.ExtractAllLanguages(SharedTestDisc("europe").image, OutputTree(dir / "out"));
  const std::string first = ReadText(map);
  EXPECT_EQ(MapRecords(map), ExpectedRecords(SharedTestDisc("europe")));
  hosted.Extract(SharedTestDisc("europe").image, OutputTree(dir / "out"), 2);
  EXPECT_EQ(ReadText(map), first);

  // A European map with a duplicate identity fails and leaves the map of the last run.
  test::TempDir copyDir;
  const TestDisc& europe = SharedTestDisc("europe");
  const TestDisc broken = test::CopyTestDisc(europe, copyDir / "dup.iso");
  // Level 3, slot 4 gets the identity of level 3, slot 1: its w2 becomes identity ^ w6.
  const std::uint64_t target = europe.levelTable + 3 * 172 + 4 * 32;
  const std::string w6 = test::ReadBytes(broken.image, target + 24, 4);
  std::uint32_t mask = 0;
  for (int i = 3; i >= 0; --i) mask = mask << 8 | std::uint8_t(w6[i]);
  const std::uint32_t duplicate = europe.levels[3 * 5 + 1].identity;
  test::PatchBytes(broken.image, target + 8, test::LittleEndian(duplicate ^ mask, 4));
  EXPECT_FAILURE(extractor.ExtractAllLanguages(broken.image, OutputTree(dir / "out")),
                 "Duplicate PAL level descriptor identity " + std::to_string(duplicate));
  EXPECT_EQ(ReadText(map), first);
}

TEST(Plans, JapaneseDetectionLineOnlyWithoutCallback) {
  const auto& image = SharedTestDisc("japan").image;
  test::TempDir dir;
  testing::internal::CaptureStdout();
  PalIsoExtractor({}, nullptr, ItemPolicy::StopAtFirst(), WriteOut).ExtractDetectedRegion(image, OutputTree(dir / "a"));
  const std::string printed = testing::internal::GetCapturedStdout();
  std::string lines = "Detected Japanese SCPS release; extracting both voice slots.\n";
  for (const test::DiscBank& bank : SharedTestDisc("japan").banks)
    lines += "Sound bank: " + PathToUtf8(dir / "a" / "Worlds" / "Sound Banks" / bank.name) + " (" +
             std::to_string(bank.size) + " bytes)\n";
  EXPECT_TRUE(printed.starts_with(lines)) << printed.substr(0, 2000);
  EXPECT_EQ(LevelLines(printed).size(), 92u);

  // With a callback nothing is printed, the trace included, and every item is counted.
  testing::internal::CaptureStdout();
  ExtractionProgress last;
  std::set<std::string> stages;
  const PalIsoExtractor hosted([&](const ExtractionProgress& p) {
    last = p;
    stages.insert(p.stage);
  });
  hosted.ExtractDetectedRegion(image, OutputTree(dir / "b"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(last.total, 117u);
  EXPECT_EQ(last.completed, last.total);
  for (const char* stage : {"Extracting worlds", "Extracting dialogue", "Extracting music"}) EXPECT_TRUE(stages.count(stage)) << stage;

  EXPECT_FAILURE(PalIsoExtractor({}, nullptr, ItemPolicy::StopAtFirst(), WriteOut).Extract(image, OutputTree(dir / "c"), 0),
                 "A PAL language slot cannot be selected for a Japanese SCPS ISO");
  EXPECT_FALSE(std::filesystem::exists(dir / "c" / ".pal-level-identities.txt"));
}

TEST(Plans, LevelTableMustEndInsideTheImage) {
  // An image that ends with the level table passes the level table's check and fails at the
  // next step, the sound banks, which lie past the file system. The Korean plan reads its banks
  // (moved inside the image below) and its cutscenes before its level table, and the cutscene
  // table lies after the level table, so there the cutscene table's check comes first.
  struct Case {
    const char* region;
    std::string accepted;  // the image ends with the level table's last byte
    std::string error;     // one byte less
  };
  const Case cases[] = {
      {"europe", "Sound bank header points outside the PAL ISO", "PAL level table lies outside the executable"},
      {"japan", "Sound bank header points outside the Japanese ISO",
       "Japanese level table lies outside the executable"},
      {"korea", "Korean cutscene table lies outside the executable",
       "Korean cutscene table lies outside the executable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.region);
    const TestDisc& shared = SharedTestDisc(c.region);
    test::TempDir dir;
    const TestDisc disc = test::CopyTestDisc(shared, dir / "cut.iso");
    const PalIsoExtractor extractor([](const ExtractionProgress&) {});
    const auto extract = [&] {
      if (std::string(c.region) == "korea") {
        extractor.ExtractKorean(disc.image, OutputTree(dir / "out"));
      } else {
        extractor.ExtractDetectedRegion(disc.image, OutputTree(dir / "out"));
      }
    };
    // The Korean banks come before the level table: all seven records point at one small
    // bank just after the executable's first sector, inside the shortened image.
    if (disc.bankTable != 0) {
      const std::uint32_t sector = disc.executableSector + 1;
      test::PatchBytes(disc.image, std::uint64_t{sector} * 2048 + 16,
                       test::LittleEndian(16, 4) + test::LittleEndian(16, 4) + "SBlk");
      for (std::uint64_t k = 0; k < 7; ++k) {
        const std::string w5 = test::ReadBytes(disc.image, disc.bankTable + k * 32 + 20, 4);
        std::uint32_t mask = 0;
        for (int i = 3; i >= 0; --i) mask = mask << 8 | std::uint8_t(w5[i]);
        test::PatchBytes(disc.image, disc.bankTable + k * 32, test::LittleEndian(sector ^ mask, 4));
      }
    }
    // The image ends with the table's last byte: accepted.
    std::filesystem::resize_file(disc.image, disc.levelTable + disc.levelTableBytes);
    EXPECT_FAILURE(extract(), c.accepted);
    std::filesystem::resize_file(disc.image, disc.levelTable + disc.levelTableBytes - 1);
    EXPECT_FAILURE(extract(), c.error);
  }
}

// The slot is tested by the level extraction: the map (and the banks and cutscenes) are written
// before a slot number above 4 fails.
TEST(Plans, SlotNumberIsTestedWhenTheLevelsStart) {
  test::TempDir dir;
  const PalIsoExtractor hosted([](const ExtractionProgress&) {});
  EXPECT_FAILURE(hosted.Extract(SharedTestDisc("europe").image, OutputTree(dir / "out"), 5),
                 "PAL language slot must be 0 through 4");
  EXPECT_EQ(MapRecords(dir / "out" / ".pal-level-identities.txt"), ExpectedRecords(SharedTestDisc("europe")));
  EXPECT_FALSE(std::filesystem::exists(dir / "out" / "Worlds" / "Lantern Harbour"));
}

// A level file that cannot be written (a folder holds its name) fails the run and leaves what
// was there as it was, with no temporary file beside it.
TEST(Plans, FailedLevelWriteKeepsWhatWasThere) {
  test::TempDir dir;
  const auto folder = dir / "out" / "Worlds" / "Copperfield Docks" / "French";
  const auto level = folder / "Copperfield Docks.brx";
  std::filesystem::create_directories(level);
  std::ofstream(level / "older", std::ios::binary) << "older";
  const PalIsoExtractor hosted([](const ExtractionProgress&) {});
  EXPECT_FAILURE(hosted.Extract(SharedTestDisc("europe").image, OutputTree(dir / "out"), 1), "Could not write " + level.string());
  EXPECT_EQ(ReadText(level / "older"), "older");
  EXPECT_EQ(FolderNames(folder), std::set<std::string>{"Copperfield Docks.brx"});
  // The level before it was written completely.
  const auto before = dir / "out" / "Worlds" / "Lantern Harbour" / "French";
  EXPECT_TRUE(std::filesystem::exists(before / "Lantern Harbour.brx"));
  EXPECT_EQ(FolderNames(before), (std::set<std::string>{"Commentary", "Dialogs", "Lantern Harbour.brx"}));
}

// Extracts the English slot of the European disc into `output`; returns the first level's
// folder and file.
std::pair<std::filesystem::path, std::filesystem::path> ExtractFirstSlot(const PalIsoExtractor& hosted,
                                                                         const TestDisc& europe,
                                                                         const std::filesystem::path& output) {
  hosted.Extract(europe.image, OutputTree(output), 0);
  const auto folder = output / "Worlds" / PathFromUtf8(kLevelNames[0]) / "English";
  return {folder, folder / PathFromUtf8(LevelFileName(0))};
}

// A level whose walk fails never takes the place of a good one: the older level stays byte for
// byte and nothing new appears beside it.
TEST(Plans, LevelThatFailsItsWalkKeepsTheOlderLevel) {
  test::TempDir dir;
  const TestDisc& europe = SharedTestDisc("europe");
  const PalIsoExtractor hosted([](const ExtractionProgress&) {});
  const auto [folder, level] = ExtractFirstSlot(hosted, europe, dir / "out");
  const std::string good = ReadAll(level);
  ASSERT_FALSE(good.empty());
  const std::set<std::string> names = FolderNames(folder);

  // The second half of the first level's compressed bytes zeroed: zeros still decompress (to
  // copies of earlier bytes), but the walk of what comes out fails.
  test::TempDir copyDir;
  const TestDisc damaged = test::CopyTestDisc(europe, copyDir / "damaged.iso");
  const test::DiscLevel& first = europe.levels[0];
  test::PatchBytes(damaged.image, std::uint64_t{first.sector} * 2048 + first.size / 2,
                   std::string(first.size - first.size / 2, '\0'));
  try {
    hosted.Extract(damaged.image, OutputTree(dir / "out"), 0);
    ADD_FAILURE() << "the damaged level was walked without a failure";
  } catch (const std::runtime_error& failure) {
    // The walk's failure, not the decompression's: it names a place in the level.
    EXPECT_NE(std::string(failure.what()).find(" 0x"), std::string::npos) << failure.what();
  }
  EXPECT_EQ(ReadAll(level), good);
  EXPECT_EQ(FolderNames(folder), names);
}

// A level whose audio would fail is refused before it is written: its dialogue is checked against
// the image as its extraction will check it, so the older level stays byte for byte and the run
// fails with the audio's own message.
TEST(Plans, LevelWhoseAudioWouldFailKeepsTheOlderLevel) {
  test::TempDir dir;
  const TestDisc& europe = SharedTestDisc("europe");
  const PalIsoExtractor hosted([](const ExtractionProgress&) {});
  const auto [folder, level] = ExtractFirstSlot(hosted, europe, dir / "out");
  // An older level that differs from the one on the disc, so that a replacement would show.
  const std::string good = "the older level";
  std::ofstream(level, std::ios::binary | std::ios::trunc) << good;

  // The first level's first dialogue stream, from the builder's list of expected files: its
  // sector is the last six hexadecimal digits of its name.
  const std::string dialogs = "Worlds/" + std::string(kLevelNames[0]) + "/English/Dialogs/VAG_";
  std::ifstream manifest(europe.image.string() + ".manifest");
  std::uint32_t sector = 0;
  for (std::string line; std::getline(manifest, line) && sector == 0;) {
    const std::size_t at = line.find(dialogs);
    if (line.starts_with("expect ") && at != std::string::npos)
      sector = static_cast<std::uint32_t>(std::stoul(line.substr(at + dialogs.size() + 5, 6), nullptr, 16));
  }
  ASSERT_NE(sector, 0u) << "the first level has no dialogue";

  test::TempDir copyDir;
  const TestDisc damaged = test::CopyTestDisc(europe, copyDir / "damaged.iso");
  test::PatchBytes(damaged.image, std::uint64_t{sector} * 2048, "XXXX");
  const auto names = FolderNames(folder / "Dialogs");
  std::filesystem::remove_all(folder / "Commentary");
  EXPECT_FAILURE(hosted.Extract(damaged.image, OutputTree(dir / "out"), 0), "Audio stream does not have a VAGp header");
  EXPECT_EQ(ReadAll(level), good);
  EXPECT_EQ(FolderNames(folder / "Dialogs"), names);
  EXPECT_FALSE(std::filesystem::exists(folder / "Commentary")) << "audio written for a refused level";
}

// Each release's plan copies its seven banks byte for byte before its cutscenes and the level
// loop; with a callback, each bank is reported before its copy and counted after it, and nothing
// is printed.
TEST(Plans, SoundBanksOfEveryRelease) {
  struct Case {
    const char* region;
    void (PalIsoExtractor::*plan)(const std::filesystem::path&, const OutputTree&) const;
    std::uint64_t total;
    std::uint64_t cutscenes;
  };
  const Case cases[] = {
      {"europe", &PalIsoExtractor::ExtractAllLanguages, 254, 17},
      {"japan", &PalIsoExtractor::ExtractDetectedRegion, 117, 18},
      {"korea", &PalIsoExtractor::ExtractKorean, 70, 17},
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
      if (progress.completed != completed) {
        finished.push_back(progress.completed);
        completed = progress.completed;
      } else if (progress.stage == "Extracting sound banks" && (started.empty() || started.back() != PathToUtf8(progress.path))) {
        started.push_back(PathToUtf8(progress.path));
      }
    });
    testing::internal::CaptureStdout();
    (hosted.*c.plan)(disc.image, OutputTree(dir / "out"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // One step per bank, then one per cutscene, before the levels.
    std::vector<std::uint64_t> steps(7 + c.cutscenes);
    std::iota(steps.begin(), steps.end(), 1);
    ASSERT_GE(finished.size(), steps.size());
    EXPECT_EQ(std::vector<std::uint64_t>(finished.begin(), finished.begin() + steps.size()), steps);
    ASSERT_EQ(started.size(), 7u);
    for (std::size_t k = 0; k < 7; ++k) {
      const test::DiscBank& bank = disc.banks[k];
      const auto path = dir / "out" / "Worlds" / "Sound Banks" / bank.name;
      EXPECT_EQ(started[k], PathToUtf8(path));
      EXPECT_EQ(test::ReadBytes(path, 0, bank.size + 1), test::ReadBytes(disc.image, std::uint64_t{bank.sector} * 2048, bank.size))
          << bank.name;
      EXPECT_EQ(std::filesystem::file_size(path), bank.size);
    }
  }
}

}  // namespace
}  // namespace lumo::pal
