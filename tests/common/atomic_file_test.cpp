// The one writer of every output file: complete or absent under the final name, temporary
// files that nothing else can open or redirect, links at the final name replaced, and the
// observer that sees every completed file's bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "builders/temp_dir.h"
#include "common/atomic_file.h"
#include "common/temporary_files.h"
#include "common/text.h"
#include "tests/support/expect_failure.h"

namespace lumo {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// The two texts stand for two stages. The tests expect the first when the temporary file cannot be
// made, as in a missing folder, and the second when the stream goes bad or the finished file
// cannot take its final name. An exception from the content callback keeps its own text.
const AtomicWriteMessages kMessages{"cannot create", "write failed"};

// A path that cannot be opened gives an empty result, just like an empty file, so a test that
// expects no bytes has to check that the file exists by other means.
Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The unnamed stream is destroyed at the end of the statement, so the file is flushed and closed
// before the caller goes on.
void Plant(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The names in a folder, so a test sees every leftover, whatever its name.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  // Only direct entries are listed; what lies inside a subfolder does not show up.
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Byte i is seed + 7i + i/2048, modulo 256. With seed 1, byte 0 is 1, byte 1 is 8 and byte 2048 is
// 2. Without the shifted term the content would repeat every 256 bytes, and neighbouring 2048-byte
// blocks could change places unnoticed.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 11));
  return bytes;
}

TEST(AtomicFile, BothFormsReplaceAnOlderFileAndLeaveNothingElse) {
  test::TempDir dir;
  Plant(dir / "a.bin", "an older and longer file than what replaces it");
  Plant(dir / "b.bin", "older");
  const Bytes large = Pattern((std::size_t{3} << 20) + 5, 1);  // several pieces and buffers

  WriteFileAtomically(dir / "a.bin", kMessages, [](std::ostream& out) { out << "new"; });
  WriteFileAtomically(dir / "b.bin", kMessages, large);
  WriteFileAtomically(dir / "c.bin", kMessages, Bytes{});

  EXPECT_EQ(ReadAll(dir / "a.bin"), AsBytes("new"));
  EXPECT_EQ(ReadAll(dir / "b.bin"), large);
  // ReadAll could not tell an empty file from a missing one, so existence and size are checked
  // directly.
  EXPECT_TRUE(fs::is_regular_file(dir / "c.bin"));
  EXPECT_EQ(fs::file_size(dir / "c.bin"), 0u);
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"a.bin", "b.bin", "c.bin"}));
}

// The temporary name must fit where the final name fits.
TEST(AtomicFile, TheLongestNameIsWritten) {
  test::TempDir dir;
  // 255 is the usual limit for one file name, so a temporary name made by adding to the full final
  // name could not be created. The failure cases below use 256, one past the limit.
  const std::string name(255, 'l');
  WriteFileAtomically(dir / name, kMessages, AsBytes("long"));
  EXPECT_EQ(ReadAll(dir / name), AsBytes("long"));
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{name});
}

TEST(AtomicFile, SeekingBackRewritesTheStart) {
  test::TempDir dir;
  WriteFileAtomically(dir / "wav", kMessages, [](std::ostream& out) {
    out << "0000";
    out.write(std::string(100000, 'x').data(), 100000);  // past the buffer, so the start is on disc
    // The position counts from the start of the file, including what has already left the buffer:
    // 4 + 100000.
    EXPECT_EQ(out.tellp(), std::streampos(100004));
    out.seekp(0);
    out << "HEAD";
    // Without this seek the position would still be 4, and "tail" would overwrite the first four
    // x's instead of extending the file to 100008 bytes.
    out.seekp(0, std::ios::end);
    out << "tail";
  });
  const std::string expected = "HEAD" + std::string(100000, 'x') + "tail";
  EXPECT_EQ(ReadAll(dir / "wav"), AsBytes(expected));
}

// A planted older temporary name, taken by anything, is neither opened nor removed.
TEST(AtomicFile, LeavesTheOldPredictableTemporaryNameAlone) {
  test::TempDir dir;
  Plant(dir / "level.brx.tmp", "someone else's file");
  WriteFileAtomically(dir / "level.brx", kMessages, [](std::ostream& out) { out << "level"; });
  EXPECT_EQ(ReadAll(dir / "level.brx"), AsBytes("level"));
  EXPECT_EQ(ReadAll(dir / "level.brx.tmp"), AsBytes("someone else's file"));
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"level.brx", "level.brx.tmp"}));
}

