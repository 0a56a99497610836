// The output tree: nothing is written outside the folder a run names (a link where a folder of
// the tree goes stops the run before anything goes through it), and the tree's listener sees
// every byte of a file the tree completes, in file order, and the final name after the rename;
// a file that fails is never committed.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "builders/temp_dir.h"
#include "common/message.h"
#include "common/output_tree.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#endif
#include "common/system_error.h"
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

const AtomicWriteMessages kMessages{"cannot create", "write failed"};

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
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

// The tree keeps a bounded set of the folders it opened; writers on several threads, into more
// folders than it keeps, each in turn, all land where they belong.
TEST(OutputTree, ManyWritersIntoMoreFoldersThanItKeeps) {
  test::TempDir dir;
  const OutputTree tree(dir / "out");
  constexpr int kWorlds = 5, kLevels = 30, kThreads = 3;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kWorlds * kLevels; ++i) {
        const int at = (i * 7 + t * 11) % (kWorlds * kLevels);
        const fs::path level = fs::path("Worlds") / std::to_string(at / kLevels) / std::to_string(at % kLevels);
        tree.Write(level / (std::to_string(t) + ".brx"), kMessages, Bytes(level.generic_string() + " by " + std::to_string(t)));
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  for (int at = 0; at < kWorlds * kLevels; ++at) {
    const fs::path level = fs::path("Worlds") / std::to_string(at / kLevels) / std::to_string(at % kLevels);
    for (int t = 0; t < kThreads; ++t)
      ASSERT_EQ(ReadAll(dir / "out" / level / (std::to_string(t) + ".brx")), level.generic_string() + " by " + std::to_string(t));
  }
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

// The system's own code for a name too long, on both systems (Windows' file systems take 255
// units; the call is refused with that code rather than whatever the layer below says).
#ifdef _WIN32
constexpr system::ErrorCode kNameTooLong = ERROR_FILENAME_EXCED_RANGE;
#else
constexpr system::ErrorCode kNameTooLong = ENAMETOOLONG;
#endif

TEST(OutputTree, AFailedCreateCarriesTheSystemsReason) {
  test::TempDir dir;
  const OutputTree tree(dir / "out");
  const std::string longName(300, 'n');
  for (const fs::path& relative : {fs::path(longName), fs::path(longName) / "inner.bnk"}) {
    SCOPED_TRACE(relative.string().size());
    try {
      tree.Write(relative, {"Could not create long", "Could not write long"}, Bytes("x"));
      ADD_FAILURE() << "a name too long was written";
    } catch (const SystemError& error) {
      EXPECT_EQ(std::string(error.what()), "Could not create long");
      EXPECT_EQ(error.Reason(), system::ErrorText(kNameTooLong));
      EXPECT_EQ(WithReason(error), "Could not create long: " + error.Reason());
    }
  }
  EXPECT_EQ(WithReason(std::runtime_error("plain")), "plain");
  // The output folder itself: too long, a file there, a file where a folder above it goes.
  EXPECT_FAILURE(OutputTree{dir / longName}, "Could not create " + PathToUtf8(dir / longName));
  Plant(dir / "afile", "x");
  EXPECT_FAILURE(OutputTree{dir / "afile"}, PathToUtf8(dir / "afile") + " is not a folder");
  EXPECT_FAILURE(OutputTree{dir / "afile" / "out"},
                 "Could not create " + PathToUtf8(dir / "afile" / "out") + ": " + PathToUtf8(dir / "afile") + " is not a folder");
}

// A run that goes on past damaged input tells the output's failures (which end it) from the
// data's (which pass over one item): each case throws from a different side of a write.
TEST(OutputTree, TellsTheOutputsFailuresFromTheData) {
  test::TempDir dir;
  const OutputTree tree(dir / "out");
  Plant(dir / "out" / "Music", "a file where a folder goes");
  struct Case {
    const char* name;
    std::function<void()> write;
    bool output;
  };
  const std::vector<Case> cases = {
      {"the writer's own failure", [&] { tree.Write("a.bin", kMessages, [](std::ostream&) { Fail("bad data"); }); }, false},
      {"a stream the writer failed",
       [&] {
         tree.Write("b.bin", kMessages, [](std::ostream& out) {
           out.setstate(std::ios::badbit);
           Fail("Could not write extracted file");
         });
       },
       true},
      {"a folder that cannot be made", [&] { tree.Write(fs::path("Music") / "c.bin", kMessages, Bytes("x")); }, true},
      {"a name too long", [&] { tree.Write(std::string(300, 'n'), kMessages, Bytes("x")); }, true},
  };
  for (const Case& c : cases) {
    try {
      c.write();
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const OutputError&) {
      EXPECT_TRUE(c.output) << c.name << ": taken for the output's failure";
    } catch (const std::runtime_error&) {
      EXPECT_FALSE(c.output) << c.name << ": taken for the data's failure";
    }
  }
  EXPECT_EQ(Tree(dir / "out"), std::set<std::string>{"Music"});
}

// A tree that discards runs every writer (its failures pass through) and leaves nothing.
TEST(OutputTree, ADiscardingTreeRunsTheWritersAndWritesNothing) {
  test::TempDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const OutputTree tree{DiscardOutput{}};
  std::string seen;
  tree.CreateFolders("Worlds");
  tree.Write(fs::path("Worlds") / "a.wav", kMessages, [&](std::ostream& out) {
    out << "header and samples";
    out.seekp(0);
    out << "HEADER";
    seen = out ? "good" : "failed";
  });
  tree.Write("b.bin", kMessages, Bytes("bytes"));
  EXPECT_EQ(seen, "good");
  EXPECT_THROW(tree.Write("c.bin", kMessages, [](std::ostream&) { Fail("bad data"); }), std::runtime_error);
  EXPECT_TRUE(fs::is_empty(dir.path()));
  fs::current_path(before);
}

#ifndef _WIN32
// A writer that stops on its stream's failure names the file; the failed write gives the reason
// (here the file-size limit, the one way to fail a write without a full disk).
TEST(OutputTree, AWriterStoppedByAFailedWriteCarriesTheWritesReason) {
  test::TempDir dir;
  const OutputTree tree(dir / "out");
  struct rlimit before {};
  getrlimit(RLIMIT_FSIZE, &before);
  struct rlimit limit = before;
  limit.rlim_cur = 100000;
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &limit);
  std::string reason = "(not thrown)";
  try {
    tree.Write("Dialogs/VAG_0001.wav", {"Could not create it", "Could not write it"}, [](std::ostream& out) {
      const std::string piece(65536, 'v');
      for (int i = 0; i < 8; ++i) {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        if (!out) throw std::runtime_error("Could not write VAG_0001.wav");
      }
    });
  } catch (const std::exception& error) {
    reason = WithReason(error);
  }
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(reason, "Could not write VAG_0001.wav: " + system::ErrorText(EFBIG));
  EXPECT_EQ(Tree(dir / "out" / "Dialogs"), std::set<std::string>{});  // no temporary file stays
}
#endif

