// Dialogue, commentary and music of a level, from streams in an image held in memory: one WAV
// per distinct reference, music copied once and kept, and the stream checks.

#include <gtest/gtest.h>

#include <fstream>

#include "builders/memory_image.h"
#include "builders/release_level_builder.h"
#include "builders/temp_dir.h"
#include "common/console.h"
#include "common/output_tree.h"
#include "common/text.h"
#include "tests/support/expect_failure.h"
#include "unpacker/dialogue_music.h"

namespace lumo::pal {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An image of `sectors` sectors with each stream at its sector.
Bytes ImageWith(std::uint32_t sectors, const std::vector<std::pair<std::uint32_t, Bytes>>& streams) {
  Bytes image(std::size_t{sectors} * 2048, 0xEE);
  for (const auto& [sector, bytes] : streams) std::copy(bytes.begin(), bytes.end(), image.begin() + sector * 2048);
  return image;
}

struct Recorded {
  std::vector<std::string> stages;
  std::vector<std::filesystem::path> paths;
};

ProgressCallback Recorder(Recorded& recorded) {
  return [&recorded](const ExtractionProgress& p) {
    recorded.stages.emplace_back(StageName(p.stage));
    recorded.paths.push_back(p.path);
  };
}

const test::VagEncoding& Tone() {
  static const test::VagEncoding encoding = [] {
    test::VagOptions options;
    options.filter = 0;
    return test::EncodeVag(test::Tone(100, 0.02, 900), options);
  }();
  return encoding;
}

TEST(ExtractAudio, OneWavPerSectorAndIdInListOrder) {
  const Bytes vag = test::MakeVagFile(Tone().adpcm, 22050, static_cast<std::uint32_t>(Tone().adpcm.size()));
  const Bytes other = test::MakeVagFile(Tone().adpcm, 8000, 0);
  const IsoReader silent(test::OpenBytes(ImageWith(4, {{1, vag}, {3, other}})));
  ProgressReporter silentProgress({}, SteadyNowNs, WriteOut);
  const auto size = static_cast<std::uint32_t>(vag.size());
  const std::vector<AudioDescriptor> list = {
      {1, size, 0xA}, {3, 200, 0x12345}, {1, 100, 0xA},  // the same sector and id with another size: skipped
      {1, size, 0xB},                                    // another id at the same sector: a file of its own
  };
  test::TempDir dir;
  testing::internal::CaptureStdout();
  ExtractAudio(silent, silentProgress, OutputTree(dir.path()), "Dialogs", list);
  const std::string printed = testing::internal::GetCapturedStdout();
  const std::string folder = PathToUtf8(dir / "Dialogs");
  const auto path = [&](const char* name) { return PathToUtf8(dir / "Dialogs" / name); };
  EXPECT_EQ(printed, "    audio: " + path("VAG_000A_000001.wav") + " (22050 Hz)\n" + "    audio: " +
                         path("VAG_12345_000003.wav") + " (8000 Hz)\n" + "    audio: " + path("VAG_000B_000001.wav") +
                         " (22050 Hz)\n");
  EXPECT_EQ(ReadFile(dir / "Dialogs" / "VAG_000A_000001.wav"), test::ExpectedWav(Tone().decoded, 22050));
  EXPECT_EQ(ReadFile(dir / "Dialogs" / "VAG_000B_000001.wav"), test::ExpectedWav(Tone().decoded, 22050));
  // The second stream's header gives no length: the 200 bytes named are decoded up to the end
  // marker, with an id of five digits in the name.
  EXPECT_EQ(ReadFile(dir / "Dialogs" / "VAG_12345_000003.wav"), test::ExpectedWav(Tone().decoded, 8000));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "Dialogs"), {}), 3);

  // With a callback nothing is printed; commentary is reported under the dialogue stage.
  Recorded recorded;
  const IsoReader hosted(test::OpenBytes(ImageWith(4, {{1, vag}})));
  ProgressReporter hostedProgress(Recorder(recorded));
  testing::internal::CaptureStdout();
  ExtractAudio(hosted, hostedProgress, OutputTree(dir.path()), "Commentary", {{1, size, 0xA}});
  ExtractAudio(hosted, hostedProgress, OutputTree(dir.path()), "None", {});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(recorded.stages, std::vector<std::string>{"Extracting dialogue"});
  EXPECT_EQ(recorded.paths, std::vector<std::filesystem::path>{dir / "Commentary" / "VAG_000A_000001.wav"});
  EXPECT_EQ(hostedProgress.State().completed, 0u);  // no item is finished here
  EXPECT_FALSE(std::filesystem::exists(dir / "None"));  // an empty list makes no folder
}