#ifndef _WIN32
// A link at the final name is replaced by the file; a link at the old temporary name is not
// followed. Their targets, outside the output folder, stay as they were.
TEST(AtomicFile, LinksAreReplacedOrLeftAloneNeverFollowed) {
  test::TempDir dir;
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "elsewhere");
  Plant(dir / "elsewhere" / "target", "precious");
  Plant(dir / "elsewhere" / "other", "also precious");
  fs::create_symlink(dir / "elsewhere" / "target", dir / "out" / "Snow.bnk");
  fs::create_symlink(dir / "elsewhere" / "other", dir / "out" / "Snow.bnk.tmp");
  fs::create_symlink(dir / "elsewhere" / "other", dir / "out" / "lh_Rebuilt.brx.tmp");

  WriteFileAtomically(dir / "out" / "Snow.bnk", kMessages, AsBytes("bank"));
  WriteFileAtomically(dir / "out" / "lh_Rebuilt.brx", kMessages, [](std::ostream& out) { out << "level"; });

  // is_symlink looks at the entry itself. Reading the content would follow a link, so it could not
  // show on its own that the link was replaced.
  EXPECT_FALSE(fs::is_symlink(dir / "out" / "Snow.bnk"));
  EXPECT_EQ(ReadAll(dir / "out" / "Snow.bnk"), AsBytes("bank"));
  EXPECT_EQ(ReadAll(dir / "out" / "lh_Rebuilt.brx"), AsBytes("level"));
  EXPECT_TRUE(fs::is_symlink(dir / "out" / "Snow.bnk.tmp"));
  EXPECT_TRUE(fs::is_symlink(dir / "out" / "lh_Rebuilt.brx.tmp"));
  EXPECT_EQ(ReadAll(dir / "elsewhere" / "target"), AsBytes("precious"));
  EXPECT_EQ(ReadAll(dir / "elsewhere" / "other"), AsBytes("also precious"));
  EXPECT_EQ(Names(dir / "out"), (std::set<std::string>{"Snow.bnk", "Snow.bnk.tmp", "lh_Rebuilt.brx", "lh_Rebuilt.brx.tmp"}));
}

// Ended by a signal while writing, a run takes its temporary file with it and ends as the
// signal would have ended it. The writer goes on after the signal, as a real run does: the
// cancel is not the signal handler's work but a thread's, which ends the process.
TEST(AtomicFileDeathTest, AnInterruptRemovesTheTemporaryFile) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child writes into this test's folder
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    test::TempDir dir;
    Plant(dir / "music.mus", "older");
    EXPECT_EXIT(WriteFileAtomically(dir / "music.mus", kMessages,
                                    [&](std::ostream& out) {
                                      out << std::string(200000, 'm');
                                      out.flush();
                                      std::raise(signal);
                                      std::this_thread::sleep_for(std::chrono::seconds(20));
                                    }),
                testing::KilledBySignal(signal), "");
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"music.mus"});
    EXPECT_EQ(ReadAll(dir / "music.mus"), AsBytes("older"));
  }
}

// Writers on other threads keep creating files while the signal is handled: none of their
// temporary files stays, and the notice is given once they are all gone.
TEST(AtomicFileDeathTest, AnInterruptAmidManyWritersLeavesNoTemporaryFileThenSaysSo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child starts threads
  for (int round = 0; round < 3; ++round) {
    test::TempDir dir;
    const fs::path folder = dir.path();
    EXPECT_EXIT(
        {
          const CancelNotice notice([&] {
            std::size_t temporaries = 0;
            for (const auto& entry : fs::directory_iterator(folder))
              if (entry.path().extension() == ".tmp") ++temporaries;
            std::fprintf(stderr, "cancelled with %zu temporary files\n", temporaries);
          });
          std::vector<std::thread> writers;
          for (int writer = 0; writer < 8; ++writer) {
            writers.emplace_back([&, writer] {
              for (int file = 0;; ++file) {
                try {
                  WriteFileAtomically(folder / ("level" + std::to_string(writer) + "_" + std::to_string(file % 50)),
                                      kMessages, Pattern(4096 * (1 + file % 7), static_cast<std::uint8_t>(file)));
                } catch (const std::exception&) {
                  WaitIfCancelling();  // a file removed under its writer
                }
              }
            });
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * round));
          std::raise(SIGINT);
          for (std::thread& writer : writers) writer.join();
        },
        testing::KilledBySignal(SIGINT), "cancelled with 0 temporary files");
    for (const std::string& name : Names(folder)) EXPECT_FALSE(IsTemporaryName(PathFromUtf8(name).native())) << name;
  }
}
#endif

