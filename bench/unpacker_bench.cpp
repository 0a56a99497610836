// Reading the root directory and the European level table of a 1 GiB sparse image through the
// reader's byte access: the block cache should issue one file read per 64 KiB block touched.

#include <benchmark/benchmark.h>

#include "builders/test_disc.h"
#include "common/console.h"
#include "unpacker/elf_mapping.h"
#include "unpacker/iso_reader.h"
#include "unpacker/level_tables.h"
#include "unpacker/releases.h"

namespace {

using namespace lumo::pal;

const std::filesystem::path& SparseEuropeanImage() {
  static lumo::test::TempDir folder;
  static const std::filesystem::path image = [] {
    const auto disc = lumo::test::BuildTestDisc("europe", folder / "europe.iso");
    std::filesystem::resize_file(disc.image, std::uint64_t{1} << 30);  // sparse up to 1 GiB
    return disc.image;
  }();
  return image;
}

void BM_RootAndLevelTable(benchmark::State& state) {
  const auto& image = SparseEuropeanImage();
  std::uint64_t reads = 0;
  std::uint64_t identities = 0;
  for (auto _ : state) {
    const IsoReader reader(image);
    const auto files = RootFiles(reader);
    const IsoFile& executable = FindGameElf(files);
    const std::uint64_t table = LocateLevelTable(reader, executable, kPalLevelTable);
    for (std::uint64_t level = 0; level < 46; ++level)
      for (std::uint64_t slot = 0; slot < 5; ++slot)
        identities += ReadLevelDescriptor(reader, table + level * 172 + slot * 32).identity;
    reads = reader.FileReads();
  }
  benchmark::DoNotOptimize(identities);
  state.counters["file_reads"] = static_cast<double>(reads);
}
BENCHMARK(BM_RootAndLevelTable)->Unit(benchmark::kMicrosecond);

}  // namespace
