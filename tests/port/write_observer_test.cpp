// The listener of an output tree sees every byte of a file the tree completes, in file order,
// and the final name after the rename; a file that fails is never committed.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/output_tree.h"
#include "tests/support/temp_dir.h"

namespace lumo {
namespace {

// Runs writes through an OutputTree and compares what its listener recorded with the file on disk.
// Begin notes the relative path and hands out a RecordingSink, which buffers the appended bytes
// and copies them into the observer's Seen only on Committed. The tests read Seen after Write has
// returned or thrown, so an empty committed list there means that no commit was reported.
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
  // Refers to the observer's own record, so the observer must outlive the sinks it hands out.
  Seen& seen_;
  std::string bytes_;
};

class RecordingObserver : public OutputListener {
 public:
  std::unique_ptr<WrittenFileSink> Begin(const std::filesystem::path& relative) override {
    seen.begun = relative;
    // Null declines the file; begun is already set by then, so only bytes and committed stay
    // empty.
    if (relative.extension() == ".ignored") return nullptr;
    return std::make_unique<RecordingSink>(seen);
  }
  Seen seen;
};

class WriteObserverTest : public testing::Test {
 protected:
  RecordingObserver observer_;
  test::TempDir dir_;
  // Declared last because its initializer uses dir_ and observer_, and members are built in
  // declaration order.
  OutputTree tree_{dir_.path(), &observer_};
};

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

const AtomicWriteMessages kMessages{"cannot create", "cannot write"};

TEST_F(WriteObserverTest, SeesTheBytesOfEachWayOfWritingInFileOrder) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& relative)> write;
  };
  std::vector<std::uint8_t> big(3 * 1048576 + 17);
  // i * 7 alone repeats every 256 bytes; i / 4096 shifts the pattern by one per 4096-byte block,
  // so byte 0 is 0 but byte 4096 is 1, and swapped neighbouring blocks would show.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  const std::vector<Case> cases = {
      {"span in pieces", [&](const auto& path) { tree_.Write(path, kMessages, big); }},
      {"stream, single characters and blocks",
       [&](const auto& path) {
         tree_.Write(path, kMessages, [](std::ostream& out) {
           out.put('a');
           out << "bc" << 42;
           // The explicit length keeps the leading zero byte, which would end a C string; the
           // whole file is 8 bytes.
           out.write("\0\1\2", 3);
         });
       }},
      // A header completed after the body, as the WAV writer does.
      {"stream that goes back to its header",
       [&](const auto& path) {
         tree_.Write(path, kMessages, [](std::ostream& out) {
           out.write("HEAD", 4);
           out << std::string(70000, 'x');
           // The file ends up as 70004 bytes starting with "head", so a listener that was given
           // "HEAD" first would fail the comparison.
           out.seekp(0);
           out.write("head", 4);
         });
       }},
      {"empty file", [&](const auto& path) { tree_.Write(path, kMessages, std::span<const std::uint8_t>{}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this reset, committed would grow across cases and the size check below would fail on
    // the second one.
    observer_.seen = {};
    const std::filesystem::path relative = std::filesystem::path("inner") / "out.bin";
    const std::filesystem::path path = dir_ / relative;
    c.write(relative);
    const std::string onDisk = ReadAll(path);
    EXPECT_EQ(observer_.seen.begun, relative);
    // A plain truth check prints only the two sizes on failure, not megabytes of content.
    EXPECT_TRUE(observer_.seen.bytes == onDisk) << observer_.seen.bytes.size() << " bytes seen, " << onDisk.size() << " on disk";
    // Fatal, because the next lines index the first entry.
    ASSERT_EQ(observer_.seen.committed.size(), 1u);
    EXPECT_EQ(observer_.seen.committed[0].first, path);
    EXPECT_EQ(observer_.seen.committed[0].second, onDisk.size());
  }
}

TEST_F(WriteObserverTest, AFailedWriteIsNeverCommitted) {
  const std::filesystem::path path = dir_ / "failed.bin";
  EXPECT_THROW(tree_.Write("failed.bin", kMessages,
                                   [](std::ostream& out) {
                                     out << "partial";
                                     // Thrown after output has begun, so the test covers a
                                     // half-written file, not just an untouched one.
                                     throw std::runtime_error("writer failed");
                                   }),
               std::runtime_error);
  EXPECT_TRUE(observer_.seen.committed.empty());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(WriteObserverTest, AFileTheObserverDeclinesIsWrittenAsUsual) {
  const std::filesystem::path path = dir_ / "skip.ignored";
  tree_.Write("skip.ignored", kMessages, [](std::ostream& out) { out << "kept"; });
  EXPECT_EQ(ReadAll(path), "kept");
  EXPECT_TRUE(observer_.seen.bytes.empty());
  EXPECT_TRUE(observer_.seen.committed.empty());
}

TEST(WriteObserverOff, OnlyTheTreesOwnListenerHears) {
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
