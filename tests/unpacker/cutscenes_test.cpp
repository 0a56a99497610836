/*
 * Runs ExtractCutscenes over disc images built in memory and checks the video and WAV files, the
 * printed lines, the progress reports and the failure messages. CutsceneImage lays out an
 * executable holding the descriptor table, followed by the muxed movies, and Extract feeds that
 * image to the code under test with a temporary folder as output. Pattern, PcmTrack and Ramp make
 * contents that differ by cutscene or track, so a file in the wrong place shows up, and ReadFile
 * and ReadWav read the results back. The last test swaps the memory stream for DamagedImage, whose
 * reads fail at a chosen byte. Tests that run the extractor several times share one output folder,
 * so what an earlier run left there matters unless the test removes it.
 */
#include "common/output_tree.h"
#include "unpacker/cutscenes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "builders/memory_image.h"
#include "builders/pss_muxer.h"
#include "builders/temp_dir.h"
#include "common/console.h"
#include "tests/support/expect_failure.h"
#include "unpacker/releases.h"

namespace lumo::pal {
namespace {

using test::MovieBytes;
using test::SsTrack;

// The executable's one segment maps 0x300000 to its file offset 0x80; the table sits 0x80
// bytes into the segment, leaving room for four descriptors before it.
constexpr std::uint32_t kSegmentAddress = 0x300000;
constexpr std::uint32_t kTableAddress = kSegmentAddress + 0x80;
constexpr std::uint32_t kExecutableSector = 1;
// The table's offset in the whole image: 2048 for the executable's sector, 0x80 for the segment's
// file offset and 0x80 within the segment, so 2304. It must agree with kTableAddress, or the
// descriptors are written where the extractor doesn't look.
constexpr std::uint64_t kTable = kExecutableSector * 2048 + 0x100;

// A movie with the values its descriptor will state. Setting sector or size makes the descriptor
// disagree with the movie actually stored, which is how the failure cases get invalid entries.
struct Cutscene {
  Cutscene(MovieBytes movie_, std::uint32_t identity_ = 1, std::optional<std::uint32_t> sector_ = std::nullopt,
           std::optional<std::uint32_t> size_ = std::nullopt)
      : movie(std::move(movie_)), identity(identity_), sector(sector_), size(size_) {}
  MovieBytes movie;
  std::uint32_t identity = 1;
  std::optional<std::uint32_t> sector;  // the movie's own by default
  std::optional<std::uint32_t> size;    // the movie's size by default
};

// An image: the executable in sector 1, the movies from sector 2 on, each descriptor stored
// with its own masks (sector = w0 ^ w5, size = w1 ^ w7, identity = w2 ^ w6).
struct CutsceneImage {
  std::vector<std::uint8_t> bytes;
  IsoFile executable{std::string(kPalRelease.executable), kExecutableSector, 0x400};
  // Start sector of each movie as really placed, in cutscene order, whatever its descriptor
  // claims.
  std::vector<std::uint32_t> sectors;

