/*
 * Writes small text files and checks how BrxWalker::LoadLevelIdentityMap reads them: as records of
 * a decimal identity followed by a quoted name, stored in the levelIdentityMap that BuildState()
 * exposes. Valid files are judged by that map, refused ones by the exact failure message. Every
 * load uses a newly built walker for the PAL region, so no entry from one case can reach the next.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "brx/walker.h"
#include "builders/temp_dir.h"
#include "tests/support/expect_failure.h"

namespace lumo {
namespace {

// Binary mode keeps the "\r\n" and "\n" of the cases as written on every platform. The temporary
// stream closes at the end of the statement, so the file is complete before a walker opens it.
void WriteText(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(LevelIdentityMap, LoadTable) {
  struct Case {
    const char* name;
    std::string text;
    std::map<std::uint32_t, std::string> entries;  // empty: the load fails with `error`
    std::string error;                             // "%p" stands for the map's path
  };
  // The cases separate two kinds of unfinished last record. An identity with no name after it ends
  // the map and keeps the earlier records, while a name cut inside its quotes fails the load. The
  // numeric bound is 32 bits: 4294967295 loads and 4294967296 is refused.
  const Case cases[] = {
      {"one record", "1234 \"Lantern Harbour.brx\"\n", {{1234, "Lantern Harbour.brx"}}, ""},
      {"repeated identity, same name", "7 \"a.brx\"\n7 \"a.brx\"\n8 \"b.brx\"\n", {{7, "a.brx"}, {8, "b.brx"}}, ""},
      {"escapes", "1 \"say \\\"hi\\\".brx\"\n2 \"back\\\\slash.brx\"\n",
       {{1, "say \"hi\".brx"}, {2, "back\\slash.brx"}}, ""},
      {"CR LF line ends", "10 \"x.brx\"\r\n11 \"y.brx\"\r\n", {{10, "x.brx"}, {11, "y.brx"}}, ""},
      {"no final line end, spaces and tabs", "  \t5\t\"Tinker's Loft.brx\"", {{5, "Tinker's Loft.brx"}}, ""},
      {"largest identity", "4294967295 \"z.brx\"\n", {{4294967295u, "z.brx"}}, ""},
      {"utf-8 name kept", "3 \"Caf\xC3\xA9.brx\"\n", {{3, "Caf\xC3\xA9.brx"}}, ""},
      {"identity without name ends the map", "5 \"a.brx\"\n6", {{5, "a.brx"}}, ""},
      {"identity without name, then spaces", "5 \"a.brx\"\n6 \r\n", {{5, "a.brx"}}, ""},
      {"conflict", "7 \"a.brx\"\n7 \"b.brx\"\n", {}, "conflicting PAL level identity 7"},
      {"empty file", "", {}, "PAL level identity map is empty"},
      {"white space only", " \r\n\t\n", {}, "PAL level identity map is empty"},
      {"lone identity", "42\n", {}, "PAL level identity map is empty"},
      {"starts with a letter", "x 1 \"a.brx\"\n", {}, "invalid PAL level identity map %p"},
      {"name without quotes", "1 a.brx\n", {}, "invalid PAL level identity map %p"},
      {"negative identity", "-1 \"a.brx\"\n", {}, "invalid PAL level identity map %p"},
      {"identity beyond 32 bits", "4294967296 \"a.brx\"\n", {}, "invalid PAL level identity map %p"},
      {"last name cut inside its quotes", "5 \"a.brx\"\n6 \"Lantern Har", {}, "invalid PAL level identity map %p"},
      {"last name cut after a backslash", "6 \"Lantern\\", {}, "invalid PAL level identity map %p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto path = dir / ".pal-level-identities.txt";
    WriteText(path, c.text);
    BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Pal, false);
    // No case can expect a successful load of nothing, because a file without a complete record is
    // itself a failure.
    if (c.entries.empty()) {
      std::string error = c.error;
      // The path exists only once the temporary directory does, so the table holds a placeholder
      // that is filled in here. Messages without "%p" are compared unchanged.
      if (auto at = error.find("%p"); at != std::string::npos) error.replace(at, 2, path.string());
      EXPECT_FAILURE(walker.LoadLevelIdentityMap(path), error);
    } else {
      walker.LoadLevelIdentityMap(path);
      const auto& loaded = walker.BuildState().levelIdentityMap;
      // The copy has the same type as `entries` and is sorted by identity, so the comparison does
      // not depend on the order in which `loaded` iterates.
      EXPECT_EQ((std::map<std::uint32_t, std::string>(loaded.begin(), loaded.end())), c.entries);
    }
  }
}

TEST(LevelIdentityMap, MissingFileNamesThePath) {
  test::TempDir dir;
  const auto path = dir / "absent.txt";
  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Pal, false);
  EXPECT_FAILURE(walker.LoadLevelIdentityMap(path), "could not open PAL level identity map " + path.string());
}

// A map is a few kilobytes of text in a regular file. Anything else is refused before it is
// read: a FIFO without a writer would block the open, a device would never end, and a large
// file (a disc image handed over by mistake) would be read whole into memory.
TEST(LevelIdentityMap, OnlyASmallRegularFileIsRead) {
  test::TempDir dir;
  const auto big = dir / "big.txt";
  WriteText(big, "1 \"a.brx\"\n");
  // This makes 1048577 bytes, one more than limit.txt below, so the two files sit on either side
  // of the size limit.
  std::filesystem::resize_file(big, (std::uintmax_t{1} << 20) + 1);  // sparse: nothing real is written
  const auto limit = dir / "limit.txt";
  std::string largest = "1 \"a.brx\"";
  // The record takes 9 bytes and the padding 1048567, which gives exactly 1048576.
  largest.resize(std::size_t{1} << 20, '\n');  // the largest map: one record and blank lines
  WriteText(limit, largest);
  std::filesystem::create_directories(dir / "folder.txt");
  struct Case {
    std::filesystem::path path;
    std::string message;
  };
  std::vector<Case> cases = {
      {big, "invalid PAL level identity map "},
      {dir / "folder.txt", "could not open PAL level identity map "},
  };
#ifndef _WIN32
  // An absent file produces the same "could not open" message, so without this assertion a failed
  // mkfifo would let the FIFO case pass without testing a FIFO.
  ASSERT_EQ(mkfifo((dir / "fifo.txt").c_str(), 0600), 0);
  cases.push_back({dir / "fifo.txt", "could not open PAL level identity map "});
  cases.push_back({"/dev/zero", "could not open PAL level identity map "});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Pal, false);
    EXPECT_FAILURE(walker.LoadLevelIdentityMap(c.path), c.message + c.path.string());
  }
  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Pal, false);
  // A file of exactly the limit loads, so the bound is inclusive.
  walker.LoadLevelIdentityMap(limit);
  const auto& loaded = walker.BuildState().levelIdentityMap;
  EXPECT_EQ((std::map<std::uint32_t, std::string>(loaded.begin(), loaded.end())),
            (std::map<std::uint32_t, std::string>{{1, "a.brx"}}));
}

}  // namespace
}  // namespace lumo
