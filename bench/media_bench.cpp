// Level decompression beside zlib inflate of the same level bytes, ADPCM decoding beside a
// plain loop over the same samples, and the peak memory of copying a 256 MiB sound bank.
//
// The decompression input is about 32 MiB of level-like bytes compressed by the tests' own
// compressor; zlib compresses the same bytes at its default level. Both decompress into a
// fresh output of their own. A third case is the floor for the same bytes: a fresh output of
// the final size and one copy into it.
//
// Memory: on the virtual machines we measure on, the first write to each new page costs more
// than the decoding itself (a fresh 58 MiB output takes about 250 ms to touch, against 4 ms to
// fill once touched), which would make every case here measure the machine. So by default the
// process keeps the memory it frees (no mmap for large blocks, no trimming), as a desktop heap
// effectively does, and a fresh output reuses pages already touched. `--first-touch` keeps the
// C library's defaults and shows the machine's figures.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <random>

#include "builders/level_compressor.h"
#include "builders/temp_dir.h"
#include "common/console.h"
#include "common/output_tree.h"
#include "unpacker/adpcm_wav.h"
#include "unpacker/decompress.h"
#include "unpacker/sound_banks.h"

namespace {

using namespace lumo::pal;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kLevelBytes = 32u << 20;

struct LevelData {
  Bytes level, ours, deflated;
};

const LevelData& Data() {
  static const LevelData data = [] {
    LevelData d;
    d.level = lumo::test::LevelLikeBytes(kLevelBytes, 5);
    lumo::test::LevelStreamWriter writer;
    writer.Compress(d.level);
    d.ours = writer.Stream();
    uLongf size = compressBound(static_cast<uLong>(d.level.size()));
    d.deflated.resize(size);
    compress(d.deflated.data(), &size, d.level.data(), static_cast<uLong>(d.level.size()));
    d.deflated.resize(size);
    return d;
  }();
  return data;
}

ProgressReporter& Quiet() {
  static ProgressReporter progress;
  return progress;
}

void BM_Decompress(benchmark::State& state) {
  const LevelData& d = Data();
  for (auto _ : state) {
    auto out = Decompress(std::as_bytes(std::span(d.ours)), Quiet());
    if (out.size() != d.level.size()) state.SkipWithError("wrong size");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.level.size()));
  state.counters["input_MiB"] = double(d.ours.size()) / (1 << 20);
}
BENCHMARK(BM_Decompress)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_ZlibInflate(benchmark::State& state) {
  const LevelData& d = Data();
  for (auto _ : state) {
    // A fresh output, as Decompress makes its own.
    std::vector<std::byte> out(d.level.size());
    uLongf size = static_cast<uLongf>(out.size());
    uncompress(reinterpret_cast<Bytef*>(out.data()), &size, d.deflated.data(), static_cast<uLong>(d.deflated.size()));
    if (size != d.level.size()) state.SkipWithError("wrong size");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.level.size()));
  state.counters["input_MiB"] = double(d.deflated.size()) / (1 << 20);
}
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_DecompressFloor(benchmark::State& state) {
  const LevelData& d = Data();
  for (auto _ : state) {
    std::vector<std::byte> out(d.level.size());
    std::memcpy(out.data(), d.level.data(), d.level.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.level.size()));
}
BENCHMARK(BM_DecompressFloor)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// ADPCM: 16 MiB of frames of every filter and shift (no end marker), 29 M samples.
const Bytes& AdpcmFrames() {
  static const Bytes frames = [] {
    std::mt19937 random(3);
    Bytes out(16u << 20);
    for (std::size_t at = 0; at < out.size(); at += 16) {
      out[at] = static_cast<std::uint8_t>((random() % 5) << 4 | (4 + random() % 9));
      out[at + 1] = 0;
      for (int k = 2; k < 16; ++k) out[at + k] = static_cast<std::uint8_t>(random());
    }
    return out;
  }();
  return frames;
}

void BM_DecodeAdpcm(benchmark::State& state) {
  const Bytes& frames = AdpcmFrames();
  std::size_t samples = 0;
  for (auto _ : state) {
    auto out = DecodeAdpcm(std::as_bytes(std::span(frames)));
    samples = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["samples_per_s"] =
      benchmark::Counter(double(samples) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeAdpcm)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// The floor: one fresh output of the same size, each nibble scaled and added to the last
// sample, no prediction filter, no clamp.
void BM_PlainNibbleLoop(benchmark::State& state) {
  const Bytes& frames = AdpcmFrames();
  std::size_t samples = 0;
  for (auto _ : state) {
    std::vector<std::int16_t> out(frames.size() / 16 * 28);
    std::int32_t last = 0;
    std::size_t n = 0;
    for (std::size_t at = 0; at < frames.size(); at += 16)
      for (int i = 0; i < 28; ++i) {
        const int nibble = (frames[at + 2 + i / 2] >> ((i & 1) * 4)) & 0xF;
        last = static_cast<std::int16_t>(last + (nibble << (frames[at] & 0xF)));
        out[n++] = static_cast<std::int16_t>(last);
      }
    samples = n;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["samples_per_s"] =
      benchmark::Counter(double(samples) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainNibbleLoop)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// Peak memory of extracting one 256 MiB bank, in a child process of its own; the parent
// reports the child's peak resident size beside the bank's size.
void BM_BankPeakMemory(benchmark::State& state) {
  lumo::test::TempDir dir;
  const std::uint64_t bankBytes = 256u << 20;
  const auto image = dir / "bank.iso";
  {
    std::vector<char> header(32, 0);
    const std::uint32_t half = static_cast<std::uint32_t>(bankBytes / 2);
    std::memcpy(&header[16], &half, 4);
    std::memcpy(&header[20], &half, 4);
    std::memcpy(&header[24], "SBlk", 4);
    std::ofstream out(image, std::ios::binary);
    out.write(header.data(), 32);
    std::vector<char> chunk(1 << 20, 'b');
    for (std::uint64_t done = 32; done < bankBytes; done += chunk.size())
      out.write(chunk.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(chunk.size(), bankBytes - done)));
  }
  double peakMiB = 0;
  for (auto _ : state) {
    const pid_t child = fork();
    if (child == 0) {
      const IsoReader reader(image);
      ProgressReporter progress({}, SteadyNowNs, lumo::WriteOut);
      const SoundBankLocation bank[] = {{"Common.bnk", 0}};
      ExtractSoundBanks(reader, progress, lumo::OutputTree(dir / "out"), "", bank, "PAL");
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    peakMiB = double(usage.ru_maxrss) / 1024;
  }
  state.counters["bank_MiB"] = double(bankBytes) / (1 << 20);
  state.counters["child_peak_MiB"] = peakMiB;
}
BENCHMARK(BM_BankPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  bool firstTouch = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--first-touch") == 0)
      firstTouch = true;
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  if (!firstTouch) {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("memory", firstTouch ? "first touch of fresh pages" : "freed pages kept");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