  explicit CutsceneImage(const std::vector<Cutscene>& cutscenes) {
    // The segment's 0x380 bytes from file offset 0x80 reach exactly to the end of the 0x400 byte
    // executable.
    bytes = test::ImageWithExecutable(test::MakeElf({{1, 0x80, kSegmentAddress, 0x380}}, 0x400), kExecutableSector);
    // Fills up the executable's sector so that the first movie starts at sector 2.
    bytes.resize(2 * 2048, 0);
    for (std::size_t i = 0; i < cutscenes.size(); ++i) {
      const Cutscene& c = cutscenes[i];
      // The division is exact, because the image is padded to a whole sector before the first
      // movie and after every one.
      const auto sector = static_cast<std::uint32_t>(bytes.size() / 2048);
      sectors.push_back(sector);
      bytes.insert(bytes.end(), c.movie.begin(), c.movie.end());
      bytes.resize((bytes.size() + 2047) / 2048 * 2048, 0);
      // Descriptors 0 to 15 run forward from the table, 32 bytes apart; later ones run backward
      // from it. Number 16 lands at kTable - 32 and 17 at kTable - 64. The 0x80 bytes in front
      // take numbers up to 19; a further one would fall outside the segment.
      const std::uint64_t at = i < 16 ? kTable + i * 32 : kTable - (i - 15) * 32;
      // Counting from i + 1 keeps descriptor 0 from getting a zero mask, which would store its
      // sector and identity in the clear. The product is cut to 32 bits.
      const auto mask = static_cast<std::uint32_t>(0x9E3779B9u * (i + 1));
      const std::uint32_t words[8] = {c.sector.value_or(sector) ^ mask,
                                      c.size.value_or(static_cast<std::uint32_t>(c.movie.size())) ^ ~mask,
                                      c.identity ^ (mask >> 3),
                                      7,
                                      9,
                                      mask,
                                      mask >> 3,
                                      ~mask};
      for (int w = 0; w < 8; ++w) test::PutU32(bytes, at + static_cast<std::size_t>(w) * 4, words[w]);
    }
  }
};

// Reproducible bytes, so a test can rebuild the expected video from size and seed. Adding i >> 8
// keeps the pattern from repeating every 256 bytes: with seed 0, byte 0 is 0 and byte 256 is 1. A
// block written twice or out of order therefore differs.
MovieBytes Pattern(std::size_t size, unsigned seed) {
  MovieBytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 13 + seed * 101 + (i >> 8));
  return out;
}

// A PCM track whose rate depends on its sub-stream, 8003 for sub-stream 3, so the rate in a WAV
// header tells which track it came from.
SsTrack PcmTrack(std::uint8_t subStream, std::vector<std::int16_t> samples) {
  SsTrack track;
  track.subStream = subStream;
  track.format = 1;
  track.rate = 8000u + subStream;
  track.body = test::PcmBytes(samples, false);
  return track;
}

// The parts of a WAV file the tests compare; with two channels the samples alternate left and
// right.
struct Wav {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::vector<std::int16_t> samples;
};

// A file that can't be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Checks the header while reading: the file must start with RIFF, and the data length at offset 40
// must equal the bytes after the 44 byte header.
Wav ReadWav(const std::filesystem::path& path) {
  const std::string bytes = ReadFile(path);
  EXPECT_GE(bytes.size(), 44u) << path;
  // A failed EXPECT doesn't end the function, so a short or absent file has to leave here before
  // the fixed header offsets are read.
  if (bytes.size() < 44) return {};
  // Reads n bytes as a little-endian number, highest byte first into the shift: 40 1F 00 00 gives
  // 0x1F40, which is 8000.
  const auto u = [&](std::size_t at, int n) {
    std::uint32_t value = 0;
    for (int i = n - 1; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
  };
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(u(40, 4), bytes.size() - 44);
  Wav wav;
  wav.channels = static_cast<std::uint16_t>(u(22, 2));
  wav.rate = u(24, 4);
  for (std::size_t at = 44; at + 1 < bytes.size(); at += 2) wav.samples.push_back(static_cast<std::int16_t>(u(at, 2)));
  return wav;
}

// Evenly spaced samples: Ramp(-5000, 998, 2) ends at -5000 + 997 * 2 = -3006. Callers keep the
// values within 16 bits, as the cast would otherwise change them.
std::vector<std::int16_t> Ramp(int start, int count, int step = 1) {
  std::vector<std::int16_t> out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<std::int16_t>(start + i * step));
  return out;
}

class Cutscenes : public testing::Test {
 protected:
  // Here `extra` is the number of descriptors in front of the table, on top of the 16 forward
  // ones, so an image needs 16 + extra cutscenes. Sub-stream k goes to the folder languages[k -
  // 1]; one without a name there goes to the cutscene folder itself. Without a callback the
  // progress lines go to standard output, which is why callers capture it.
  void Extract(const CutsceneImage& image, std::span<const std::string_view> languages, const std::string& disc,
               std::uint32_t extra, ProgressCallback callback = {}) {
    const IsoReader reader(test::OpenBytes(image.bytes));
    ProgressReporter progress(std::move(callback), SteadyNowNs, WriteOut);
    ExtractCutscenes(reader, progress, image.executable, OutputTree(folder_), "", kTableAddress, languages, disc, extra);
  }

