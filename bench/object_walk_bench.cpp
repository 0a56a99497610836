// The whole conversion of a generated level of about 20 MB and 20 000 objects of mixed classes
// (SO records with collision geometry, emitters with colour tables, animation segments, ALO
// records cut from the PC level), without textures, with the trace on as the converter runs
// it. For comparison, the floor for the same bytes: allocating an output of the final size and
// copying the source into it. Targets: at least 100 MB/s of source, and a peak memory of at
// most the level's size, twice the output's and 32 MiB.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "brx/walker.h"
#include "builders/level_builder.h"
#include "builders/temp_dir.h"
#include "common/console.h"

namespace {

using lumo::test::LevelBuilder;

constexpr int kObjects = 20000;

// A collision geometry of 32 positions and 16 surfaces of three edges each, and a BSP of 16
// nodes over it.
void Collision(LevelBuilder& l) {
  std::vector<LevelBuilder::Surface> surfaces;
  for (std::uint16_t s = 0; s < 16; ++s)
    surfaces.push_back({s, static_cast<std::uint16_t>(s + 1), static_cast<std::uint16_t>(s + 2),
                        {{s, static_cast<std::uint16_t>(s + 1), s}, {s, static_cast<std::uint16_t>(s + 2), 0},
                         {static_cast<std::uint16_t>(s + 1), static_cast<std::uint16_t>(s + 2), 15}}});
  l.geom(32, surfaces);
  std::vector<LevelBuilder::BspNode> nodes;
  for (std::uint16_t n = 0; n < 16; ++n)
    nodes.push_back({n, static_cast<std::uint16_t>(n + 1 < 16 ? n + 1 : 0xFFFF), 0xFFFF});
  l.bspc(nodes);
}

void So(LevelBuilder& l, std::int16_t oid) {
  l.objectHeader(3, oid, 0).u8(0);
  Collision(l);
  l.f32(1).transform().u16(4);
  for (int i = 0; i < 4; ++i) l.s16(1).u16(2);
  l.u32(8).zeros(16).u32(2).zeros(8).zeros(2 * 17);
  Collision(l);
  l.aloHead().options().f32(24, 1).colour(95, 0x80402010).end().emptyGlobset().alox(0x21).aloEntries(2, 0).objectCount(0);
}

void Emitter(LevelBuilder& l, std::int16_t oid) {
  l.objectHeader(80, oid, 0).aloHead().options().s16(366, 4).end().emptyGlobset().alox(0).aloEntries(0, 0);
  l.objectCount(0).s8(0).u8(0).u8(4).zeros(64).u16(8).zeros(96).u16(4).zeros(40).vec3(0, 0, 0);
  l.u16(64).u8(0);
  for (int c = 0; c < 64; ++c) l.u32(0xFF000000u | static_cast<std::uint32_t>(c * 0x010305));
}

void Aseg(LevelBuilder& l, std::int16_t oid) {
  l.objectHeader(131, oid, 0).s16(1).s16(2).u16(4).zeros(8).u8(2);
  for (int c = 0; c < 2; ++c) l.s16(0).u8(0x09).s8(1).u16(4).zeros(4 * 38).s8(0).u16(8).zeros(8 * 16);
  l.u8(20);
  for (int e = 0; e < 20; ++e) l.s8(21).s16(1).f32(2).f32(3);
  l.u8(10);
  for (int e = 0; e < 10; ++e) l.s8(44).s16(static_cast<std::int16_t>(e)).audioDescriptor(0x100 + e, 10, e);
  l.u8(0).options().end();
}

void Cut(LevelBuilder& l, std::int16_t oid) {
  l.objectHeader(107, oid, 0).aloHead().options().colour(96, 0xFF00FF00).end().emptyGlobset().alox(0);
  l.aloEntries(0, 0).objectCount(1).objectHeader(1, oid, 1).options().colour(95, 0x01020304).end();
}

struct GeneratedLevel {
  GeneratedLevel() {
    LevelBuilder level;
    level.header().worldHead(lumo::test::Localization::None, false).emptyShaderSection();
    level.objectCount(kObjects);
    for (int i = 0; i < kObjects; ++i) {
      const auto oid = static_cast<std::int16_t>(i);
      switch (i % 20) {
        case 0: case 1: case 2: case 3: Emitter(level, oid); break;
        case 4: case 5: case 6: Aseg(level, oid); break;
        case 7: Cut(level, oid); break;
        default: So(level, oid);
      }
    }
    level.padTo(16);
    sourceSize = level.offset();
    level.writeTo(path);
  }
  lumo::test::TempDir dir;
  std::filesystem::path path = dir / "objects.brx";
  std::size_t sourceSize = 0;
};

const GeneratedLevel& Level() {
  static const GeneratedLevel level;
  return level;
}

// Trace lines go to standard output; while the conversion runs they are sent to /dev/null, so
// that their cost is counted but the report stays readable.
class SilencedStdout {
 public:
  SilencedStdout() : saved_(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~SilencedStdout() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

// Peak resident memory since the last reset, in bytes (Linux).
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
std::uint64_t PeakMemory() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

void BM_WholeConversion(benchmark::State& state) {
  const GeneratedLevel& level = Level();
  std::size_t outputSize = 0;
  std::uint64_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ResetPeakMemory();  // the peak restarts at what is resident now
    const std::uint64_t before = PeakMemory();
    state.ResumeTiming();
    {
      SilencedStdout silence;
      lumo::BrxWalker walker(lumo::StringEncoding::Narrow, lumo::BrxSourceRegion::Ntsc, true, lumo::WriteOut);
      // The converter writes the level's pieces as they are; nothing assembles them.
      const lumo::RebuiltLevel output = walker.RebuildFile(level.path);
      outputSize = output.Size();
      benchmark::DoNotOptimize(output.Pieces().data());
    }
    state.PauseTiming();
    peak = std::max(peak, PeakMemory() - std::min(before, PeakMemory()));
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * level.sourceSize));
  state.counters["source_MiB"] = static_cast<double>(level.sourceSize) / (1 << 20);
  state.counters["output_MiB"] = static_cast<double>(outputSize) / (1 << 20);
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["peak_bound_MiB"] = static_cast<double>(level.sourceSize + 2 * outputSize + (32u << 20)) / (1 << 20);
}
BENCHMARK(BM_WholeConversion)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The floor: read the file, allocate an output of the converted size and copy the source in.
void BM_ReadAllocateCopyFloor(benchmark::State& state) {
  const GeneratedLevel& level = Level();
  lumo::BrxWalker sizing(lumo::StringEncoding::Narrow, lumo::BrxSourceRegion::Ntsc, false);
  const std::size_t outputSize = sizing.RebuildFile(level.path).Size();
  for (auto _ : state) {
    lumo::CBinaryInputStream stream(level.path, lumo::StringEncoding::Narrow);
    std::vector<std::uint8_t> output(outputSize);
    std::memcpy(output.data(), stream.Data().data(), std::min<std::size_t>(outputSize, stream.Size()));
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * level.sourceSize));
}
BENCHMARK(BM_ReadAllocateCopyFloor)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