struct FailureCase {
  const char* name;
  // Changes the planted folder before the write; null leaves it as it is.
  std::function<void(const fs::path& folder)> prepare;
  std::function<void(std::ostream&)> write;
  std::string message;
};

TEST(AtomicFile, AFailureLeavesNoTemporaryFileAndTheOlderFileStays) {
  const std::vector<FailureCase> cases = {
      {"the content throws", nullptr,
       [](std::ostream& out) {
         out << std::string(300000, 'p');
         throw std::runtime_error("content failed");
       },
       "content failed"},
      {"the stream fails", nullptr,
       [](std::ostream& out) {
         out << "partial";
         // The callback returns normally here, so the writer learns of the failure only by
         // checking the stream's state before it gives the file its final name.
         out.setstate(std::ios::badbit);
       },
       "write failed"},
      {"a folder in the way", [](const fs::path& folder) { fs::create_directories(folder / "out" / "inside"); },
       [](std::ostream& out) { out << "content"; }, "write failed"},
      {"no such folder", [](const fs::path& folder) { fs::remove_all(folder); },
       [](std::ostream& out) { out << "content"; }, "cannot create"},
      {"a name too long for the file system", nullptr, [](std::ostream& out) { out << "content"; }, "cannot create"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    fs::create_directories(dir / "folder");
    Plant(dir / "folder" / "keep", "older");
    if (c.prepare) c.prepare(dir / "folder");
    // Taken after prepare, so the comparison below covers only what the failed write itself did.
    // It is empty when prepare removed the folder.
    const std::set<std::string> before = fs::exists(dir / "folder") ? Names(dir / "folder") : std::set<std::string>{};
    // "out" exists only in the case with a folder in the way: it is a non-empty folder, which a
    // file cannot replace. The other cases aim at "keep", so its older content is at stake.
    fs::path target = fs::exists(dir / "folder" / "out") ? dir / "folder" / "out" : dir / "folder" / "keep";
    // The case is recognised by its name, so this text and the one in the table must change
    // together.
    if (std::string(c.name) == "a name too long for the file system") target = dir / "folder" / std::string(256, 'n');
    EXPECT_FAILURE(WriteFileAtomically(target, kMessages, c.write), c.message);
    if (fs::exists(dir / "folder")) {
      EXPECT_EQ(Names(dir / "folder"), before);
      EXPECT_EQ(ReadAll(dir / "folder" / "keep"), AsBytes("older"));
    }
  }
}

// Writers racing for one final name: whichever rename comes last wins, and the file is always
// one writer's complete content.
TEST(AtomicFile, ConcurrentWritersOfOneNameEachLeaveACompleteFile) {
  test::TempDir dir;
  constexpr int kWriters = 4;
  std::vector<Bytes> contents;
  // Lengths run from 1048576 to 1060864 in steps of 4096, and the seeds are 0, 50, 100 and 150. A
  // mixture of two writers, or a file cut short, therefore does not pass for another writer's
  // content.
  for (int i = 0; i < kWriters; ++i) contents.push_back(Pattern((std::size_t{1} << 20) + 4096 * i, static_cast<std::uint8_t>(i * 50)));
  // The file stays between rounds, so from the second round on the writers race to replace an
  // existing one.
  for (int round = 0; round < 6; ++round) {
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
      // i is copied because the loop changes it while the threads run. The other captures are
      // references, valid because every thread is joined before the round ends.
      writers.emplace_back([&, i] {
        WriteFileAtomically(dir / "Common.bnk", kMessages, [&](std::ostream& out) {
          // Small pieces give the writers many chances to overlap. The last piece is shorter, 576
          // bytes for writer 0, and the minimum keeps the read inside the vector.
          for (std::size_t at = 0; at < contents[i].size(); at += 1000) {
            out.write(reinterpret_cast<const char*>(contents[i].data() + at),
                      static_cast<std::streamsize>(std::min<std::size_t>(1000, contents[i].size() - at)));
          }
        });
      });
    }
    for (std::thread& writer : writers) writer.join();
    const Bytes written = ReadAll(dir / "Common.bnk");
    EXPECT_NE(std::find(contents.begin(), contents.end(), written), contents.end()) << "round " << round;
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"Common.bnk"});
  }
}

// ---------------------------------------------------------------------------------------------
// The observer.

