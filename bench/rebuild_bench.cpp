// Output assembly of a large level: many small edits over a 64 MiB source.

#include <benchmark/benchmark.h>

#include <random>

#include "brx/rebuild_plan.h"

namespace {

void BM_AssembleRebuild(benchmark::State& state) {
  const std::size_t sourceSize = 64u << 20;
  const std::vector<std::uint8_t> source(sourceSize, 0x5A);
  std::vector<lumo::RebuildOperation> operations;
  std::mt19937 random(1);
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const std::uint64_t stride = sourceSize / count;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t start = i * stride + random() % (stride / 2);
    operations.push_back({start, start + 16, 0, std::vector<std::uint8_t>(64, 1)});
  }
  std::shuffle(operations.begin(), operations.end(), random);
  for (auto _ : state) {
    auto out = lumo::AssembleRebuild(source, operations, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sourceSize));
}
BENCHMARK(BM_AssembleRebuild)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
