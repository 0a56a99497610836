// Whole discs of every release, extracted and then checked by tools that know nothing of our
// code: ffmpeg decodes the VAG streams the levels name, soxi reads the WAV headers, and the
// converter takes every extracted level and must find every file its output names.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "brx/walker.h"
#include "builders/release_level_builder.h"
#include "builders/test_disc.h"
#include "common/output_tree.h"
#include "unpacker/extractor.h"

namespace lumo::pal {
namespace {

using test::Release;

struct Disc {
  const char* region;
  Release release;
  BrxSourceRegion converterRegion;
  const char* regionWord;
};
constexpr Disc kDiscs[] = {
    {"europe", Release::Europe, BrxSourceRegion::Pal, "pal"},
    {"japan", Release::Japan, BrxSourceRegion::Japanese, "japanese"},
    {"korea", Release::Korea, BrxSourceRegion::Korean, "korean"},
};

// The streams' first sector, as the disc builder places them.
constexpr std::uint32_t kFirstStreamSector = 16384;

// Each test runs once per release, so that the releases' runs go side by side. A release prints
// as its region, which names its CTest case ("Releases/ReleaseOracles.<test>/europe").
void PrintTo(const Disc& disc, std::ostream* out) { *out << disc.region; }
class ReleaseOracles : public ::testing::TestWithParam<Disc> {};
INSTANTIATE_TEST_SUITE_P(Releases, ReleaseOracles, ::testing::ValuesIn(kDiscs));

// The output of each disc, extracted once per test program.
const std::filesystem::path& Extracted(const Disc& disc) {
  static test::TempDir folder;
  static std::map<std::string, std::filesystem::path> outputs;
  auto found = outputs.find(disc.region);
  if (found == outputs.end()) {
    const auto output = folder / disc.region;
    const PalIsoExtractor hosted([](const ExtractionProgress&) {});
    const auto& image = test::SharedTestDisc(disc.region).image;
    disc.release == Release::Korea ? hosted.ExtractKorean(image, OutputTree(output)) : hosted.ExtractDetectedRegion(image, OutputTree(output));
    found = outputs.emplace(disc.region, output).first;
  }
  return found->second;
}

std::vector<std::int16_t> WavSamples(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::int16_t> samples((bytes.size() - 44) / 2);
  std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
  return samples;
}

// ffmpeg's decode of every stream agrees with the WAV files written for it, as far as our
// decoding goes (ffmpeg also decodes the end marker); soxi reads each WAV's rate, channel count
// and length.
TEST_P(ReleaseOracles, IndependentToolsReadTheExtractedAudio) {
  const test::ReleaseStreams streams(kFirstStreamSector);
  const Disc& disc = GetParam();
  test::TempDir dir;
  std::map<std::uint32_t, std::vector<std::int16_t>> checkedStreams;
  std::size_t checked = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Extracted(disc) / "Worlds")) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("VAG_")) continue;
    const std::uint32_t sector = std::stoul(name.substr(name.rfind('_') + 1, 6), nullptr, 16);
    const test::ReleaseStream* stream = nullptr;
    for (const auto& s : streams.All())
      if (s.sector == sector) stream = &s;
    ASSERT_NE(stream, nullptr) << name;
    // Each stream is decoded once by the tools; every WAV made from it must equal that one.
    const std::vector<std::int16_t> ours = WavSamples(entry.path());
    auto [seen, first] = checkedStreams.try_emplace(sector, ours);
    if (!first) {
      EXPECT_EQ(ours, seen->second) << name;
      ++checked;
      continue;
    }
    const auto vag = dir / "stream.vag";
    std::ofstream(vag, std::ios::binary).write(reinterpret_cast<const char*>(stream->bytes.data()),
                                                static_cast<std::streamsize>(stream->bytes.size()));
    const std::string pcm = test::RunCommand("ffmpeg -v error -i " + test::Quote(vag) + " -f s16le -");
    ASSERT_GE(pcm.size(), ours.size() * 2) << name;
    EXPECT_EQ(std::memcmp(pcm.data(), ours.data(), ours.size() * 2), 0) << name;
    const std::string file = test::Quote(entry.path());
    const std::string soxi = test::RunCommand("for o in -r -c -s; do soxi $o " + file + "; done | tr '\\n' ' '");
    EXPECT_EQ(soxi, std::to_string(stream->sampleRate) + " 1 " + std::to_string(ours.size()) + " ") << name;
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

// The file names a converted level carries in its 32-byte name fields: dialogue, music,
// cutscenes, sound banks and levels (a level name is the printable run before ".brx").
std::vector<std::string> NamedFiles(const std::vector<std::uint8_t>& pc) {
  const std::string text(pc.begin(), pc.end());
  std::vector<std::string> names;
  for (const char* start : {"VAG_", "MUSID_", "Cutscene_", "Common.bnk", "Intro.bnk", "Underwater.bnk", "Brindle.bnk",
                            "Voodoo.bnk", "Snow.bnk", "Ferrule.bnk"}) {
    for (std::size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1))
      names.push_back(text.substr(at, text.find('\0', at) - at));
  }
  for (std::size_t end = text.find(".brx"); end != std::string::npos; end = text.find(".brx", end + 1)) {
    std::size_t begin = end;
    while (begin > 0 && end - begin < 31 && text[begin - 1] >= 0x20 && text[begin - 1] < 0x7F) --begin;
    names.push_back(text.substr(begin, end + 4 - begin));
  }
  return names;
}

// Every extracted level converts with its release's region (and the identity map where there is
// one), and every file its converted form names is in the output.
TEST_P(ReleaseOracles, EveryExtractedLevelConvertsAndFindsTheFilesItNames) {
  const Disc& disc = GetParam();
  const auto& out = Extracted(disc);
  lumo::BrxWalker walker(StringEncoding::Narrow, disc.converterRegion, false);
  const auto map = out / ".pal-level-identities.txt";
  if (std::filesystem::exists(map)) walker.LoadLevelIdentityMap(map);

  std::set<std::string> written;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out))
    if (entry.is_regular_file()) written.insert(entry.path().filename().string());
  std::size_t levels = 0, named = 0;
  std::map<std::string, std::size_t> kinds;  // how many names of each kind were found
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out / "Worlds")) {
    if (entry.path().extension() != ".brx") continue;
    SCOPED_TRACE(entry.path().string());
    const std::vector<std::uint8_t> pc = walker.RebuildFile(entry.path()).Bytes();
    ++levels;
    for (const std::string& name : NamedFiles(pc)) {
      ++named;
      ++kinds[name.ends_with(".brx") ? "level" : name.substr(0, name.find_first_of("_."))];
      if (name.starts_with("VAG_")) {
        // Dialogue and commentary lie beside the level.
        const auto folder = entry.path().parent_path();
        EXPECT_TRUE(std::filesystem::exists(folder / "Dialogs" / name) ||
                    std::filesystem::exists(folder / "Commentary" / name))
            << name;
      } else {
        EXPECT_TRUE(written.count(name)) << name;
      }
    }
  }
  EXPECT_EQ(levels, test::kReleaseLevels * test::ReleaseSlots(disc.release));
  EXPECT_GT(named, levels);
  // Every level names dialogue, two cutscenes and another level.
  EXPECT_GE(kinds["VAG"], 3 * levels);
  EXPECT_EQ(kinds["Cutscene"], 2 * levels);
  EXPECT_EQ(kinds["level"], levels);
}

}  // namespace
}  // namespace lumo::pal
