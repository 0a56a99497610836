// The output tree and the folder lock: nothing is written outside the folder a run names (a link
// where a folder of the tree goes stops the run before anything goes through it), one run per
// folder, and the leftovers of killed runs removed under the lock.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/folder_lock.h"
#include "common/output_tree.h"
#include "common/system_error.h"
#include "common/text.h"
#include "tests/support/expect_failure.h"
#include "tests/support/temp_dir.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

const AtomicWriteMessages kMessages{"cannot create", "write failed"};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void Plant(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Every path below `folder` (links not followed), relative, with forward slashes.
std::set<std::string> Tree(const fs::path& folder) {
  std::set<std::string> names;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
    names.insert(it->path().lexically_relative(folder).generic_string());
  return names;
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A directory link, or false where the system will not make one (Wine without the privilege).
bool MakeFolderLink(const fs::path& target, const fs::path& link) {
  std::error_code error;
  fs::create_directory_symlink(target, link, error);
  return !error;
}

class RecordingListener : public OutputListener {
 public:
  std::unique_ptr<WrittenFileSink> Begin(const fs::path& relative) override {
    const std::lock_guard lock(mutex);
    begun.push_back(relative.generic_string());
    return nullptr;
  }
  std::mutex mutex;
  std::vector<std::string> begun;
};

TEST(OutputTree, WritesNestedFilesByRelativePathAndTellsTheListener) {
  test::TempDir dir;
  RecordingListener listener;
  const OutputTree tree(dir / "out", &listener);
  tree.Write(fs::path("Worlds") / "Snow" / "English" / "level.brx", kMessages, Bytes("level"));
  tree.Write(fs::path("Worlds") / "Snow" / "English" / "level.brx", kMessages, Bytes("again"));
  tree.Write("top.txt", kMessages, [](std::ostream& out) { out << "top"; });
  tree.CreateFolders(fs::path("Cutscenes") / "English");

  EXPECT_EQ(ReadAll(dir / "out" / "Worlds" / "Snow" / "English" / "level.brx"), "again");
  EXPECT_EQ(ReadAll(dir / "out" / "top.txt"), "top");
  EXPECT_EQ(Tree(dir / "out"), (std::set<std::string>{"Cutscenes", "Cutscenes/English", "Worlds", "Worlds/Snow",
                                                      "Worlds/Snow/English", "Worlds/Snow/English/level.brx", "top.txt"}));
  EXPECT_EQ(listener.begun,
            (std::vector<std::string>{"Worlds/Snow/English/level.brx", "Worlds/Snow/English/level.brx", "top.txt"}));
  EXPECT_EQ(tree.PathOf("top.txt"), dir / "out" / "top.txt");
}

TEST(OutputTree, RefusesPathsThatLeaveTheRoot) {
  test::TempDir dir;
  const OutputTree tree(dir / "out");
  for (const fs::path& relative : {fs::path("..") / "escape.txt", fs::path("a") / ".." / ".." / "escape.txt",
                                   (dir / "escape.txt"), fs::path(".") / "x.txt", fs::path()}) {
    SCOPED_TRACE(relative.string());
    EXPECT_THROW(tree.Write(relative, kMessages, Bytes("no")), std::runtime_error);
  }
  EXPECT_FALSE(fs::exists(dir / "escape.txt"));
  EXPECT_TRUE(Tree(dir / "out").empty());
}

// A link where a folder of the tree goes stops the write with a message naming it, before
// anything is written through it; the link's target stays as it was. A file there is named too.
TEST(OutputTree, ALinkOrAFileWhereAFolderGoesStopsTheWrite) {
  struct Case {
    const char* name;
    fs::path at;  // where the link (or file) stands, relative to the root
    bool link;
  };
  const std::vector<Case> cases = {
      // First: where the system makes no links (Wine), the link cases end the test as skipped.
      {"a file where a folder goes", fs::path("Worlds") / "Music", false},
      {"a link at the first folder", "Worlds", true},
      {"a link deeper in", fs::path("Worlds") / "Music", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    fs::create_directories(dir / "outside");
    Plant(dir / "outside" / "keep.txt", "precious");
    fs::create_directories((dir / "out" / c.at).parent_path());
    if (c.link) {
      if (!MakeFolderLink(dir / "outside", dir / "out" / c.at)) GTEST_SKIP() << "this system makes no folder links";
    } else {
      Plant(dir / "out" / c.at, "a file");
    }
    const OutputTree tree(dir / "out");
    const std::string shown = PathToUtf8(dir / "out" / c.at);
    const std::string expected = c.link ? shown + " is a link where a folder of the output goes; nothing is written through it"
                                        : shown + " is not a folder";
    EXPECT_FAILURE(tree.Write(fs::path("Worlds") / "Music" / "MUSID_01.mus", kMessages, Bytes("music")), expected);
    EXPECT_FAILURE(tree.CreateFolders(fs::path("Worlds") / "Music" / "deeper"), expected);
    EXPECT_EQ(Tree(dir / "outside"), std::set<std::string>{"keep.txt"});
    EXPECT_EQ(ReadAll(dir / "outside" / "keep.txt"), "precious");
  }
}

// The folder the user names may itself be a link: it is followed.
TEST(OutputTree, TheRootMayBeALink) {
  test::TempDir dir;
  fs::create_directories(dir / "real");
  if (!MakeFolderLink(dir / "real", dir / "named")) GTEST_SKIP() << "this system makes no folder links";
  const OutputTree tree(dir / "named");
  tree.Write(fs::path("Sound Banks") / "Common.bnk", kMessages, Bytes("bank"));
  EXPECT_EQ(ReadAll(dir / "real" / "Sound Banks" / "Common.bnk"), "bank");
}

TEST(OutputTree, AFailedCreateCarriesTheSystemsReason) {
  test::TempDir dir;
  const OutputTree tree(dir / "out");
  const std::string longName(300, 'n');
  try {
    tree.Write(longName, {"Could not create long", "Could not write long"}, Bytes("x"));
    ADD_FAILURE() << "a name too long was written";
  } catch (const SystemError& error) {
    EXPECT_EQ(std::string(error.what()), "Could not create long");
    EXPECT_FALSE(error.Reason().empty());
    EXPECT_EQ(WithReason(error), "Could not create long: " + error.Reason());
  }
  EXPECT_EQ(WithReason(std::runtime_error("plain")), "plain");
}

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
  EXPECT_EQ(lock.LeftoversRemoved(), leftovers.size());
  for (const std::string& name : leftovers) EXPECT_FALSE(fs::exists(dir / "out" / name)) << name;
  for (const std::string& name : kept) EXPECT_EQ(ReadAll(dir / "out" / name), "kept") << name;
  if (linked) {
    EXPECT_EQ(ReadAll(dir / "outside" / ".level.brx.0123456789abcdef.tmp"), "not ours");
  }
}

}  // namespace
}  // namespace lumo