TEST(ExtractAudio, HeaderLengthRateAndStreamChecks) {
  const auto header = [](std::uint32_t length, std::uint32_t rate, std::size_t dataBytes) {
    Bytes data(dataBytes, 0);
    for (std::size_t f = 0; f + 16 <= dataBytes; f += 16) data[f] = 0x0C, data[f + 2] = 0x11;  // one sample of 1, 27 of 0
    return test::MakeVagFile(data, rate, length);
  };
  struct Case {
    const char* name;
    Bytes stream;
    std::string failure;        // empty: written
    std::size_t samples = 0;
  };
  Bytes notVag = header(0, 8000, 32);
  notVag[3] = 'q';
  Bytes shortStream = header(0, 8000, 0);
  shortStream.resize(47);
  const Case cases[] = {
      {"length 0: all data after the header, whole frames", header(0, 8000, 200), "", 12 * 28},
      {"length beyond the data: all of it", header(1000, 8000, 64), "", 4 * 28},
      {"length 100 of 200 bytes: 96 bytes", header(100, 8000, 200), "", 6 * 28},
      {"no frames at all: a 44-byte file", header(0, 8000, 0), "", 0},
      {"rate 4000", header(0, 4000, 16), "", 28},
      {"rate 192000", header(0, 192000, 16), "", 28},
      {"rate 3999", header(0, 3999, 16), "Invalid VAG sample rate"},
      {"rate 192001", header(0, 192001, 16), "Invalid VAG sample rate"},
      {"no magic", notVag, "Audio stream does not have a VAGp header"},
      {"shorter than the header", shortStream, "Audio stream does not have a VAGp header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const IsoReader reader(test::OpenBytes(ImageWith(2, {{1, c.stream}})));
    ProgressReporter progress([](const ExtractionProgress&) {});
    const std::vector<AudioDescriptor> list = {{1, static_cast<std::uint32_t>(c.stream.size()), 7}};
    if (!c.failure.empty()) {
      EXPECT_FAILURE(ExtractAudio(reader, progress, OutputTree(dir.path()), "Dialogs", list), c.failure);
      continue;
    }
    ExtractAudio(reader, progress, OutputTree(dir.path()), "Dialogs", list);
    const Bytes wav = ReadFile(dir / "Dialogs" / "VAG_0007_000001.wav");
    ASSERT_EQ(wav.size(), 44 + 2 * c.samples);
    if (c.samples != 0) {
      EXPECT_EQ(wav[44], 1);
    }
  }
}

TEST(ExtractAudioAndMusic, StreamsOutsideTheImageFail) {
  const IsoReader reader(test::OpenBytes(Bytes(4 * 2048, 0)));
  ProgressReporter progress({}, SteadyNowNs, WriteOut);
  test::TempDir dir;
  struct Case {
    AudioDescriptor reference;
    bool inside;
  };
  // Four sectors: a stream may end exactly at the image's end.
  const Case cases[] = {{{3, 2048, 1}, true}, {{3, 2049, 1}, false}, {{4, 1, 1}, false}, {{0x80000000, 1, 1}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference.size);
    if (c.inside) {
      EXPECT_FAILURE(ExtractAudio(reader, progress, OutputTree(dir.path()), "A", {c.reference}), "Audio stream does not have a VAGp header");
      continue;
    }
    EXPECT_FAILURE(ExtractAudio(reader, progress, OutputTree(dir.path()), "A", {c.reference}), "Audio descriptor points outside the PAL ISO");
    WrittenMusic run;
    EXPECT_FAILURE(ExtractMusic(reader, progress, OutputTree(dir.path()), "M", {c.reference}, run), "Music descriptor points outside the PAL ISO");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "M"));
}

