// The cutscenes of built discs of every release, end to end through the plans, checked against
// the builder's sources and against independent tools: ffmpeg extracts the video from our
// movies and decodes the sound files the builder wrote beside them, ffprobe counts frames, and
// sox and soxi read our WAV files back.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "builders/test_disc.h"
#include "common/console.h"
#include "common/output_tree.h"
#include "tests/support/expect_failure.h"
#include "tests/support/files.h"
#include "unpacker/extractor.h"

namespace lumo::pal {
namespace {

using test::RunCommand;
using test::Quote;


struct DiscCutscene {
  std::uint32_t index = 0, sector = 0, size = 0, identity = 0;
  std::string source;
};
struct DiscTrack {
  std::uint32_t cutscene = 0, subStream = 0, channels = 0, rate = 0;
  std::string folder, samples, soundFile;
};
struct DiscMedia {
  std::vector<DiscCutscene> cutscenes;
  std::vector<DiscTrack> tracks;
};

DiscMedia ReadMedia(const test::TestDisc& disc) {
  DiscMedia media;
  std::ifstream manifest(disc.image.string() + ".manifest");
  std::string line;
  while (std::getline(manifest, line)) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "cutscene") {
      DiscCutscene c;
      in >> c.index >> c.sector >> c.size >> c.identity >> c.source;
      media.cutscenes.push_back(c);
    } else if (kind == "track") {
      DiscTrack t;
      in >> t.cutscene >> t.subStream >> t.folder >> t.channels >> t.rate >> t.samples >> t.soundFile;
      media.tracks.push_back(t);
    }
  }
  return media;
}

using test::ReadAll;

std::string Base(std::uint32_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "Cutscene_%02u", index);
  return name;
}

// The WAV file each track must end up in; tracks without a language share the cutscene
// folder's name, the later one replacing the earlier.
std::map<std::filesystem::path, DiscTrack> ExpectedWavs(const DiscMedia& media, const std::filesystem::path& folder) {
  std::map<std::filesystem::path, DiscTrack> wavs;
  for (const DiscTrack& t : media.tracks) {
    const auto path = (t.folder == "-" ? folder : folder / t.folder) / (Base(t.cutscene) + ".wav");
    wavs[path] = t;
  }
  return wavs;
}

struct Release {
  const char* region;
  std::size_t cutscenes;
  void (PalIsoExtractor::*plan)(const std::filesystem::path&, const OutputTree&) const;
  std::string detectionLine;
};
const Release kReleases[] = {
    {"europe", 17, &PalIsoExtractor::ExtractAllLanguages, ""},
    {"japan", 18, &PalIsoExtractor::ExtractDetectedRegion,
     "Detected Japanese SCPS release; extracting both voice slots.\n"},
    {"korea", 17, &PalIsoExtractor::ExtractKorean, ""},
};

TEST(CutsceneDiscs, EveryReleaseWritesItsCutscenes) {
  for (const Release& release : kReleases) {
    SCOPED_TRACE(release.region);
    const test::TestDisc& disc = test::SharedTestDisc(release.region);
    const DiscMedia media = ReadMedia(disc);
    ASSERT_EQ(media.cutscenes.size(), release.cutscenes);
    test::TempDir dir;
    const auto folder = dir / "out" / "Cutscenes";

    testing::internal::CaptureStdout();
    (PalIsoExtractor({}, nullptr, ItemPolicy::StopAtFirst(), WriteOut).*release.plan)(disc.image, OutputTree(dir / "out"));
    const std::string out = testing::internal::GetCapturedStdout();

    // The sound banks come first, then one line per cutscene.
    std::string lines = release.detectionLine;
    for (const test::DiscBank& bank : disc.banks)
      lines += "Sound bank: " + (dir / "out" / "Worlds" / "Sound Banks" / bank.name).string() + " (" +
               std::to_string(bank.size) + " bytes)\n";
    for (const DiscCutscene& c : media.cutscenes) {
      const auto video = folder / (Base(c.index) + ".m2v");
      const std::string source = ReadAll(c.source);
      EXPECT_EQ(ReadAll(video), source) << video;
      std::size_t tracks = 0;
      for (const DiscTrack& t : media.tracks) tracks += t.cutscene == c.index;
      std::ostringstream line;
      line << "Cutscene " << c.index << ": identity=0x" << std::hex << c.identity << std::dec << " " << video.string()
           << " (" << source.size() << " bytes), " << tracks << " language audio stream(s)\n";
      lines += line.str();
    }
    EXPECT_EQ(out.substr(0, lines.size()), lines);  // then the levels
    EXPECT_FALSE(std::filesystem::exists(folder / (Base(static_cast<std::uint32_t>(release.cutscenes)) + ".m2v")));

    std::size_t wavFiles = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
      wavFiles += entry.path().extension() == ".wav";
    const auto wavs = ExpectedWavs(media, folder);
    EXPECT_EQ(wavFiles, wavs.size());
    for (const auto& [path, track] : wavs) {
      SCOPED_TRACE(path.string());
      const std::string wav = ReadAll(path);
      ASSERT_GE(wav.size(), 44u);
      EXPECT_EQ(std::uint8_t(wav[22]), track.channels);
      EXPECT_EQ(test::LittleEndian(track.rate, 4), wav.substr(24, 4));
      EXPECT_TRUE(wav.substr(44) == ReadAll(track.samples)) << "samples differ";
    }
  }
}