  // Must stay declared before folder_, whose initializer uses it.
  test::TempDir dir_;
  std::filesystem::path folder_ = dir_ / "Cutscenes";
};

TEST_F(Cutscenes, EuropeanOutputsAndLines) {
  std::vector<Cutscene> cutscenes;
  for (unsigned i = 0; i < 17; ++i) {
    std::vector<SsTrack> tracks;
    // The start value names both cutscene and track: track 2 of cutscene 3 holds 3200 to 3239. No
    // two of these tracks share a sample value, so a swapped file can't pass.
    for (std::uint8_t k = 1; k <= 5; ++k) tracks.push_back(PcmTrack(k, Ramp(static_cast<int>(i * 1000 + k * 100), 40)));
    cutscenes.push_back({test::MuxPss(Pattern(3000 + i * 50, i), tracks), 17 + i});
  }
  // Cutscene 5 also has sub-streams 0 and 6: both go to the cutscene folder, 6 replacing 0.
  cutscenes[5].movie = test::MuxPss(Pattern(100, 5), {PcmTrack(6, Ramp(-6, 6)), PcmTrack(0, Ramp(0, 9)),
                                                       PcmTrack(3, Ramp(3, 3))});
  // Has letters among its hex digits, so the printed line also shows that they are lower case.
  cutscenes[9].identity = 0x1A2B;
  const CutsceneImage image(cutscenes);

  testing::internal::CaptureStdout();
  Extract(image, kLanguageNames, "PAL", 1);
  const std::string out = testing::internal::GetCapturedStdout();

  std::string expectedLines;
  for (unsigned i = 0; i < 17; ++i) {
    SCOPED_TRACE(i);
    const std::string base = CutsceneBaseName(i);
    const std::filesystem::path video = folder_ / (base + ".m2v");
    const MovieBytes source = i == 5 ? Pattern(100, 5) : Pattern(3000 + i * 50, i);
    EXPECT_EQ(ReadFile(video), std::string(source.begin(), source.end()));
    std::ostringstream identity;
    identity << std::hex << cutscenes[i].identity;
    // Cutscene 5 counts three streams although only two WAV files remain, since sub-streams 0 and
    // 6 are both written to the same name.
    expectedLines += "Cutscene " + std::to_string(i) + ": identity=0x" + identity.str() + " " + video.string() + " (" +
                     std::to_string(source.size()) + " bytes), " + (i == 5 ? "3" : "5") +
                     " language audio stream(s)\n";
    // Its tracks don't follow the five language scheme and are checked after the loop.
    if (i == 5) continue;
    for (std::uint8_t k = 1; k <= 5; ++k) {
      const Wav wav = ReadWav(folder_ / std::string(kLanguageNames[k - 1]) / (base + ".wav"));
      EXPECT_EQ(wav.channels, 1);
      EXPECT_EQ(wav.rate, 8000u + k);
      EXPECT_EQ(wav.samples, Ramp(static_cast<int>(i * 1000 + k * 100), 40));
    }
  }
  EXPECT_EQ(out, expectedLines);
  EXPECT_NE(out.find("identity=0x1a2b "), std::string::npos);
  // Sub-stream 6 was given to the muxer before 0 and still wins, so the later file is decided by
  // sub-stream number, not by the order the tracks were passed in.
  EXPECT_EQ(ReadWav(folder_ / "Cutscene_05.wav").samples, Ramp(-6, 6));
  EXPECT_EQ(ReadWav(folder_ / "German" / "Cutscene_05.wav").samples, Ramp(3, 3));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "English" / "Cutscene_05.wav"));
  // Two digits are a minimum width, not a limit.
  EXPECT_EQ(CutsceneBaseName(123), "Cutscene_123");
}