struct Seen {
  fs::path begun;
  Bytes bytes;
  fs::path committed;
  std::uint64_t size = 0;
  // Stays false when the sink is dropped, although bytes may already hold part of the content.
  bool isCommitted = false;
};

// Records into a Seen it does not own, so the results can still be read after the writer has
// destroyed the sink. The Seen must outlive it.
class CollectingSink : public WrittenFileSink {
 public:
  explicit CollectingSink(Seen& seen) : seen_(seen) {}
  void Append(std::span<const std::uint8_t> bytes) override { seen_.bytes.insert(seen_.bytes.end(), bytes.begin(), bytes.end()); }
  void Committed(const fs::path& path, std::uint64_t size) override {
    seen_.committed = path;
    seen_.size = size;
    seen_.isCommitted = true;
  }

 private:
  Seen& seen_;
};

// Makes the sinks of the files written through WriteFileAtomically's SinkFactory, one per
// writing, as the output tree's listener does.
class CollectingObserver {
 public:
  std::unique_ptr<WrittenFileSink> Begin(const fs::path& finalPath) {
    std::lock_guard lock(mutex_);
    // Declines before anything is recorded, so such a file leaves no entry in seen.
    if (finalPath.filename() == "unseen") return nullptr;
    seen.push_back(std::make_unique<Seen>());
    seen.back()->begun = finalPath;
    return std::make_unique<CollectingSink>(*seen.back());
  }
  // Guards the growth of seen when several threads begin files. The sinks append without it, since
  // each has its own Seen; the tests read seen after joining the writers.
  std::mutex mutex_;
  // Each Seen is allocated separately because the sinks hold references to them, which would
  // dangle if the vector moved its elements while growing.
  std::vector<std::unique_ptr<Seen>> seen;
};

class ObservedWrites : public testing::Test {
 protected:
  // The writer with the collecting sinks.
  void WriteFileAtomically(const fs::path& path, const AtomicWriteMessages& messages,
                           const std::function<void(std::ostream&)>& write) {
    // The qualified name is needed: unqualified, it would find only the members of this fixture,
    // which hide the free function. The factory may be called more than once for a file, as after
    // a seek back.
    lumo::WriteFileAtomically(path, messages, write, [&] { return observer.Begin(path); });
  }
  void WriteFileAtomically(const fs::path& path, const AtomicWriteMessages& messages,
                           std::span<const std::uint8_t> bytes) {
    // Passes the bytes on as a callback, so with the observer both forms take the stream route.
    WriteFileAtomically(path, messages, [&](std::ostream& out) {
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    });
  }
  CollectingObserver observer;
  test::TempDir dir;
};

TEST_F(ObservedWrites, TheSinkSeesEveryByteOfBothFormsThenTheCommit) {
  const Bytes large = Pattern((std::size_t{2} << 20) + 3, 9);
  WriteFileAtomically(dir / "span", kMessages, large);
  WriteFileAtomically(dir / "stream", kMessages, [](std::ostream& out) {
    out << "abc";
    out.put('d');
    out.write(std::string(70000, 'e').data(), 70000);
  });
  // An assertion that ends the test, because the lines below index into seen.
  ASSERT_EQ(observer.seen.size(), 2u);
  const Seen& span = *observer.seen[0];
  EXPECT_EQ(span.begun, dir / "span");
  EXPECT_EQ(span.bytes, large);
  EXPECT_TRUE(span.isCommitted);
  EXPECT_EQ(span.committed, dir / "span");
  EXPECT_EQ(span.size, large.size());
  const Seen& stream = *observer.seen[1];
  EXPECT_EQ(stream.bytes, AsBytes("abcd" + std::string(70000, 'e')));
  // 3 + 1 + 70000, from the three ways of writing above.
  EXPECT_EQ(stream.size, 70004u);
  EXPECT_TRUE(stream.isCommitted);
}

// After a seek back the first sink is dropped uncommitted, and a fresh one gets the final bytes.
TEST_F(ObservedWrites, ASeekBackHandsTheFinishedFileToAFreshSink) {
  WriteFileAtomically(dir / "wav", kMessages, [](std::ostream& out) {
    out << "0000";
    out.write(std::string(100000, 's').data(), 100000);
    out.seekp(0);
    out << "RIFF";
  });
  // One file, two entries: Begin ran again for the finished content.
  ASSERT_EQ(observer.seen.size(), 2u);
  EXPECT_FALSE(observer.seen[0]->isCommitted);
  const Seen& final = *observer.seen[1];
  EXPECT_EQ(final.bytes, AsBytes("RIFF" + std::string(100000, 's')));
  EXPECT_EQ(final.bytes, ReadAll(dir / "wav"));
  EXPECT_TRUE(final.isCommitted);
  // The last write ended at position 4, so the size has to be the length of the whole file, not
  // the stream's final position.
  EXPECT_EQ(final.size, 100004u);
}

