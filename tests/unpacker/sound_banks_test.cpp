// Sound banks from images held in memory: the header checks at the image's edges, sizes and
// offsets past 32 bits, the progress lines and reports, and writes that fail.

#include <gtest/gtest.h>

#include <fstream>

#include "builders/memory_image.h"
#include "builders/temp_dir.h"
#include "common/console.h"
#include "common/message.h"
#include "common/output_tree.h"
#include "common/text.h"
#include "tests/support/expect_failure.h"
#include "unpacker/sound_banks.h"

namespace lumo::pal {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A bank header at `sector` with the two size words, "SBlk", and varied bytes up to the size
// (or the image's end).
void PutBank(Bytes& image, std::uint32_t sector, std::uint32_t first, std::uint32_t second, std::uint64_t imageSize) {
  image.resize(imageSize, 0);
  const std::size_t at = std::size_t{sector} * 2048;
  test::PutU32(image, at + 16, first);
  test::PutU32(image, at + 20, second);
  const char magic[] = {'S', 'B', 'l', 'k'};
  for (int i = 0; i < 4; ++i) image[at + 24 + i] = static_cast<std::uint8_t>(magic[i]);
  for (std::size_t k = at + 28; k < imageSize && k < at + std::uint64_t{first} + second; ++k)
    image[k] = static_cast<std::uint8_t>(k * 13 + 5);
  image.resize(imageSize);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Slice(const Bytes& image, std::uint64_t offset, std::uint64_t count) {
  return std::string(image.begin() + static_cast<std::ptrdiff_t>(offset),
                     image.begin() + static_cast<std::ptrdiff_t>(offset + count));
}

TEST(SoundBanks, HeaderChecks) {
  struct Case {
    const char* name;
    std::uint32_t sector;     // where the bank list points
    std::uint32_t headerAt;   // where the header is written (sector)
    std::uint32_t first, second;
    std::uint64_t imageSize;  // from the header's start, plus the header's offset
    std::string error;        // empty: accepted
  };
  const std::uint64_t base = 4 * 2048;
  const Case cases[] = {
      {"header 32 bytes before the end, 32-byte bank", 4, 4, 0x10, 0x10, base + 32, ""},
      {"header 31 bytes before the end", 4, 4, 0x10, 0x0F, base + 31, "Sound bank header points outside the PAL ISO"},
      {"header at the image's end", 4, 3, 0x10, 0x10, base, "Sound bank header points outside the PAL ISO"},
      {"header beyond the image", 9, 4, 0x10, 0x10, base + 40, "Sound bank header points outside the PAL ISO"},
      // Sector × 2048 in 32 bits would be 0, where a valid header lies.
      {"sector 0x200000: offset 2^32", 0x200000, 0, 0x10, 0x10, base + 40,
       "Sound bank header points outside the PAL ISO"},
      {"size 31", 4, 4, 0x10, 0x0F, base + 100, "Invalid sound bank size for Common.bnk"},
      {"size running to the last byte", 4, 4, 1000, 3000, base + 4000, ""},
      {"size one byte past the end", 4, 4, 1000, 3001, base + 4000, "Invalid sound bank size for Common.bnk"},
      // The sum in 32 bits would be 32.
      {"size words adding up past 32 bits", 4, 4, 0xFFFFFFFF, 0x21, base + 100,
       "Invalid sound bank size for Common.bnk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes image;
    PutBank(image, c.headerAt, c.first, c.second, c.imageSize + 64);
    image.resize(c.imageSize);
    const IsoReader reader(test::OpenBytes(image));
    ProgressReporter progress({}, SteadyNowNs, WriteOut);
    test::TempDir dir;
    const SoundBankLocation bank[] = {{"Common.bnk", c.sector}};
    testing::internal::CaptureStdout();
    if (c.error.empty()) {
      ExtractSoundBanks(reader, progress, OutputTree(dir.path()), "banks", bank, "PAL");
      EXPECT_EQ(ReadFile(dir / "banks" / "Common.bnk"), Slice(image, c.sector * 2048, c.first + c.second));
    } else {
      EXPECT_FAILURE(ExtractSoundBanks(reader, progress, OutputTree(dir.path()), "banks", bank, "PAL"), c.error);
      EXPECT_FALSE(std::filesystem::exists(dir / "banks" / "Common.bnk"));
    }
    testing::internal::GetCapturedStdout();
  }

  // The magic is checked before the size; the disc name appears in the first message only.
  Bytes image;
  PutBank(image, 2, 0x10, 0x10, 3 * 2048 + 64);
  image[2 * 2048 + 27] = 'K';
  const IsoReader reader(test::OpenBytes(image));
  ProgressReporter progress({}, SteadyNowNs, WriteOut);
  test::TempDir dir;
  const SoundBankLocation banks[] = {{"Snow.bnk", 2}};
  EXPECT_FAILURE(ExtractSoundBanks(reader, progress, OutputTree(dir.path()), "", banks, "Korean"), "Invalid SBlk header for Snow.bnk");
  const SoundBankLocation outside[] = {{"Snow.bnk", 4}};
  EXPECT_FAILURE(ExtractSoundBanks(reader, progress, OutputTree(dir.path()), "", outside, "Korean"),
                 "Sound bank header points outside the Korean ISO");
}

TEST(SoundBanks, LinesReportsAndReplacedFiles) {
  Bytes image;
  PutBank(image, 2, 20, 30, 3 * 2048);
  PutBank(image, 3, 100, 0, 4 * 2048);
  PutBank(image, 1, 16, 16, 4 * 2048);
  const SoundBankLocation banks[] = {{"Intro.bnk", 2}, {"Voodoo.bnk", 3}, {"Ferrule.bnk", 1}};
  test::TempDir dir;
  const auto folder = dir / "Worlds" / "Sound Banks";

  // Without a callback: one line per bank.
  {
    const IsoReader reader(test::OpenBytes(image));
    ProgressReporter progress({}, SteadyNowNs, WriteOut);
    testing::internal::CaptureStdout();
    ExtractSoundBanks(reader, progress, OutputTree(folder), "", banks, "PAL");
    const std::string expected = "Sound bank: " + PathToUtf8(folder / "Intro.bnk") + " (50 bytes)\n" +
                                 "Sound bank: " + PathToUtf8(folder / "Voodoo.bnk") + " (100 bytes)\n" +
                                 "Sound bank: " + PathToUtf8(folder / "Ferrule.bnk") + " (32 bytes)\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    EXPECT_EQ(progress.State().completed, 3u);
  }
  // With one: a report with the path before each bank, one after it, nothing printed; a
  // second run replaces the files.
  std::ofstream(folder / "Intro.bnk", std::ios::binary) << "an older, longer bank file than the new one";
  std::vector<std::pair<std::string, std::uint64_t>> calls;
  // The clock stands still, so only the report and the finished item call back.
  const IsoReader reader(test::OpenBytes(image));
  ProgressReporter progress(
      [&](const ExtractionProgress& state) {
        calls.emplace_back(lumo::Message(StageName(state.stage), " ", PathToUtf8(state.path.filename())), state.completed);
      },
      [] { return std::int64_t{0}; });
  testing::internal::CaptureStdout();
  ExtractSoundBanks(reader, progress, OutputTree(folder), "", banks, "PAL");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {
      {"Extracting sound banks Intro.bnk", 0},   {"Extracting sound banks Intro.bnk", 1},
      {"Extracting sound banks Voodoo.bnk", 1},  {"Extracting sound banks Voodoo.bnk", 2},
      {"Extracting sound banks Ferrule.bnk", 2}, {"Extracting sound banks Ferrule.bnk", 3},
  };
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(ReadFile(folder / "Intro.bnk"), Slice(image, 2 * 2048, 50));
  EXPECT_EQ(ReadFile(folder / "Ferrule.bnk"), Slice(image, 2048, 32));

  // An empty list creates the folder and writes nothing.
  ExtractSoundBanks(reader, progress, OutputTree(dir.path()), "empty", {}, "PAL");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "empty"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "empty"));
}

// Image bytes whose reads fail once `failAfter` bytes have been read.
class FailingBytes : public std::stringbuf {
 public:
  FailingBytes(const Bytes& bytes, std::uint64_t failAfter)
      : std::stringbuf(std::string(bytes.begin(), bytes.end()), std::ios::in | std::ios::binary),
        failAfter_(failAfter) {}

