// The folder lock: one run per folder, taken from the system so that a killed run leaves none
// behind, and the leftovers of killed runs removed under it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "builders/temp_dir.h"
#include "common/file_system.h"
#include "common/folder_lock.h"
#include "common/text.h"
#include "tests/support/expect_failure.h"
#include "tests/support/files.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using test::MakeFolderLink;
using test::Plant;
using test::ReadAll;
using test::Tree;

TEST(FolderLock, ASecondLockOnTheFolderFailsUntilTheFirstIsReleased) {
  test::TempDir dir;
  {
    const FolderLock first(dir / "out");
    EXPECT_TRUE(fs::is_directory(dir / "out"));
    EXPECT_FAILURE(FolderLock(dir / "out"), PathToUtf8(dir / "out") + " is in use by another run");
    const FolderLock other(dir / "other");  // another folder is another lock
  }
  const FolderLock again(dir / "out");
  // Once released the folder holds nothing the lock made.
}

TEST(FolderLock, AReleasedLockLeavesNoFileBehind) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "out");
  { const FolderLock lock(dir / "out"); }
  ASSERT_TRUE(std::filesystem::is_directory(dir / "out"));
  EXPECT_TRUE(Tree(dir / "out").empty());
}

// A folder the lock had to create goes again when the run left it empty (a run that failed
// before writing anything), and stays when the run wrote into it.
TEST(FolderLock, AFolderItCreatedGoesOnlyWhenLeftEmpty) {
  test::TempDir dir;
  { const FolderLock lock(dir / "unused"); }
  EXPECT_FALSE(std::filesystem::exists(dir / "unused"));
  {
    const FolderLock lock(dir / "used");
    std::ofstream(dir / "used" / "file.txt") << "kept";
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "used" / "file.txt"));
}

// The folder the lock made goes only while its name still holds that folder: moved away and
// replaced by a user's file or by another empty folder, nothing at the name is removed, and the
// moved folder keeps what the run wrote through the lock's handle.
TEST(FolderLock, AFolderMovedAwayIsNeverTakenForTheOneItMade) {
  struct Case {
    const char* name;
    bool file;  // a file at the name, or else an empty folder
  };
  for (const Case& c : {Case{"a file at the name", true}, Case{"an empty folder at the name", false}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    {
      const FolderLock lock(dir / "o");
      std::error_code error;
      fs::rename(dir / "o", dir / "moved", error);
      // Windows holds the folders of a run without delete sharing, so they cannot be moved.
      if (error) GTEST_SKIP() << "the system does not let a locked folder be moved: " << error.message();
      if (c.file) Plant(dir / "o", "the user's");
      else fs::create_directories(dir / "o");
#ifndef _WIN32
      // (Under Wine, which lets the folder move, the Windows layer's full paths would follow the name.)
      system::Handle file;
      ASSERT_EQ(system::CreateExclusive(lock.Root(), PathFromUtf8("written").native(), file), system::Outcome::Done);
#endif
    }
    if (c.file) EXPECT_EQ(ReadAll(dir / "o"), "the user's");
    else EXPECT_TRUE(fs::is_directory(dir / "o"));
#ifndef _WIN32
    EXPECT_TRUE(fs::exists(dir / "moved" / "written"));
#endif
  }
}

// Under the lock, temporary files of killed runs go, wherever they are in the tree; names that
// only look alike stay, and nothing is removed through a link.
TEST(FolderLock, RemovesTheLeftoversOfKilledRunsAndNothingElse) {
  test::TempDir dir;
  const std::vector<std::string> leftovers = {
      ".SHA256SUMS.0123456789abcdef.tmp",
      "Worlds/Snow/English/.Snow Peak.brx.fedcba9876543210.tmp",
      "Music/.MUSID_01.mus.00000000000000ff.tmp",
  };
  const std::vector<std::string> kept = {
      "Worlds/Snow/English/Snow Peak.brx",
      "Worlds/.level.brx.tmp",                     // the old predictable name: someone else's
      "Worlds/level.brx.0123456789abcdef.tmp",     // no leading dot
      "Worlds/.level.brx.0123456789ABCDEF.tmp",    // upper-case digits
      "Worlds/.level.brx.0123456789abcde.tmp",     // fifteen digits
      "Worlds/..0123456789abcdef.tmp",             // no final name
  };
  for (const std::string& name : leftovers) Plant(dir / "out" / name, "left");
  for (const std::string& name : kept) Plant(dir / "out" / name, "kept");
  Plant(dir / "outside" / ".level.brx.0123456789abcdef.tmp", "not ours");
  const bool linked = MakeFolderLink(dir / "outside", dir / "out" / "link");

  const FolderLock lock(dir / "out");
  EXPECT_EQ(lock.RemoveLeftovers(), leftovers.size());
  for (const std::string& name : leftovers) EXPECT_FALSE(fs::exists(dir / "out" / name)) << name;
  for (const std::string& name : kept) EXPECT_EQ(ReadAll(dir / "out" / name), "kept") << name;
  if (linked) {
    EXPECT_EQ(ReadAll(dir / "outside" / ".level.brx.0123456789abcdef.tmp"), "not ours");
  }
}

}  // namespace
}  // namespace lumo