TEST_F(ObservedWrites, NoCommitForAFailedWriteAndNoSinkIsFine) {
  EXPECT_FAILURE(WriteFileAtomically(dir / "bad", kMessages,
                                     [](std::ostream& out) {
                                       out << "x";
                                       throw std::runtime_error("stop");
                                     }),
                 "stop");
  WriteFileAtomically(dir / "unseen", kMessages, AsBytes("quiet"));
  // The single entry belongs to "bad"; "unseen" was declined and added none.
  ASSERT_EQ(observer.seen.size(), 1u);
  EXPECT_FALSE(observer.seen[0]->isCommitted);
  EXPECT_EQ(ReadAll(dir / "unseen"), AsBytes("quiet"));
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"unseen"});
}

// A sink that keeps the writer's buffers: each full buffer is taken as it is and a poisoned one
// of the same size put in its place, as the manifest's hashing takes them.
struct Taken {
  Bytes seen;
  std::vector<std::pair<Bytes, Bytes>> buffers;  // each buffer taken, and what it held then
};

class TakingSink : public WrittenFileSink {
 public:
  explicit TakingSink(Taken& taken) : taken_(taken) {}
  void Append(std::span<const std::uint8_t> bytes) override {
    taken_.seen.insert(taken_.seen.end(), bytes.begin(), bytes.end());
  }
  void AppendBuffer(std::vector<std::uint8_t>& buffer, std::size_t count) override {
    ASSERT_EQ(buffer.size(), kWriterBufferBytes);
    Bytes held(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
    taken_.seen.insert(taken_.seen.end(), held.begin(), held.end());
    taken_.buffers.emplace_back(std::move(buffer), std::move(held));
    buffer.assign(kWriterBufferBytes, 0xEE);
  }
  void Committed(const fs::path&, std::uint64_t) override {}

 private:
  Taken& taken_;
};

TEST(AtomicFile, ASinkThatTakesTheWritersBuffersGetsEveryByteAndTheFileIsWhole) {
  test::TempDir dir;
  const Bytes content = Pattern(5 * kWriterBufferBytes + 1234, 3);
  Taken taken;
  lumo::WriteFileAtomically(
      dir / "taken", kMessages,
      [&](std::ostream& out) {
        // Small pieces fill the buffer; one large piece goes out past it, as a level does.
        std::size_t at = 0;
        for (; at < 3 * kWriterBufferBytes + 100; at += 1000)
          out.write(reinterpret_cast<const char*>(content.data() + at), 1000);
        out.write(reinterpret_cast<const char*>(content.data() + at), static_cast<std::streamsize>(content.size() - at));
      },
      [&] { return std::make_unique<TakingSink>(taken); });
  EXPECT_EQ(ReadAll(dir / "taken"), content);
  EXPECT_EQ(taken.seen, content);
  EXPECT_GE(taken.buffers.size(), 3u);
  for (const auto& [buffer, held] : taken.buffers)
    EXPECT_TRUE(std::equal(held.begin(), held.end(), buffer.begin())) << "the writer wrote into a buffer it gave away";
}

TEST_F(ObservedWrites, ConcurrentWritersOfDifferentFilesEachGetTheirOwnSink) {
  constexpr int kWriters = 4;
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      // The temporary Pattern lives until the call returns, which covers the span that refers to
      // it. Each file has its own length and seed, so bytes that reached the wrong sink would
      // show.
      WriteFileAtomically(dir / ("f" + std::to_string(i)), kMessages, Pattern(300000 + i, static_cast<std::uint8_t>(i)));
    });
  }
  for (std::thread& writer : writers) writer.join();
  ASSERT_EQ(observer.seen.size(), static_cast<std::size_t>(kWriters));
  for (const auto& seen : observer.seen) {
    // The entries stand in the order the threads happened to begin, so the writer's number is
    // taken from the file name: "f2" gives 2.
    const int i = std::stoi(seen->begun.filename().string().substr(1));
    EXPECT_EQ(seen->bytes, Pattern(300000 + i, static_cast<std::uint8_t>(i)));
    EXPECT_TRUE(seen->isCommitted);
  }
}

}  // namespace
}  // namespace lumo
