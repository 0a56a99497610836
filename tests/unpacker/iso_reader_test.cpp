#include "unpacker/iso_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "builders/memory_image.h"
#include "builders/temp_dir.h"
#include "tests/support/expect_failure.h"

namespace lumo::pal {
namespace {

using test::OpenPattern;
using test::PatternByte;
using test::PatternImage;

// The expected counts below rest on transfers moving in chunks of this size: 10 * kMiB takes ten
// reads.
constexpr std::uint64_t kMiB = 1048576;

TEST(IsoReader, OpensFilesAndReportsTheirSize) {
  test::TempDir dir;
  std::ofstream(dir / "image.iso", std::ios::binary) << "0123456789";
  const IsoReader reader(dir / "image.iso");
  EXPECT_EQ(reader.Size(), 10u);
  EXPECT_EQ(reader[9], '9');
  EXPECT_FAILURE(IsoReader{dir / "absent.iso"}, "Could not open ISO");
}

// Only a regular file or a block device is opened as an image: a FIFO without a writer would
// block the open forever, a folder or a character device is no image.
TEST(IsoReader, OpensOnlyFilesAndBlockDevices) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "folder.iso");
  std::vector<std::filesystem::path> refused = {dir / "folder.iso"};
#ifndef _WIN32
  ASSERT_EQ(mkfifo((dir / "fifo.iso").c_str(), 0600), 0);
  refused.push_back(dir / "fifo.iso");
  refused.push_back("/dev/zero");
#endif
  for (const auto& path : refused) {
    SCOPED_TRACE(path.string());
    EXPECT_FAILURE(IsoReader{path}, "Could not open ISO");
  }
#ifndef _WIN32
  // A link to an image is followed.
  std::ofstream(dir / "image.iso", std::ios::binary) << "0123";
  std::filesystem::create_symlink(dir / "image.iso", dir / "link.iso");
  EXPECT_EQ(IsoReader(dir / "link.iso").Size(), 4u);
#endif
}

TEST(IsoReader, FileSystemFailures) {
  PatternImage* buffer = nullptr;
  auto unknownSize = OpenPattern(4096, &buffer);
  buffer->sizeUnknown = true;
  EXPECT_FAILURE(IsoReader{std::move(unknownSize)}, "Could not determine ISO size");

  auto failing = OpenPattern(200000, &buffer);
  buffer->failAfter = 65536 + 100;  // the first block reads, the second breaks off
  const IsoReader reader(std::move(failing));
  EXPECT_EQ(reader[5], PatternByte(5));
  EXPECT_FAILURE(reader[70000], "Could not read ISO");
  EXPECT_FAILURE(reader.Read(0, 10), "Could not read ISO");
}

TEST(IsoReader, ByteAccessThroughTheBlockCache) {
  const std::uint64_t size = 2 * 65536 + 100;  // the last block is short
  const IsoReader reader(OpenPattern(size));
  for (std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{65535}, std::uint64_t{65536},
                               std::uint64_t{131071}, std::uint64_t{131072}, size - 1})
    EXPECT_EQ(reader[offset], PatternByte(offset)) << offset;
  EXPECT_EQ(reader.FileReads(), 3u);  // one read per block, the short last block included

  // Going back to a block loads it again; staying inside it does not.
  EXPECT_EQ(reader[70000], PatternByte(70000));
  EXPECT_EQ(reader[100000], PatternByte(100000));
  EXPECT_EQ(reader.FileReads(), 4u);

  EXPECT_FAILURE(reader[size], "Unexpected end of ISO");
  EXPECT_FAILURE(reader[UINT64_MAX], "Unexpected end of ISO");

  EXPECT_EQ(reader.U16At(65535), PatternByte(65535) | PatternByte(65536) << 8);
  EXPECT_EQ(reader.U32At(10), std::uint32_t{PatternByte(10)} | PatternByte(11) << 8 | PatternByte(12) << 16 |
                                  std::uint32_t{PatternByte(13)} << 24);
  EXPECT_FAILURE(reader.U32At(size - 3), "Unexpected end of ISO");
}