TEST_F(Cutscenes, JapaneseBackwardDescriptorsStereoAndCallback) {
  std::vector<Cutscene> cutscenes;
  for (unsigned i = 0; i < 18; ++i) cutscenes.push_back({test::MuxPss(Pattern(500, i), {PcmTrack(1, Ramp(i, 2))}), i});
  // Cutscene 17, 64 bytes before the table: sub-stream 2 is English; two channels of 1000 and
  // 998 samples (a partial second block) give 998 frames.
  SsTrack stereo = PcmTrack(2, {});
  stereo.channels = 2;
  // In bytes: one block is 1000 samples, so the left channel fills its block and the right one
  // stops 4 bytes short.
  stereo.interleave = 2000;
  const std::vector<std::int16_t> left = Ramp(0, 1000, 3), right = Ramp(-5000, 998, 2);
  stereo.body = test::InterleaveBlocks(test::PcmBytes(left, false), test::PcmBytes(right, false), 2000);
  cutscenes[17].movie = test::MuxPss(Pattern(700, 17), {stereo});
  const CutsceneImage image(cutscenes);

  std::vector<std::pair<std::uint64_t, std::string>> calls;  // completed, path at each call
  testing::internal::CaptureStdout();
  Extract(image, kJapaneseSlotNames, "Japanese", 2, [&](const ExtractionProgress& progress) {
    EXPECT_EQ(progress.stage, ExtractionStage::Cutscenes);
    calls.emplace_back(progress.completed, progress.path.string());
  });
  // With a callback set, the lines are not printed at all.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // One report as each cutscene starts and one as it finishes.
  std::vector<std::pair<std::uint64_t, std::string>> expected;
  // The count rises between the two reports of one cutscene, so neighbours share a value: (0,
  // "Cutscene 0"), (1, "Cutscene 0"), (1, "Cutscene 1"), up to (18, "Cutscene 17").
  for (std::uint64_t i = 0; i < 18; ++i) {
    expected.emplace_back(i, "Cutscene " + std::to_string(i));
    expected.emplace_back(i + 1, "Cutscene " + std::to_string(i));
  }
  EXPECT_EQ(calls, expected);

  const Wav wav = ReadWav(folder_ / "English" / "Cutscene_17.wav");
  EXPECT_EQ(wav.channels, 2);
  ASSERT_EQ(wav.samples.size(), 2u * 998);
  // The last frame, 997, pairs 2991 on the left with -3006 on the right; the left channel's two
  // surplus samples are dropped.
  for (std::size_t f = 0; f < 998; ++f) {
    EXPECT_EQ(wav.samples[2 * f], left[f]);
    EXPECT_EQ(wav.samples[2 * f + 1], right[f]);
  }
  EXPECT_EQ(ReadWav(folder_ / "Japanese" / "Cutscene_16.wav").samples, Ramp(16, 2));
  // Only cutscene 17 has a 700 byte video, the others have 500, so the size confirms that the
  // second descriptor before the table was the one used.
  EXPECT_EQ(ReadFile(folder_ / "Cutscene_17.m2v").size(), 700u);
}

TEST_F(Cutscenes, StereoWithAPartialBlock) {
  // Left and right of 6 samples in blocks of 4: the body is L L R R (8 bytes each), then the
  // partial blocks l r of 4 bytes each, which the block split reads as one more left block.
  // The file keeps the four frames both channels have, not the six that were muxed.
  SsTrack track = PcmTrack(1, {});
  track.channels = 2;
  track.interleave = 8;
  track.body = test::InterleaveBlocks(test::PcmBytes({1, 2, 3, 4, 5, 6}, false),
                                      test::PcmBytes({11, 12, 13, 14, 15, 16}, false), 8);
  std::vector<Cutscene> cutscenes(17, {test::MuxPss(Pattern(10, 0), {track}), 1});
  testing::internal::CaptureStdout();
  Extract(CutsceneImage(cutscenes), kKoreanLanguageNames, "Korean", 1);
  testing::internal::GetCapturedStdout();
  // The split gives left 1 2 3 4 5 6 15 16 and right 11 12 13 14. The shorter channel sets the
  // length, so the misplaced 15 and 16 never reach the file.
  EXPECT_EQ(ReadWav(folder_ / "Korean" / "Cutscene_16.wav").samples,
            (std::vector<std::int16_t>{1, 11, 2, 12, 3, 13, 4, 14}));
}