// The listener.

struct Seen {
  std::filesystem::path begun;
  std::string bytes;
  std::vector<std::pair<std::filesystem::path, std::uint64_t>> committed;
};

// Keeps its own bytes and hands them over on Committed, so a sink the writer drops leaves no trace.
class RecordingSink : public WrittenFileSink {
 public:
  explicit RecordingSink(Seen& seen) : seen_(seen) {}
  void Append(std::span<const std::uint8_t> bytes) override { bytes_.append(bytes.begin(), bytes.end()); }
  void Committed(const std::filesystem::path& path, std::uint64_t size) override {
    // The file is in place under its final name when this is called.
    EXPECT_TRUE(std::filesystem::exists(path));
    seen_.bytes = bytes_;
    seen_.committed.emplace_back(path, size);
  }

 private:
  Seen& seen_;
  std::string bytes_;
};

class RecordingObserver : public OutputListener {
 public:
  std::unique_ptr<WrittenFileSink> Begin(const std::filesystem::path& relative) override {
    seen.begun = relative;
    if (relative.extension() == ".ignored") return nullptr;
    return std::make_unique<RecordingSink>(seen);
  }
  Seen seen;
};

class OutputTreeListenerTest : public testing::Test {
 protected:
  RecordingObserver observer_;
  test::TempDir dir_;
  OutputTree tree_{dir_.path(), &observer_};
};