TEST(IsoReader, ReadRanges) {
  const std::uint64_t size = 3 * kMiB + 12345;
  const IsoReader reader(OpenPattern(size));

  const std::vector<std::byte> all = reader.Read(5, size - 5);  // four chunks, the last one short
  ASSERT_EQ(all.size(), size - 5);
  bool same = true;
  for (std::uint64_t i = 0; i < all.size() && same; ++i) same = all[i] == std::byte{PatternByte(5 + i)};
  EXPECT_TRUE(same);
  EXPECT_EQ(reader.FileReads(), 4u);

  EXPECT_TRUE(reader.Read(size, 0).empty());
  EXPECT_FAILURE(reader.Read(size + 1, 0), "The ISO is incomplete or damaged");
  EXPECT_FAILURE(reader.Read(size - 4, 5), "The ISO is incomplete or damaged");
  EXPECT_FAILURE(reader.Read(1, UINT64_MAX), "The ISO is incomplete or damaged");

  std::uint8_t bytes[4] = {};
  reader.ReadInto(size - 4, bytes, 4);
  EXPECT_EQ(bytes[3], PatternByte(size - 1));
  EXPECT_FAILURE(reader.ReadInto(size - 3, bytes, 4), "The ISO is incomplete or damaged");
}

// One buffer refilled by reads that shrink and grow holds exactly each read's bytes, and keeps its
// memory when a read fits.
TEST(IsoReader, ReadIntoAReusedBuffer) {
  const std::uint64_t size = 3 * kMiB;
  const IsoReader reader(OpenPattern(size));
  ProgressReporter progress;
  std::vector<std::byte> bytes;
  const struct {
    std::uint64_t offset;
    std::uint64_t count;
  } reads[] = {{7, kMiB + 3}, {100, 10}, {0, 0}, {kMiB, 2 * kMiB}, {1, kMiB}};
  for (const auto& read : reads) {
    SCOPED_TRACE(read.count);
    const std::size_t capacity = bytes.capacity();
    const std::byte* memory = bytes.data();
    reader.Read(read.offset, read.count, bytes, progress);
    ASSERT_EQ(bytes.size(), read.count);
    EXPECT_EQ(bytes, reader.Read(read.offset, read.count));
    if (read.count <= capacity) {
      EXPECT_EQ(bytes.data(), memory);
    }
  }
  // A failed read leaves a buffer the caller may still reuse.
  EXPECT_FAILURE(reader.Read(size - 4, 5, bytes, progress), "The ISO is incomplete or damaged");
  reader.Read(0, 4, bytes, progress);
  EXPECT_EQ(bytes, reader.Read(0, 4));
}

TEST(IsoReader, LargestRead) {
  const IsoReader reader(OpenPattern(kIsoLargestRead + 10));
  EXPECT_FAILURE(reader.Read(0, kIsoLargestRead + 1), "ISO asset is too large");
  EXPECT_FAILURE(reader.Read(10, kIsoLargestRead + 1), "The ISO is incomplete or damaged");
  const IsoReader small(OpenPattern(100));
  EXPECT_FAILURE(small.Read(0, kIsoLargestRead + 1), "The ISO is incomplete or damaged");
}

TEST(IsoReader, CopyToAnOutputStream) {
  const std::uint64_t size = 2 * kMiB + 7;
  const IsoReader reader(OpenPattern(size));
  ProgressReporter progress;

  std::ostringstream out(std::ios::binary);
  out << "head";  // the copy goes to the stream's current position
  reader.CopyTo(out, 3, size - 3, progress);
  const std::string copied = out.str();
  ASSERT_EQ(copied.size(), 4 + size - 3);
  EXPECT_EQ(copied.substr(0, 4), "head");
  bool same = true;
  for (std::uint64_t i = 0; i < size - 3 && same; ++i) same = std::uint8_t(copied[4 + i]) == PatternByte(3 + i);
  EXPECT_TRUE(same);

  std::ostringstream nothing;
  reader.CopyTo(nothing, size, 0, progress);
  EXPECT_TRUE(nothing.str().empty());
  EXPECT_FAILURE(reader.CopyTo(nothing, size - 1, 2, progress), "The ISO is incomplete or damaged");

  std::ofstream closed;  // never opened: every write fails
  EXPECT_FAILURE(reader.CopyTo(closed, 0, 10, progress), "Could not write extracted file");
}