TEST_F(Cutscenes, Failures) {
  const MovieBytes good = test::MuxPss(Pattern(10, 1), {PcmTrack(1, Ramp(0, 4))});
  // An ADPCM channel that has bytes but decodes to nothing: a skip frame gives no samples, and the
  // frames added after the end marker are not decoded.
  test::AdpcmChannel silent;
  silent.AddSkipFrame();
  silent.AddEndMarker();
  silent.AddFrames(3, 0, 1);
  SsTrack noSamples;
  noSamples.body = silent.bytes;
  test::AdpcmChannel sound;
  sound.AddFrames(5, 2, 7);
  SsTrack rightEmpty = noSamples;  // the second channel has nothing before its end marker
  rightEmpty.channels = 2;
  rightEmpty.interleave = 16;
  rightEmpty.body = test::InterleaveBlocks(sound.bytes, silent.bytes, 16);
  rightEmpty.format = 2;

  struct Case {
    const char* name;
    std::uint32_t extra;
    std::size_t index;  // the cutscene changed
    Cutscene cutscene;
    std::string error;
  };
  // The bad descriptors cover both directions of the table, 16 being the one in front of it.
  // Sector 1000 would start at byte 2048000 and 1u << 30 is 1 GiB, both far past these small
  // movies. The last movie is a pack start code with a single byte behind it.
  const Case cases[] = {
      {"size 0", 1, 3, {good, 1, std::nullopt, 0}, "Invalid PAL cutscene descriptor 3"},
      {"movie beyond the image", 1, 16, {good, 1, 1000}, "Invalid PAL cutscene descriptor 16"},
      {"size beyond the image", 1, 0, {good, 1, std::nullopt, 1u << 30}, "Invalid PAL cutscene descriptor 0"},
      {"no sound", 1, 2, {test::MuxPss(Pattern(10, 1), {})}, "The PSS streams are incomplete"},
      {"no video", 1, 2, {test::MuxPss({}, {PcmTrack(1, Ramp(0, 4))})}, "The PSS streams are incomplete"},
      {"a mono track without samples", 1, 4, {test::MuxPss(Pattern(10, 1), {noSamples})},
       "Audio decoder produced no samples"},
      {"a stereo track with an empty channel", 1, 4, {test::MuxPss(Pattern(10, 1), {rightEmpty})},
       "Audio decoder produced no samples"},
      {"demultiplexer messages pass through", 1, 1, {MovieBytes{0, 0, 1, 0xBA, 0}}, "Truncated PSS pack header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All the other cutscenes are good, so the expected message can only come from the changed
    // one.
    std::vector<Cutscene> cutscenes(17, {good, 1});
    cutscenes[c.index] = c.cutscene;
    testing::internal::CaptureStdout();
    EXPECT_FAILURE(Extract(CutsceneImage(cutscenes), kLanguageNames, "PAL", c.extra), c.error);
    // Ends the capture, which has to happen before the next round starts one; the text itself is
    // not needed.
    testing::internal::GetCapturedStdout();
  }
  // The failed tracks left the files of the earlier runs as they were.
  EXPECT_EQ(ReadWav(folder_ / "English" / "Cutscene_04.wav").samples, Ramp(0, 4));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "English" / "Cutscene_04.wav.tmp"));
}