TEST_F(OutputTreeListenerTest, SeesTheBytesOfEachWayOfWritingInFileOrder) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& relative)> write;
  };
  std::vector<std::uint8_t> big(3 * 1048576 + 17);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  const std::vector<Case> cases = {
      {"span in pieces", [&](const auto& path) { tree_.Write(path, kMessages, big); }},
      {"stream, single characters and blocks",
       [&](const auto& path) {
         tree_.Write(path, kMessages, [](std::ostream& out) {
           out.put('a');
           out << "bc" << 42;
           out.write("\0\1\2", 3);
         });
       }},
      // A header completed after the body, as the WAV writer does.
      {"stream that goes back to its header",
       [&](const auto& path) {
         tree_.Write(path, kMessages, [](std::ostream& out) {
           out.write("HEAD", 4);
           out << std::string(70000, 'x');
           out.seekp(0);
           out.write("head", 4);
         });
       }},
      {"empty file", [&](const auto& path) { tree_.Write(path, kMessages, std::span<const std::uint8_t>{}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    observer_.seen = {};
    const std::filesystem::path relative = std::filesystem::path("inner") / "out.bin";
    const std::filesystem::path path = dir_ / relative;
    c.write(relative);
    const std::string onDisk = ReadAll(path);
    EXPECT_EQ(observer_.seen.begun, relative);
    EXPECT_TRUE(observer_.seen.bytes == onDisk) << observer_.seen.bytes.size() << " bytes seen, " << onDisk.size() << " on disk";
    ASSERT_EQ(observer_.seen.committed.size(), 1u);
    EXPECT_EQ(observer_.seen.committed[0].first, path);
    EXPECT_EQ(observer_.seen.committed[0].second, onDisk.size());
  }
}

TEST_F(OutputTreeListenerTest, AFailedWriteIsNeverCommitted) {
  const std::filesystem::path path = dir_ / "failed.bin";
  EXPECT_THROW(tree_.Write("failed.bin", kMessages,
                                   [](std::ostream& out) {
                                     out << "partial";
                                     throw std::runtime_error("writer failed");
                                   }),
               std::runtime_error);
  EXPECT_TRUE(observer_.seen.committed.empty());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(OutputTreeListenerTest, AFileTheObserverDeclinesIsWrittenAsUsual) {
  const std::filesystem::path path = dir_ / "skip.ignored";
  tree_.Write("skip.ignored", kMessages, [](std::ostream& out) { out << "kept"; });
  EXPECT_EQ(ReadAll(path), "kept");
  EXPECT_TRUE(observer_.seen.bytes.empty());
  EXPECT_TRUE(observer_.seen.committed.empty());
}

TEST(OutputTreeListener, OnlyTheTreesOwnListenerHears) {
  test::TempDir dir;
  RecordingObserver observer;
  const OutputTree heard(dir / "heard", &observer);
  const OutputTree unheard(dir / "unheard");
  unheard.Write("a.bin", kMessages, [](std::ostream& out) { out << "x"; });
  EXPECT_TRUE(observer.seen.begun.empty());
  heard.Write("b.bin", kMessages, [](std::ostream& out) { out << "y"; });
  EXPECT_EQ(observer.seen.begun, "b.bin");
  EXPECT_EQ(observer.seen.bytes, "y");
}

}  // namespace
}  // namespace lumo