// A clock the test moves: each case advances it by `perChunkNs` for every chunk read from the image.
struct FakeClock {
  std::int64_t now = 1'000'000'000'000;
  SteadyClock Function() {
    // The function keeps a pointer to this clock, so the clock must stay in place and outlive the
    // reader that uses it.
    return [this] { return now; };
  }
};

TEST(IsoReader, LongTransfersReportAtMostEvery50Milliseconds) {
  struct Case {
    const char* name;
    std::int64_t perChunkNs;
    std::vector<std::int64_t> reportsAfterChunk;  // chunk counts at which the callback ran
  };
  const Case cases[] = {
      {"20 ms per chunk", 20'000'000, {1, 4, 7, 10}},
      {"exactly 50 ms apart", 25'000'000, {1, 3, 5, 7, 9}},
      {"slow chunks report every time", 60'000'000, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"fast chunks report once", 1'000'000, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool copy : {false, true}) {
      FakeClock clock;
      PatternImage* buffer = nullptr;
      auto image = OpenPattern(10 * kMiB, &buffer);
      std::int64_t chunks = 0;
      buffer->onRead = [&](std::streamsize) {
        clock.now += c.perChunkNs;
        ++chunks;
      };
      std::vector<std::int64_t> reports;
      std::vector<std::int64_t> times;
      const IsoReader reader(std::move(image));
      ProgressReporter progress(
          [&](const ExtractionProgress&) {
            reports.push_back(chunks);
            times.push_back(clock.now);
          },
          clock.Function());
      if (copy) {
        std::ostringstream out;
        reader.CopyTo(out, 0, 10 * kMiB, progress);
      } else {
        reader.Read(0, 10 * kMiB, progress);
      }
      EXPECT_EQ(reports, c.reportsAfterChunk) << (copy ? "CopyTo" : "Read");
      for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], kProgressIntervalNs);
    }
  }
}

TEST(IsoReader, ReportsAndFinishedItemsCallAtOnce) {
  FakeClock clock;
  std::vector<ExtractionProgress> calls;
  const IsoReader reader(OpenPattern(3 * kMiB));
  ProgressReporter progress([&](const ExtractionProgress& p) { calls.push_back(p); }, clock.Function());
  progress.SetTotal(254);
  progress.Report(ExtractionStage::SoundBanks, "Worlds/Sound Banks/Common.bnk");
  progress.FinishItem();
  progress.FinishItem();
  ASSERT_EQ(calls.size(), 3u);  // the same instant: no throttle for these
  EXPECT_EQ(calls[0].stage, ExtractionStage::SoundBanks);
  EXPECT_EQ(calls[0].path, std::filesystem::path("Worlds/Sound Banks/Common.bnk"));
  EXPECT_EQ(calls[0].completed, 0u);
  EXPECT_EQ(calls[2].completed, 2u);
  EXPECT_EQ(calls[2].total, 254u);
  EXPECT_EQ(calls[2].stage, ExtractionStage::SoundBanks);

  // A transfer right after an item does not report within 50 ms of it.
  reader.Read(0, 3 * kMiB, progress);
  EXPECT_EQ(calls.size(), 3u);
  clock.now += kProgressIntervalNs;
  reader.Read(0, 1, progress);
  EXPECT_EQ(calls.size(), 4u);

  // Without a callback the progress still counts.
  ProgressReporter silent;
  silent.FinishItem();
  silent.Report(ExtractionStage::Cutscenes, "Cutscenes");
  EXPECT_EQ(silent.State().completed, 1u);
  EXPECT_EQ(silent.State().stage, ExtractionStage::Cutscenes);
}

}  // namespace
}  // namespace lumo::pal
