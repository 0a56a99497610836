// Writes the fuzz targets' seeds from our own builders, one folder per target:
//   fuzz_write_seeds <output-folder> [disc-image...]
// Disc images (made by builders/make_test_disc.sh) become sparse disc_image seeds.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "builders/level_builder.h"
#include "builders/sample_level.h"
#include "fuzz/sparse_image.h"
#include "unpacker/iso_reader.h"
#include "unpacker/level_tables.h"
#include "unpacker/releases.h"
#include "unpacker/sound_banks.h"

// The builders of compressed levels, VAG sound and movies come with the parsers they feed; the
// seeds of those targets are written once they are there.
#if __has_include("builders/level_compressor.h")
#include "builders/level_compressor.h"
#define LUMO_SEEDS_COMPRESSED 1
#endif
#if __has_include("builders/vag_encoder.h")
#include "builders/vag_encoder.h"
#define LUMO_SEEDS_VAG 1
#endif
#if __has_include("builders/pss_muxer.h")
#include "builders/pss_muxer.h"
#define LUMO_SEEDS_PSS 1
#endif

namespace {

namespace fs = std::filesystem;
using lumo::test::LevelBuilder;
using lumo::test::Localization;

void Write(const fs::path& folder, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("could not write seed " + (folder / name).string());
}

// Selector bytes of the level target: the release, and bit 3 for the identity map.
enum Selector : std::uint8_t { kNone = 0, kNtsc = 1, kPal = 2, kJapanese = 3, kKorean = 4, kWithMap = 8 };

// The same levels for the converter (every release) and for the unpacker's read-only walk
// (European and Japanese levels; its selector's low bit is 1 for Japanese).
void WriteLevelSeeds(const fs::path& folder, const fs::path& harvestFolder) {
  auto level = [&](const std::string& name, std::uint8_t selector, const LevelBuilder& builder) {
    std::vector<std::uint8_t> bytes{selector};
    bytes.insert(bytes.end(), builder.bytes().begin(), builder.bytes().end());
    Write(folder, name, bytes);
    if (selector == kPal || selector == kJapanese) {
      bytes[0] = selector == kJapanese ? 1 : 0;
      Write(harvestFolder, name, bytes);
    }
  };
  level("empty-ntsc", kNtsc, LevelBuilder().header().emptyWorld());
  level("empty-unspecified", kNone, LevelBuilder().header().emptyWorld());
  for (const auto& [name, tables, selectors] :
       {std::tuple{"ntsc", Localization::None, std::vector<std::uint8_t>{kNtsc}},
        std::tuple{"pal", Localization::Pal, std::vector<std::uint8_t>{kPal, kNone, kPal | kWithMap}},
        std::tuple{"japanese", Localization::Japanese, std::vector<std::uint8_t>{kJapanese, kKorean}}}) {
    for (std::uint8_t selector : selectors) {
      const std::string suffix = "-" + std::to_string(selector);
      level(std::string("head-") + name + suffix,
            selector, LevelBuilder().header().worldHead(tables).emptyShaderSection().noObjectsNoTextures());
      level(std::string("textured-") + name + suffix, selector, lumo::test::SampleLevel(tables));
      // A nested world carries localization tables of its own.
      LevelBuilder nested;
      nested.header().worldHead(tables).emptyShaderSection().objectCount(1).nestedWorld(1);
      nested.worldHead(tables).emptyShaderSection().noObjectsNoTextures().padTo(16);
      level(std::string("nested-") + name + suffix, selector, nested);
    }
  }
}

#ifdef LUMO_SEEDS_COMPRESSED
// Compressed levels (the level seeds' bytes through our test compressor) and streams of
// single tokens at the window's edge.
void WriteCompressedSeeds(const fs::path& folder, const fs::path& levels) {
  for (const auto& entry : fs::directory_iterator(levels)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> level{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    lumo::test::LevelStreamWriter writer;
    writer.Compress(std::span(level).subspan(1));
    Write(folder, entry.path().filename().string(), writer.Stream());
  }
  lumo::test::LevelStreamWriter edge;
  for (int i = 0; i < 8190; ++i) edge.Literal(static_cast<std::uint8_t>(i * 7));
  edge.Reference(8189, 10);
  edge.Reference(8191, 10);
  edge.Reference(0, 3);
  Write(folder, "window-edge", edge.Stream());
}
#endif
#ifdef LUMO_SEEDS_VAG
// VAG streams of a tone: every filter forced, skip frames, loop flags, and bytes after the end.
void WriteAdpcmSeeds(const fs::path& folder) {
  using lumo::test::EncodeVag;
  const std::vector<std::int16_t> tone = lumo::test::Tone(28 * 12, 0.03, 12000);
  lumo::test::VagOptions options;
  for (options.filter = -1; options.filter <= 4; ++options.filter)
    Write(folder, "filter" + std::to_string(options.filter), EncodeVag(tone, options).adpcm);
  options = {};
  options.skipBefore = {0, 3};
  options.loopStart = {1};
  options.loopEnd = {5};
  options.tail = {0x12, 0x34, 0x56};
  Write(folder, "skip-loop-tail", EncodeVag(tone, options).adpcm);
  options = {};
  options.largestShift = 15;
  options.endMarker = false;
  Write(folder, "no-end-marker", EncodeVag(tone, options).adpcm);
}
#endif
#ifdef LUMO_SEEDS_PSS
// Movies from our muxer: mono and stereo ADPCM, PCM of either byte order, several tracks, a
// header split across packets, skip frames and an end marker inside a track.
void WritePssSeeds(const fs::path& folder) {
  using namespace lumo::test;
  MovieBytes video;
  for (int i = 0; i < 3000; ++i) video.push_back(static_cast<std::uint8_t>(i * 13 + (i >> 5)));
  AdpcmChannel left, right;
  left.AddFrames(40, 4, 1);
  left.AddSkipFrame();
  left.AddFrames(8, 12, 2);
  right.AddFrames(48, 2, 3);
  right.AddEndMarker();
  right.AddIgnoredBytes(5);
  auto track = [](std::uint8_t subStream, std::uint32_t format, std::uint32_t channels, std::uint32_t interleave,
                  MovieBytes body) {
    SsTrack t;
    t.subStream = subStream;
    t.format = format;
    t.channels = channels;
    t.interleave = interleave;
    t.body = std::move(body);
    return t;
  };
  std::vector<std::int16_t> tone(300);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>((i * 977) % 20000 - 10000);
  const SsTrack mono = track(0, 16, 1, 0, left.bytes);
  const SsTrack stereo = track(3, 2, 2, 256, InterleaveBlocks(left.bytes, right.bytes, 256));
  const SsTrack bigPcm = track(1, 0, 1, 0, PcmBytes(tone, true));
  const SsTrack littlePcm = track(2, 1, 2, 128, PcmBytes(tone, false));
  Write(folder, "mono", MuxPss(video, {mono}));
  Write(folder, "four-tracks", MuxPss(video, {mono, bigPcm, littlePcm, stereo}, {.audioChunk = 20}));
  Write(folder, "no-system-header", MuxPss(video, {stereo}, {.systemHeader = false, .padding = false, .endCode = false}));
}
#endif

void WriteIdentityMapSeeds(const fs::path& folder) {
  auto text = [&](const std::string& name, const std::string& content) {
    Write(folder, name, std::vector<std::uint8_t>(content.begin(), content.end()));
  };
  std::ostringstream records;
  lumo::pal::WriteLevelIdentityRecord(records, 27, "Lantern Harbour.brx");
  lumo::pal::WriteLevelIdentityRecord(records, 4294967295u, "say \"hi\" back\\slash.brx");
  lumo::pal::WriteLevelIdentityRecord(records, 0, "Caf\xC3\xA9.brx");
  text("records", records.str());
  text("crlf-repeated", "7 \"a.brx\"\r\n7 \"a.brx\"\r\n8 \"b.brx\"\r\n");
  text("identity-without-name", "5 \"a.brx\"\n6");
  text("conflict", "7 \"a.brx\"\n7 \"b.brx\"\n");
}

// The sparse form of an image with only what the disc target reads: the system area, the
// volume descriptors, the root directory, the small root files (the executable) and the sound
// banks' headers. Level files in subdirectories, whole banks and movies are left out; test images are large
// sparse files, so only those ranges are read.
std::vector<std::uint8_t> SparseSeed(const fs::path& image) {
  constexpr std::uint64_t kLargestKeptFile = 1 << 20;
  const lumo::pal::IsoReader reader(image);
  lumo::fuzz::SparseImageWriter writer(reader.Size());
  auto keep = [&](std::uint64_t start, std::uint64_t count) {
    if (start >= reader.Size()) return;
    const std::vector<std::byte> bytes = reader.Read(start, std::min(count, reader.Size() - start));
    writer.Add(start, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  };
  const std::uint64_t root = std::uint64_t{reader.U32At(32926)} * lumo::pal::kIsoBlockSize;
  keep(0, root + reader.U32At(32934));
  const std::vector<lumo::pal::IsoFile> files = lumo::pal::RootFiles(reader);
  for (const lumo::pal::IsoFile& file : files)
    if (file.size <= kLargestKeptFile) keep(std::uint64_t{file.sector} * lumo::pal::kIsoBlockSize, file.size);
  // The sound banks' headers, wherever a release puts them.
  constexpr std::uint64_t kBankHeader = 32;
  auto keepBanks = [&](std::span<const lumo::pal::SoundBankLocation> banks) {
    for (const lumo::pal::SoundBankLocation& bank : banks) keep(std::uint64_t{bank.sector} * lumo::pal::kIsoBlockSize, kBankHeader);
  };
  keepBanks(lumo::pal::kPalSoundBanks);
  keepBanks(lumo::pal::kJapaneseSoundBanks);
  for (const lumo::pal::IsoFile& file : files) {
    if (file.name == lumo::pal::kKoreanRelease.executable) keepBanks(lumo::pal::ReadKoreanSoundBanks(reader, file));
  }
  return writer.Bytes();
}

void WriteDiscSeeds(const fs::path& folder, const std::vector<fs::path>& images) {
  for (const fs::path& image : images) Write(folder, image.stem().string(), SparseSeed(image));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fuzz_write_seeds <output-folder> [disc-image...]\n");
    return 2;
  }
  try {
    const fs::path out = argv[1];
    WriteLevelSeeds(out / "level_conversion", out / "harvest_walk");
    WriteIdentityMapSeeds(out / "identity_map");
#ifdef LUMO_SEEDS_COMPRESSED
    WriteCompressedSeeds(out / "decompress", out / "level_conversion");
#endif
#ifdef LUMO_SEEDS_VAG
    WriteAdpcmSeeds(out / "adpcm_decode");
#endif
#ifdef LUMO_SEEDS_PSS
    WritePssSeeds(out / "pss_demux");
#endif
    WriteDiscSeeds(out / "disc_image", std::vector<fs::path>(argv + 2, argv + argc));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