 protected:
  std::streamsize xsgetn(char* out, std::streamsize count) override {
    const auto allowed = static_cast<std::streamsize>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), failAfter_ - read_));
    const std::streamsize got = std::stringbuf::xsgetn(out, allowed);
    read_ += static_cast<std::uint64_t>(got);
    return got;
  }

 private:
  std::uint64_t failAfter_;
  std::uint64_t read_ = 0;
};

TEST(SoundBanks, FailedWritesLeaveOlderFiles) {
  // A bank of 3 MiB, copied in 1 MiB pieces.
  Bytes image;
  PutBank(image, 1, 3 << 20, 0, 2048 + (3 << 20));
  const SoundBankLocation banks[] = {{"Common.bnk", 1}};
  test::TempDir dir;
  const auto path = dir / "Common.bnk";
  const auto temporary = dir / "Common.bnk.tmp";
  const std::string older = "older bank";

  struct Case {
    const char* name;
    std::uint64_t failAfter;  // image bytes readable
    bool folderAtTemporary, folderAtFinal;
    std::string error;
  };
  const Case cases[] = {
      // The name earlier versions wrote to first is not in the way: the read fails, the folder stays.
      {"folder at the old temporary name", 65536 + (3 << 19), true, false, "Could not read ISO"},
      {"folder at the final name", UINT64_MAX, false, true, "Could not write extracted file"},
      {"the image read fails midway", 65536 + (3 << 19), false, false, "Could not read ISO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path);
    std::filesystem::remove_all(temporary);
    if (c.folderAtFinal) {
      std::filesystem::create_directory(path);
    } else {
      std::ofstream(path, std::ios::binary) << older;
    }
    if (c.folderAtTemporary) std::filesystem::create_directory(temporary);
    std::vector<std::string> stages;
    const IsoReader reader(
        std::make_unique<test::OwningStream<FailingBytes>>(std::make_unique<FailingBytes>(image, c.failAfter)));
    ProgressReporter progress([&](const ExtractionProgress& state) { stages.push_back(PathToUtf8(state.path)); });
    EXPECT_FAILURE(ExtractSoundBanks(reader, progress, OutputTree(dir.path()), "", banks, "PAL"), c.error);
    // The report names the bank before its file is opened; the bank is not counted.
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages.front(), PathToUtf8(path));
    EXPECT_EQ(progress.State().completed, 0u);
    if (c.folderAtFinal) {
      EXPECT_TRUE(std::filesystem::is_directory(path));
    } else {
      EXPECT_EQ(ReadFile(path), older);
    }
    EXPECT_EQ(std::filesystem::exists(temporary), c.folderAtTemporary);
  }
}

}  // namespace
}  // namespace lumo::pal