// The check made before a level is written fails as the extraction would, with the extraction's
// first message, and reads no more than each stream's header.
TEST(CheckLevelAudio, FailsWithTheMessageTheExtractionWouldGiveFirst) {
  const Bytes vag = test::MakeVagFile(Tone().adpcm, 22050, 0);
  const Bytes slow = test::MakeVagFile(Tone().adpcm, 3999, 0);
  Bytes notVag = vag;
  notVag[0] = 'X';
  const IsoReader reader(test::OpenBytes(ImageWith(8, {{1, vag}, {3, slow}, {5, notVag}})));
  ProgressReporter progress({}, SteadyNowNs, WriteOut);
  const auto size = static_cast<std::uint32_t>(vag.size());
  const AudioDescriptor good{1, size, 1}, lowRate{3, size, 2}, noMagic{5, size, 3}, outside{7, 4096, 4},
      shortStream{1, 47, 5};
  using List = std::vector<AudioDescriptor>;
  struct Case {
    const char* name;
    List dialogue, commentary, music;
    const char* failure;  // nullptr: passes
  };
  const std::vector<Case> cases = {
      {"all good", {good, good}, {good}, {good}, nullptr},
      {"no references", {}, {}, {}, nullptr},
      {"dialogue outside the image", {good, outside}, {}, {}, "Audio descriptor points outside the PAL ISO"},
      {"commentary without its header", {good}, {noMagic}, {}, "Audio stream does not have a VAGp header"},
      {"a stream shorter than its header", {shortStream}, {}, {}, "Audio stream does not have a VAGp header"},
      {"sample rate too low", {lowRate}, {}, {}, "Invalid VAG sample rate"},
      {"music outside the image", {good}, {good}, {outside}, "Music descriptor points outside the PAL ISO"},
      // Dialogue is checked before music, as it is extracted first.
      {"dialogue before music", {noMagic}, {}, {outside}, "Audio stream does not have a VAGp header"},
      // A reference the extraction skips (same sector and id as an earlier one) is not checked.
      {"a repeated reference is skipped", {good, {1, 0x7FFFFFFF, 1}}, {}, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.failure == nullptr) {
      CheckLevelAudio(reader, c.dialogue, c.commentary, c.music);
      continue;
    }
    EXPECT_FAILURE(CheckLevelAudio(reader, c.dialogue, c.commentary, c.music), c.failure);
    // The extraction itself fails with the same message.
    test::TempDir dir;
    const OutputTree tree(dir.path());
    WrittenMusic music;
    EXPECT_FAILURE(([&] {
                     ExtractAudio(reader, progress, tree, "Dialogs", c.dialogue);
                     ExtractAudio(reader, progress, tree, "Commentary", c.commentary);
                     ExtractMusic(reader, progress, tree, "Music", c.music, music);
                   }()),
                   c.failure);
  }
}

TEST(ExtractMusic, CopiesOncePerRunAndReplacesWhatAnEarlierRunLeft) {
  Bytes music(5000);
  for (std::size_t i = 0; i < music.size(); ++i) music[i] = static_cast<std::uint8_t>(i * 13 + (i >> 8));
  const Bytes image = ImageWith(5, {{2, music}});
  test::TempDir dir;
  const auto folder = dir / "Worlds" / "Music";
  const std::vector<AudioDescriptor> list = {{2, 5000, 0x1F}, {2, 3000, 0x123}, {2, 100, 0x1F}};
  WrittenMusic run;
  {
    const IsoReader reader(test::OpenBytes(image));
    ProgressReporter progress({}, SteadyNowNs, WriteOut);
    testing::internal::CaptureStdout();
    ExtractMusic(reader, progress, OutputTree(folder), "", list, run);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "    music: " + PathToUtf8(folder / "MUSID_1F.mus") +
                                                          "\n    music: " + PathToUtf8(folder / "MUSID_123.mus") + "\n");
  }
  EXPECT_EQ(ReadFile(folder / "MUSID_1F.mus"), music);  // the first reference of the id wins
  EXPECT_EQ(ReadFile(folder / "MUSID_123.mus"), Bytes(music.begin(), music.begin() + 3000));

  // Another level of the same run names the same music: nothing written or printed, still reported.
  Recorded recorded;
  std::ofstream(folder / "MUSID_1F.mus", std::ios::binary | std::ios::trunc) << "older";
  const IsoReader hosted(test::OpenBytes(image));
  ProgressReporter hostedProgress(Recorder(recorded));
  ExtractMusic(hosted, hostedProgress, OutputTree(folder), "", {{2, 5000, 0x1F}}, run);
  EXPECT_EQ(ReadFile(folder / "MUSID_1F.mus"), Bytes({'o', 'l', 'd', 'e', 'r'}));
  EXPECT_EQ(recorded.stages, std::vector<std::string>{"Extracting music"});
  EXPECT_EQ(recorded.paths, std::vector<std::filesystem::path>{folder / "MUSID_1F.mus"});

  // The next run replaces what an earlier run left (a damaged copy, another image's music).
  WrittenMusic nextRun;
  const IsoReader again(test::OpenBytes(image));
  ProgressReporter againProgress({}, SteadyNowNs, WriteOut);
  testing::internal::CaptureStdout();
  ExtractMusic(again, againProgress, OutputTree(folder), "", {{2, 5000, 0x1F}}, nextRun);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "    music: " + PathToUtf8(folder / "MUSID_1F.mus") + "\n");
  EXPECT_EQ(ReadFile(folder / "MUSID_1F.mus"), music);
}