TEST_F(Cutscenes, TableBounds) {
  const MovieBytes good = test::MuxPss(Pattern(10, 1), {PcmTrack(1, Ramp(0, 4))});
  // The table sits at image offset kTable; the image ends with its last forward descriptor.
  CutsceneImage image(std::vector<Cutscene>(17, {good, 1}));
  // The 16 forward descriptors take 512 bytes, so the table just fits. All movies are cut off, and
  // the error about descriptor 0 proves that the table check itself passed.
  image.bytes.resize(kTable + 512);
  testing::internal::CaptureStdout();
  EXPECT_FAILURE(Extract(image, kLanguageNames, "PAL", 1), "Invalid PAL cutscene descriptor 0");
  // One byte less and the last forward descriptor is incomplete, which is reported before any
  // descriptor is judged.
  image.bytes.resize(kTable + 511);
  EXPECT_FAILURE(Extract(image, kLanguageNames, "PAL", 1), "PAL cutscene table lies outside the executable");
  testing::internal::GetCapturedStdout();

  // A table at image offset 63: room for one descriptor before it, not two.
  // The program header moves to 0x200, so the descriptors there are zeros.
  CutsceneImage low({});
  // Maps the table's address to file offset 63. One descriptor in front starts at 31; a second
  // would need 64 bytes.
  low.bytes = test::MakeElf({{1, 0, kTableAddress - 63, 0x380}}, 0x400);
  // Moves the 32 byte program header from behind the 52 byte ELF header, where it would overlap
  // the start of the table.
  std::copy(low.bytes.begin() + 52, low.bytes.begin() + 84, low.bytes.begin() + 0x200);
  std::fill(low.bytes.begin() + 52, low.bytes.begin() + 0x100, 0);
  // Offset 28 of a 32-bit ELF header holds the position of the program headers; without this the
  // loader would look at the bytes just cleared.
  test::PutU32(low.bytes, 28, 0x200);
  // The executable is now the whole image, so its offsets are image offsets.
  low.executable.sector = 0;
  EXPECT_FAILURE(Extract(low, kJapaneseSlotNames, "Japanese", 2), "Japanese cutscene table lies outside the executable");
  // One descriptor in front does fit, so the bounds check passes and descriptor 0 fails instead:
  // all zeros unmask to size 0.
  EXPECT_FAILURE(Extract(low, kKoreanLanguageNames, "Korean", 1), "Invalid Korean cutscene descriptor 0");
}

// An image whose reads fail where they touch [badStart, badEnd), as a damaged disc does.
class DamagedImage : public std::streambuf {
 public:
  DamagedImage(std::vector<std::uint8_t> bytes, std::uint64_t badStart, std::uint64_t badEnd)
      : bytes_(std::move(bytes)), badStart_(badStart), badEnd_(badEnd) {}

 protected:
  // Reads and seeks share one position. Seeking to the end reports the image's size, and nothing
  // limits the position here; a read past the end just returns no bytes.
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    const off_type base = dir == std::ios_base::beg   ? 0
                          : dir == std::ios_base::end ? static_cast<off_type>(bytes_.size())
                                                      : static_cast<off_type>(position_);
    position_ = static_cast<std::uint64_t>(base + offset);
    return pos_type(static_cast<off_type>(position_));
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode mode) override {
    return seekoff(off_type(position), std::ios_base::beg, mode);
  }
  std::streamsize xsgetn(char* out, std::streamsize count) override {
    std::streamsize done = 0;
    for (; done < count && position_ < bytes_.size(); ++done, ++position_) {
      // Stops in front of the first bad byte and returns a short count, which makes the stream's
      // read fail. The position stays there, so trying again fails too.
      if (position_ >= badStart_ && position_ < badEnd_) break;
      out[done] = static_cast<char>(bytes_[position_]);
    }
    return done;
  }
  // No buffer is kept, so only block reads through xsgetn deliver data; reading single characters
  // meets the end at once.
  int_type underflow() override { return traits_type::eof(); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t badStart_, badEnd_;
  std::uint64_t position_ = 0;
};

