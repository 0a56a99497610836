// The converter's walk and output assembly over one level held in memory.
//
// Input: one selector byte, then the level file's bytes. The selector's low three bits choose
// the source release (0 none, 1 North American, 2 European, 3 Japanese, 4 Korean; 5 to 7 wrap
// round); bit 3 loads a small level identity map first, as the converter's third argument does.

#include <string_view>

#include "brx/walker.h"
#include "fuzz/fuzz_target.h"

namespace {

// Keys of either kind of lookup, a repeated record and a name too long for the 32-byte field.
constexpr std::string_view kIdentityMap =
    "27 \"Lantern Harbour.brx\"\n"
    "31 \"Lantern Harbour.brx\"\n"
    "1234 \"Tinker's \\\"Loft\\\".brx\"\n"
    "4294967295 \"Last.brx\"\n"
    "77 \"A name far too long for the fixed field.brx\"\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using lumo::BrxSourceRegion;
  if (size < 1) return 0;
  static constexpr BrxSourceRegion kRegions[] = {BrxSourceRegion::Unspecified, BrxSourceRegion::Ntsc,
                                                 BrxSourceRegion::Pal,         BrxSourceRegion::Japanese,
                                                 BrxSourceRegion::Korean};
  const std::uint8_t selector = data[0];
  lumo::BrxWalker walker(lumo::StringEncoding::Narrow, kRegions[(selector & 7) % 5], false);
  if ((selector & 8) != 0) walker.LoadLevelIdentityMapText(kIdentityMap, "fuzz map");

  const std::span<const std::uint8_t> level(data + 1, size - 1);
  lumo::fuzz::Completes([&] {
    const std::vector<std::uint8_t> output = walker.WalkFile(level).Bytes();
    // Whatever the walk rewrote, the PC header leads the output.
    static constexpr std::uint8_t kHeader[] = {'P', 'C', 'B', 'R', 17, 0, 0, 0};
    if (output.size() < 8 || !std::equal(kHeader, kHeader + 8, output.begin()))
      lumo::fuzz::Finding("converted level without the PC header");
  });
  return 0;
}