TEST(CutsceneDiscs, CallbackCountsCutscenesAndNothingIsPrinted) {
  for (const Release& release : kReleases) {
    SCOPED_TRACE(release.region);
    test::TempDir dir;
    std::vector<std::uint64_t> finished;  // `completed` after each finished cutscene
    std::uint64_t total = 0;
    const PalIsoExtractor hosted([&](const ExtractionProgress& progress) {
      total = progress.total;
      if (progress.stage == "Extracting cutscenes" && (finished.empty() || progress.completed != finished.back()))
        finished.push_back(progress.completed);
    });
    testing::internal::CaptureStdout();
    (hosted.*release.plan)(test::SharedTestDisc(release.region).image, OutputTree(dir / "out"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The seven sound banks are finished before the first cutscene.
    std::vector<std::uint64_t> expected;
    for (std::uint64_t i = 7; i <= 7 + release.cutscenes; ++i) expected.push_back(i);
    EXPECT_EQ(finished, expected);
    EXPECT_EQ(total, release.cutscenes == 18 ? 117u : std::string(release.region) == "europe" ? 254u : 70u);
  }
}

TEST(CutsceneDiscs, IndependentToolsAgree) {
  const test::TestDisc& disc = test::SharedTestDisc("europe");
  const DiscMedia media = ReadMedia(disc);
  test::TempDir dir;
  testing::internal::CaptureStdout();
  PalIsoExtractor({}, nullptr, ItemPolicy::StopAtFirst(), WriteOut).ExtractAllLanguages(disc.image, OutputTree(dir / "out"));
  testing::internal::GetCapturedStdout();
  const auto folder = dir / "out" / "Cutscenes";

  for (const DiscCutscene& c : media.cutscenes) {
    SCOPED_TRACE(c.index);
    // ffmpeg takes the video out of our movie as it lies on the disc: the same bytes again.
    const auto movie = dir / "movie.pss";
    std::ofstream(movie, std::ios::binary) << test::ReadBytes(disc.image, std::uint64_t{c.sector} * 2048, c.size);
    const std::string copied =
        RunCommand("ffmpeg -v quiet -i " + Quote(movie) + " -map 0:v -c copy -f mpeg2video -");
    const std::string source = ReadAll(c.source);
    EXPECT_TRUE(copied == source) << "ffmpeg's video differs from the source";
    const auto video = folder / (Base(c.index) + ".m2v");
    const std::string count = "ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 ";
    EXPECT_EQ(RunCommand(count + Quote(video)), RunCommand(count + Quote(c.source)));
  }

  // The tracks of the first six cutscenes hold every kind of track the builder makes.
  std::size_t decoded = 0;
  for (const auto& [path, track] : ExpectedWavs(media, folder)) {
    if (track.cutscene >= 6) continue;
    SCOPED_TRACE(path.string());
    const std::string expected = ReadAll(track.samples);
    const std::size_t frames = expected.size() / 2 / track.channels;
    const std::string soxi = RunCommand("soxi " + Quote(path));
    EXPECT_NE(soxi.find("Channels       : " + std::to_string(track.channels) + "\n"), std::string::npos) << soxi;
    EXPECT_NE(soxi.find("Sample Rate    : " + std::to_string(track.rate) + "\n"), std::string::npos) << soxi;
    EXPECT_NE(soxi.find(" = " + std::to_string(frames) + " samples"), std::string::npos) << soxi;
    EXPECT_EQ(RunCommand("ffprobe -v error -show_entries stream=sample_rate,channels,duration_ts -of csv=p=0 " +
                         Quote(path)),
              std::to_string(track.rate) + "," + std::to_string(track.channels) + "," + std::to_string(frames) + "\n");
    EXPECT_TRUE(RunCommand("sox " + Quote(path) + " -t s16 -L -") == expected) << "sox reads other samples";
    // The sound file alone, where ffmpeg decodes it by the same rules (PCM, filter-0 frames,
    // whole blocks of a stated interleave): the same samples.
    if (track.soundFile != "-") {
      EXPECT_TRUE(RunCommand("ffmpeg -v error -i " + Quote(track.soundFile) + " -f s16le -") == expected)
          << "ffmpeg decodes " << track.soundFile << " differently";
      ++decoded;
    }
  }
  EXPECT_GE(decoded, 10u);
}

}  // namespace
}  // namespace lumo::pal
