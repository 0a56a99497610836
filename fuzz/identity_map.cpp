// The level identity map loader over one text held in memory. A map that loads must survive a
// round trip through the unpacker's record writer: writing its entries and loading them again
// gives the same map.

#include <sstream>
#include <string_view>

#include "brx/walker.h"
#include "fuzz/fuzz_target.h"
#include "unpacker/level_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  lumo::BrxWalker walker(lumo::StringEncoding::Narrow, lumo::BrxSourceRegion::Pal, false);
  if (!lumo::fuzz::Completes([&] { walker.LoadLevelIdentityMapText(text, "fuzz map"); })) return 0;

  const auto& map = walker.BuildState().levelIdentityMap;
  if (map.empty()) lumo::fuzz::Finding("a map loaded without entries");
  std::ostringstream written;
  for (const auto& [identity, name] : map) lumo::pal::WriteLevelIdentityRecord(written, identity, name);
  lumo::BrxWalker again(lumo::StringEncoding::Narrow, lumo::BrxSourceRegion::Pal, false);
  if (!lumo::fuzz::Completes([&] { again.LoadLevelIdentityMapText(written.str(), "written map"); }) ||
      again.BuildState().levelIdentityMap != map)
    lumo::fuzz::Finding("a loaded map does not read back from its written records");
  return 0;
}
