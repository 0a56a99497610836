// Writes the fuzz targets' seeds from our own builders, one folder per target:
//   fuzz_write_seeds <output-folder> [disc-image...]
// Disc images (made by tests/support/make_test_disc.sh) become sparse disc_image seeds.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/sparse_image.h"
#include "tests/support/level_builder.h"
#include "tests/support/sample_level.h"
#include "unpacker/iso_reader.h"
#include "unpacker/level_tables.h"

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

// The image with only what the disc target reads kept: the system area, the volume
// descriptors, the root directory and the root files (the executable). The files in
// subdirectories (the levels) become zeros, which makes the seed far smaller.
std::vector<std::uint8_t> RootOnly(const std::vector<std::uint8_t>& image) {
  const lumo::pal::IsoReader reader(std::make_unique<std::istringstream>(std::string(image.begin(), image.end())), {});
  std::vector<std::uint8_t> kept(image.size(), 0);
  auto keep = [&](std::uint64_t start, std::uint64_t count) {
    for (std::uint64_t i = start; i < start + count && i < image.size(); ++i) kept[i] = image[i];
  };
  const std::uint64_t root = std::uint64_t{reader.U32At(32926)} * lumo::pal::kIsoBlockSize;
  keep(0, root + reader.U32At(32934));
  for (const lumo::pal::IsoFile& file : lumo::pal::RootFiles(reader))
    keep(std::uint64_t{file.sector} * lumo::pal::kIsoBlockSize, file.size);
  return kept;
}

void WriteDiscSeeds(const fs::path& folder, const std::vector<fs::path>& images) {
  for (const fs::path& image : images) {
    std::ifstream in(image, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.empty()) throw std::runtime_error("could not read disc image " + image.string());
    Write(folder, image.stem().string(), lumo::fuzz::EncodeSparseImage(RootOnly(bytes)));
  }
  // One whole image, levels included.
  if (!images.empty()) {
    std::ifstream in(images.front(), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Write(folder, images.front().stem().string() + "-whole", lumo::fuzz::EncodeSparseImage(bytes));
  }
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
    WriteDiscSeeds(out / "disc_image", std::vector<fs::path>(argv + 2, argv + argc));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
