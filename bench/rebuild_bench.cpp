// Output assembly of a large level: many small edits over a 64 MiB source. For comparison, the
// floor for the same bytes: allocate an output of the final size and copy the source into it
// (a fresh output's first touch dominates both on some machines, so compare the two). The
// assembly should take at most 1.2 times the floor. The converter itself only lays the output
// out as pieces and writes those (BM_LayOutRebuild), which should cost a small part of the floor.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "brx/rebuild_plan.h"

namespace {

constexpr std::size_t kSourceSize = 64u << 20;
constexpr std::uint64_t kReplaced = 16;
constexpr std::size_t kReplacement = 64;

const std::vector<std::uint8_t>& Source() {
  static const std::vector<std::uint8_t> source(kSourceSize, 0x5A);
  return source;
}

std::vector<lumo::RebuildOperation> Operations(std::size_t count) {
  std::vector<lumo::RebuildOperation> operations;
  std::mt19937 random(1);
  const std::uint64_t stride = kSourceSize / count;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t start = i * stride + random() % (stride / 2);
    operations.push_back({start, start + kReplaced, 0, std::vector<std::uint8_t>(kReplacement, 1)});
  }
  std::shuffle(operations.begin(), operations.end(), random);
  return operations;
}

void BM_AssembleRebuild(benchmark::State& state) {
  const auto operations = Operations(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto out = lumo::AssembleRebuild(Source(), operations, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSourceSize));
}
BENCHMARK(BM_AssembleRebuild)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_LayOutRebuild(benchmark::State& state) {
  const auto operations = Operations(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const lumo::RebuiltLevel level(Source(), std::span<const lumo::RebuildOperation>(operations), nullptr);
    benchmark::DoNotOptimize(level.Pieces().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSourceSize));
}
BENCHMARK(BM_LayOutRebuild)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The floor: an output of the assembly's size, the source copied into it.
void BM_AllocateAndCopyFloor(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::size_t outputSize = kSourceSize + count * (kReplacement - kReplaced);
  for (auto _ : state) {
    std::vector<std::uint8_t> out;
    out.reserve(outputSize);
    out.insert(out.end(), Source().begin(), Source().end());
    out.resize(outputSize);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSourceSize));
}
BENCHMARK(BM_AllocateAndCopyFloor)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
