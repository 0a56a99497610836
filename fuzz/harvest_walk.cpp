// The unpacker's read-only walk over one level held in memory, as the unpacker walks each level
// it extracts.
//
// Input: one selector byte, then the level file's bytes. The selector's low bit chooses the
// release: 0 European (one localization table), 1 Japanese (two tables, also Korean levels).

#include "brx/walker.h"
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const lumo::BrxRegion region = (data[0] & 1) != 0 ? lumo::BrxRegion::Japanese : lumo::BrxRegion::Pal;
  lumo::pal::BrxWalker walker(lumo::StringEncoding::Detect, region, false);
  lumo::fuzz::Completes([&] { walker.WalkData(std::span<const std::uint8_t>(data + 1, size - 1)); });
  return 0;
}