TEST_F(Cutscenes, FailedWritesKeepOlderFiles) {
  // Cutscene 2's movie spans three 1 MiB transfers.
  std::vector<Cutscene> cutscenes(17, {test::MuxPss(Pattern(10, 1), {PcmTrack(1, Ramp(0, 4))})});
  cutscenes[2].movie = test::MuxPss(Pattern(2600000, 2), {PcmTrack(1, Ramp(20, 5))});
  const CutsceneImage image(cutscenes);
  const std::filesystem::path video = folder_ / "Cutscene_02.m2v";
  const std::filesystem::path wav = folder_ / "English" / "Cutscene_02.wav";
  const std::string older = "an older file";
  // Takes its argument by value, so the caller's path stays as it is; += appends to the file name
  // where / would add a folder level.
  const auto tmp = [](std::filesystem::path path) { return path += ".tmp"; };

  struct Case {
    const char* name;
    std::filesystem::path folderAt;  // a folder in the way
    std::filesystem::path older;     // an older file that must stay
    std::string error;
  };
  const Case cases[] = {
      {"a folder at the video's name", video, "", "Could not write " + video.string()},
      {"a folder at the track's name", wav, video, "Could not write " + wav.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder_);
    // Also creates the parent folders, which the older file needs because ofstream doesn't make
    // any.
    std::filesystem::create_directories(c.folderAt);
    if (!c.older.empty()) std::ofstream(c.older, std::ios::binary) << older;
    testing::internal::CaptureStdout();
    EXPECT_FAILURE(Extract(image, kLanguageNames, "PAL", 1), c.error);
    testing::internal::GetCapturedStdout();
    if (c.older == video && c.folderAt == wav) {
      // The video was replaced before the track failed.
      EXPECT_EQ(ReadFile(video).size(), 2600000u);
    } else if (!c.older.empty()) {
      EXPECT_EQ(ReadFile(c.older), older);
    }
    for (const auto& path : {video, wav}) {
      if (path != c.folderAt && tmp(path) != c.folderAt) {
        EXPECT_FALSE(std::filesystem::exists(tmp(path))) << path;
      }
    }
    EXPECT_TRUE(std::filesystem::is_directory(c.folderAt));
    // Cutscenes finished before the failing one keep their output.
    EXPECT_EQ(ReadWav(folder_ / "English" / "Cutscene_01.wav").samples, Ramp(0, 4));  // written before
  }

  // Folders at the names earlier versions wrote to first are no longer in the way.
  std::filesystem::remove_all(folder_);
  std::filesystem::create_directories(tmp(video));
  std::filesystem::create_directories(tmp(wav));
  testing::internal::CaptureStdout();
  Extract(image, kLanguageNames, "PAL", 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadFile(video).size(), 2600000u);
  EXPECT_EQ(ReadWav(wav).samples, Ramp(20, 5));
  EXPECT_TRUE(std::filesystem::is_directory(tmp(video)));
  EXPECT_TRUE(std::filesystem::is_directory(tmp(wav)));

  // A read of the image failing in the middle of the movie: the older video and track stay.
  std::filesystem::remove_all(folder_);
  // This run needs real files at both names, so the language folder has to exist beforehand.
  std::filesystem::create_directories(folder_ / "English");
  std::ofstream(video, std::ios::binary) << older;
  std::ofstream(wav, std::ios::binary) << older;
  const std::uint64_t movieStart = std::uint64_t{image.sectors[2]} * 2048;
  // A single unreadable byte 1500000 bytes into the movie lies in the second 1 MiB transfer
  // (1048576 to 2097151), so the first succeeds and the failure comes after part of the movie was
  // read.
  auto damaged = std::make_unique<test::OwningStream<DamagedImage>>(
      std::make_unique<DamagedImage>(image.bytes, movieStart + 1500000, movieStart + 1500001));
  const IsoReader reader(std::move(damaged));
  ProgressReporter progress({}, SteadyNowNs, WriteOut);
  testing::internal::CaptureStdout();
  // Called directly because Extract opens an undamaged stream over the image's bytes.
  EXPECT_FAILURE(ExtractCutscenes(reader, progress, image.executable, OutputTree(folder_), "", kTableAddress, kLanguageNames, "PAL", 1),
                 "Could not read ISO");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadFile(video), older);
  EXPECT_EQ(ReadFile(wav), older);
  EXPECT_FALSE(std::filesystem::exists(tmp(video)));
  // The damage affects only cutscene 2's movie, so the one before it is written as usual.
  EXPECT_TRUE(std::filesystem::exists(folder_ / "Cutscene_01.m2v"));
}

}  // namespace
}  // namespace lumo::pal