// Something in the way of a music file: a link is replaced by the file, a folder fails the run.
TEST(ExtractMusic, WhatIsInTheWayIsReplacedOrFails) {
  const Bytes image = ImageWith(5, {{2, Bytes(100, 7)}});
  test::TempDir dir;
  const auto folder = dir / "Music";
  std::filesystem::create_directories(folder / "MUSID_01.mus" / "inside");
  const IsoReader reader(test::OpenBytes(image));
  ProgressReporter progress({}, SteadyNowNs, WriteOut);
  WrittenMusic run;
  testing::internal::CaptureStdout();
  EXPECT_FAILURE(ExtractMusic(reader, progress, OutputTree(folder), "", {{2, 100, 1}}, run), "Could not create " + PathToUtf8(folder / "MUSID_01.mus"));
#ifndef _WIN32
  std::filesystem::create_symlink(dir / "nowhere", folder / "MUSID_02.mus");
  ExtractMusic(reader, progress, OutputTree(folder), "", {{2, 100, 2}}, run);
  EXPECT_FALSE(std::filesystem::is_symlink(folder / "MUSID_02.mus"));
  EXPECT_EQ(ReadFile(folder / "MUSID_02.mus"), Bytes(100, 7));
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
#endif
  testing::internal::GetCapturedStdout();
}

// A copy that fails leaves nothing under the final or the temporary name, so the next run does
// not take a broken file for music already extracted; it writes the real one.
TEST(ExtractMusic, FailedCopyLeavesNothingAndTheNextRunWritesIt) {
  const std::uint64_t size = 3 * 1048576;  // more than one transfer chunk
  test::TempDir dir;
  const auto file = dir / "Music" / "MUSID_05.mus";
  test::PatternImage* pattern = nullptr;
  const IsoReader failing(test::OpenPattern(size + 2048, &pattern));
  ProgressReporter failingProgress({}, SteadyNowNs, WriteOut);
  pattern->failAfter = 1048576 + 10;
  WrittenMusic failedRun;
  EXPECT_FAILURE(ExtractMusic(failing, failingProgress, OutputTree(dir.path()), "Music", {{1, static_cast<std::uint32_t>(size), 5}}, failedRun),
                 "Could not read ISO");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(dir / "Music" / "MUSID_05.mus.tmp"));

  // A folder in the way of the final name: it cannot be replaced.
  std::filesystem::create_directories(dir / "Music" / "MUSID_06.mus" / "inside");
  const IsoReader reader(test::OpenPattern(size + 2048));
  ProgressReporter progress({}, SteadyNowNs, WriteOut);
  WrittenMusic run;
  EXPECT_FAILURE(ExtractMusic(reader, progress, OutputTree(dir.path()), "Music", {{1, 10, 6}}, run),
                 "Could not create " + PathToUtf8(dir / "Music" / "MUSID_06.mus"));
  EXPECT_TRUE(std::filesystem::exists(dir / "Music" / "MUSID_06.mus" / "inside"));

  testing::internal::CaptureStdout();
  ExtractMusic(reader, progress, OutputTree(dir.path()), "Music", {{1, static_cast<std::uint32_t>(size), 5}}, run);
  testing::internal::GetCapturedStdout();
  const Bytes copied = ReadFile(file);
  ASSERT_EQ(copied.size(), size);
  for (std::uint64_t i = 0; i < size; i += 4099) ASSERT_EQ(copied[i], test::PatternByte(2048 + i)) << i;
}

}  // namespace
}  // namespace lumo::pal
