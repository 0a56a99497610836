/*
 * Builds small disc images in memory and checks how level descriptors are decoded, how the level
 * table is found in the executable, and how the map from identity to level file name is written.
 * PutDescriptor stores the masked words that ReadLevelDescriptor must undo; PalTable repeats it
 * for 46 levels of five slots and takes identities from a function, so a test can plant
 * duplicates. The map tests write into temporary folders and compare the text byte for byte, and
 * two of them load it back through BrxWalker.
 */
#include "common/output_tree.h"
#include "unpacker/level_tables.h"
#include "unpacker/releases.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "brx/walker.h"
#include "builders/memory_image.h"
#include "builders/temp_dir.h"
#include "common/names.h"
#include "common/text.h"
#include "tests/support/expect_failure.h"

namespace lumo::pal {
namespace {

using test::OpenBytes;
using test::PutU32;

// Stores a descriptor the way the executable does: each value split over two words.
void PutDescriptor(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t sector, std::uint32_t size,
                   std::uint32_t identity, std::uint32_t mask) {
  const std::uint32_t masks[3] = {mask, mask * 2654435761u + 1, ~mask ^ 0x5A5A1234u};
  PutU32(bytes, at + 0, sector ^ masks[0]);
  PutU32(bytes, at + 4, size ^ masks[1]);
  PutU32(bytes, at + 8, identity ^ masks[2]);
  PutU32(bytes, at + 12, mask + 17);  // words 3 and 4 carry nothing
  PutU32(bytes, at + 16, mask * 3);
  PutU32(bytes, at + 20, masks[0]);
  // The last two masks are stored crossed: word 6 undoes word 2 and word 7 undoes word 1, while
  // word 5 undoes word 0.
  PutU32(bytes, at + 24, masks[2]);
  PutU32(bytes, at + 28, masks[1]);
}

TEST(LevelDescriptor, DecodesMaskedWordsAndTellsUsable) {
  std::vector<std::uint8_t> image(10 * 2048, 0);
  PutDescriptor(image, 100, 7, 4096, 0xDEADBEEF, 0x12345678);
  // With mask 0 the size is stored as 0 ^ 1 = 1, so it reads back as 0 only if the word is really
  // unmasked.
  PutDescriptor(image, 132, 0, 0, 0, 0);
  const IsoReader reader(OpenBytes(image));
  const LevelDescriptor d = ReadLevelDescriptor(reader, 100);
  EXPECT_EQ(d.sector, 7u);
  EXPECT_EQ(d.size, 4096u);
  EXPECT_EQ(d.identity, 0xDEADBEEFu);
  EXPECT_EQ(ReadLevelDescriptor(reader, 132).size, 0u);
  // A descriptor takes 32 bytes and 31 are left, so the read must fail instead of returning a
  // partly filled value.
  EXPECT_FAILURE(ReadLevelDescriptor(reader, image.size() - 31), "Unexpected end of ISO");

  struct Case {
    LevelDescriptor descriptor;
    bool usable;
  };
  // The image has 10 sectors, 20480 bytes. From sector 7, at 14336, exactly 6144 bytes remain,
  // which is 3 * 2048.
  const Case cases[] = {
      {{7, 2048 * 3, 1}, true},       // ends at the image end
      {{7, 2048 * 3 + 1, 1}, false},  // one byte past it
      {{10, 1, 1}, false},            // starts at the image end
      {{0, 0, 1}, false},             // no bytes
      {{0xFFFFFFFF, 1, 1}, false},    // far beyond the image
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.descriptor.IsUsable(reader), c.usable) << c.descriptor.sector << " " << c.descriptor.size;

  // The image outlasts both levels: from sector 1, at 2048, even kLargestLevel + 1 bytes stop 2047
  // bytes before its end. The refusal can therefore come only from the size limit.
  const IsoReader huge(test::OpenPattern(std::uint64_t{kLargestLevel} + 4096));
  EXPECT_TRUE((LevelDescriptor{1, kLargestLevel, 0}.IsUsable(huge)));
  EXPECT_FALSE((LevelDescriptor{1, kLargestLevel + 1, 0}.IsUsable(huge)));
}

TEST(LevelTables, TheWholeTableMustLieInsideTheImage) {
  for (const LevelTableLayout* layout : {&kPalLevelTable, &kJapaneseLevelTable, &kKoreanLevelTable}) {
    SCOPED_TRACE(layout->release);
    // One segment from 0x240000, the table at its address; the image ends with the table.
    const std::uint32_t tableInElf = 0x100 + (layout->address - 0x240000);
    // The segment maps file offset 0x100 to address 0x240000, so a table at 0x240500 would start
    // at file offset 0x600. The file stops right after the table, with no byte to spare.
    const std::uint32_t elfSize = tableInElf + static_cast<std::uint32_t>(layout->Bytes());
    const auto elf = test::MakeElf({{1, 0x100, 0x240000, elfSize - 0x100}}, elfSize);
    const IsoReader reader(OpenBytes(test::ImageWithExecutable(elf, 2)));
    EXPECT_EQ(LocateLevelTable(reader, {"X", 2, elfSize}, *layout), 2 * 2048 + tableInElf);

    // One byte goes from the image while the size handed to LocateLevelTable stays elfSize, so the
    // check must also look at where the image really ends.
    const auto shorter = test::ImageWithExecutable({elf.begin(), elf.end() - 1}, 2);
    const IsoReader cut(OpenBytes(shorter));
    EXPECT_FAILURE(LocateLevelTable(cut, {"X", 2, elfSize}, *layout),
                   std::string(layout->release) + " level table lies outside the executable");
  }
}

// An image that holds a European table at offset 2048; identity of level i, slot s = f(i, s).
std::vector<std::uint8_t> PalTable(const std::function<std::uint32_t(std::size_t, std::size_t)>& identity) {
  // A level takes 172 bytes: five descriptors of 32, then 12 bytes that keep the 0xEE fill. Level
  // 1, slot 2 lies at 2048 + 172 + 64 = 2284.
  std::vector<std::uint8_t> image(2048 + 46 * 172, 0xEE);
  for (std::size_t i = 0; i < 46; ++i)
    for (std::size_t s = 0; s < 5; ++s)
      PutDescriptor(image, 2048 + i * 172 + s * 32, 100 + static_cast<std::uint32_t>(i), 1000, identity(i, s),
                    static_cast<std::uint32_t>(i * 5 + s) * 0x9E3779B9u);
  return image;
}

// The first and last slots hold the smallest and largest 32-bit values, so neither may be treated
// as a marker. The others follow 1000 + i * 10 + s; s stays below 5, so they cannot collide. Level
// 7, slot 2 gives 1072.
std::uint32_t DistinctIdentity(std::size_t i, std::size_t s) {
  if (i == 0 && s == 0) return 0;
  if (i == 45 && s == 4) return 4294967295u;
  return static_cast<std::uint32_t>(1000 + i * 10 + s);
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

#ifdef _WIN32
constexpr const char* kLineBreak = "\r\n";
#else
constexpr const char* kLineBreak = "\n";
#endif

TEST(LevelIdentityMap, EuropeanMapInLevelThenSlotOrder) {
  test::TempDir dir;
  const auto folder = dir / "out" / "nested";  // missing folders are created
  const IsoReader reader(OpenBytes(PalTable(DistinctIdentity)));
  std::string expected;
  for (std::size_t i = 0; i < 46; ++i)
    for (std::size_t s = 0; s < 5; ++s)
      expected += std::to_string(DistinctIdentity(i, s)) + " \"" + LevelFileName(i) + "\"" + kLineBreak;

  for (int run = 0; run < 2; ++run) {  // a second run replaces the map with the same text
    WritePalLevelIdentityMap(reader, 2048, kPalLevelTable, OutputTree(folder));
    EXPECT_EQ(ReadText(folder / ".pal-level-identities.txt"), expected);
  }
  EXPECT_FALSE(std::filesystem::exists(folder / ".pal-level-identities.txt.tmp"));

  lumo::BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Pal, false);
  walker.LoadLevelIdentityMap(folder / ".pal-level-identities.txt");
  const auto& loaded = walker.BuildState().levelIdentityMap;
  EXPECT_EQ(loaded.size(), 230u);
  EXPECT_EQ(loaded.at(4294967295u), "Quillmere Finale.brx");
  EXPECT_EQ(loaded.at(1000 + 44 * 10 + 2), "Keeper's Study.brx");
}

TEST(LevelIdentityMap, EuropeanFailuresLeaveTheOlderMap) {
  struct Case {
    const char* name;
    std::function<std::uint32_t(std::size_t, std::size_t)> identity;
    const char* blockedBy;  // a folder created under this name beside the map
    std::size_t imageCut;   // bytes cut off the image's end
    std::string error;      // "%p" stands for the map's path
  };
  // 1072 already belongs to level 7, slot 2, and comes again in slot 3. 1001 belongs to level 0,
  // slot 1, and comes again in the very last slot, so the duplicate check must span the whole
  // table. Cutting 100 bytes ends the image 72 bytes into level 45, inside slot 2.
  const Case cases[] = {
      {"two slots of one level",
       [](std::size_t i, std::size_t s) { return i == 7 && s == 3 ? 1072u : DistinctIdentity(i, s); }, nullptr, 0,
       "Duplicate PAL level descriptor identity 1072"},
      {"two levels", [](std::size_t i, std::size_t s) { return i == 45 && s == 4 ? 1001u : DistinctIdentity(i, s); },
       nullptr, 0, "Duplicate PAL level descriptor identity 1001"},
      {"map cannot be renamed into place", DistinctIdentity, ".pal-level-identities.txt", 0, "Could not finish %p"},
      {"table cut by the image end", DistinctIdentity, nullptr, 100, "Unexpected end of ISO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto map = dir / ".pal-level-identities.txt";
    // A folder at the map's own path cannot be replaced by a file, which makes the last step of
    // the write fail. No older map can exist in that case, so the checks on it below are skipped.
    if (c.blockedBy != nullptr) {
      std::filesystem::create_directories(dir / c.blockedBy);
    } else {
      std::ofstream(map, std::ios::binary) << "5 \"older.brx\"\n";
    }
    auto image = PalTable(c.identity);
    image.resize(image.size() - c.imageCut);
    const IsoReader reader(OpenBytes(image));
    std::string error = c.error;
    if (auto at = error.find("%p"); at != std::string::npos) error.replace(at, 2, PathToUtf8(map));
    EXPECT_FAILURE(WritePalLevelIdentityMap(reader, 2048, kPalLevelTable, OutputTree(dir.path())), error);
    if (c.blockedBy == nullptr) {
      EXPECT_EQ(ReadText(map), "5 \"older.brx\"\n");
      EXPECT_FALSE(std::filesystem::exists(dir / ".pal-level-identities.txt.tmp"));
    }
  }
}

TEST(LevelIdentityMap, KoreanMapOneRecordPerLevel) {
  std::vector<std::uint8_t> image(4096 + 46 * 44, 0);
  // Korean entries are 44 bytes with one descriptor in the first 32. Levels 0 and 1 share identity
  // 77, which the European writer would refuse as a duplicate.
  for (std::size_t i = 0; i < 46; ++i)
    PutDescriptor(image, 4096 + i * 44, 9, 9, i < 2 ? 77u : static_cast<std::uint32_t>(5000 + i),
                  static_cast<std::uint32_t>(i) * 0x01010101u + 3);
  const IsoReader reader(OpenBytes(image));
  test::TempDir dir;
  WriteKoreanLevelIdentityMap(reader, 4096, kKoreanLevelTable, OutputTree(dir / "out"));  // equal identities are written as they are
  std::string expected;
  for (std::size_t i = 0; i < 46; ++i)
    expected += std::to_string(i < 2 ? 77 : 5000 + i) + " \"" + LevelFileName(i) + "\"" + kLineBreak;
  EXPECT_EQ(ReadText(dir / "out" / ".pal-level-identities.txt"), expected);

  // The name earlier versions wrote to first is no longer in the way.
  std::filesystem::create_directories(dir / "blocked" / ".pal-level-identities.txt.tmp");
  WriteKoreanLevelIdentityMap(reader, 4096, kKoreanLevelTable, OutputTree(dir / "blocked"));
  EXPECT_EQ(ReadText(dir / "blocked" / ".pal-level-identities.txt"), expected);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "blocked" / ".pal-level-identities.txt.tmp"));
  std::filesystem::create_directories(dir / "final" / ".pal-level-identities.txt");
  EXPECT_FAILURE(WriteKoreanLevelIdentityMap(reader, 4096, kKoreanLevelTable, OutputTree(dir / "final")),
                 "Could not write the Korean level identity map");
  // The last descriptor ends 12 bytes before the entry's end; cut into it.
  const IsoReader cut(OpenBytes({image.begin(), image.end() - 13}));
  EXPECT_FAILURE(WriteKoreanLevelIdentityMap(cut, 4096, kKoreanLevelTable, OutputTree(dir / "out")), "Unexpected end of ISO");
  // This folder still holds the map from the first write, which the failed one must leave
  // untouched; that first write has to stay ahead of this check.
  EXPECT_EQ(ReadText(dir / "out" / ".pal-level-identities.txt"), expected);
}

TEST(LevelIdentityMap, RecordsQuoteNamesAndReadBack) {
  const std::map<std::uint32_t, std::string> records = {
      {0, "Lantern Harbour.brx"}, {17, "say \"hi\".brx"}, {18, "back\\slash.brx"}, {4294967295u, "Tinker's Loft.brx"}};
  std::ostringstream text;
  for (const auto& [identity, name] : records) WriteLevelIdentityRecord(text, identity, name);
  // A quote or backslash inside a name gains a backslash in front, while the apostrophe stays as
  // it is.
  EXPECT_EQ(text.str(), std::string("0 \"Lantern Harbour.brx\"") + kLineBreak + "17 \"say \\\"hi\\\".brx\"" +
                            kLineBreak + "18 \"back\\\\slash.brx\"" + kLineBreak + "4294967295 \"Tinker's Loft.brx\"" +
                            kLineBreak);

  test::TempDir dir;
  // The text already has the platform's line breaks; a text-mode stream on Windows would add a
  // second carriage return to each.
  std::ofstream(dir / "map.txt", std::ios::binary) << text.str();
  lumo::BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Pal, false);
  walker.LoadLevelIdentityMap(dir / "map.txt");
  const auto& loaded = walker.BuildState().levelIdentityMap;
  EXPECT_EQ((std::map<std::uint32_t, std::string>(loaded.begin(), loaded.end())), records);
}

}  // namespace
}  // namespace lumo::pal
