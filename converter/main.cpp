// Wexley1BrxRebuilder: converts one console level file into the PC level format.
//
//   Wexley1BrxRebuilder <level.brx> [ntsc|pal|japanese|korean] [level-identity-map]
//
// Exit codes: 0 written, 1 failed (one "Failed: " line on standard error), 2 usage.

#include <exception>
#include <filesystem>
#include <optional>

#include "common/atomic_file.h"
#include "common/console.h"
#include "common/message.h"
#include "common/program_entry.h"
#include "common/text.h"
#include "brx/walker.h"
#include "crash/crash.h"

namespace {

constexpr const char* kUsage =
    "Usage: Wexley1BrxRebuilder <level.brx> [ntsc|pal|japanese] [level-identity-map]\n";

lumo::BrxSourceRegion ParseRegion(const std::string& word) {
  const std::optional<lumo::BrxSourceRegion> region = lumo::SourceRegionFromWord(word);
  if (!region) lumo::Fail("region must be ntsc, pal, japanese, or korean");
  return *region;
}

int Run(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments.size() > 3) {
    lumo::WriteErr(kUsage);
    return 2;
  }

  try {
    const lumo::BrxSourceRegion region =
        arguments.size() >= 2 ? ParseRegion(arguments[1]) : lumo::BrxSourceRegion::Unspecified;
    // The walk's trace lines go to standard output, before the "Rebuilt file: " line.
    lumo::BrxWalker walker(lumo::StringEncoding::Narrow, region, true, lumo::WriteOut);
    if (arguments.size() == 3) walker.LoadLevelIdentityMap(lumo::PathFromUtf8(arguments[2]));

    const std::filesystem::path input = lumo::PathFromUtf8(arguments[0]);
    if (!std::filesystem::is_regular_file(input) || input.extension() != ".brx")
      lumo::Fail("input must be an existing .brx file");

    const lumo::RebuiltLevel output = walker.RebuildFile(input);
    const std::filesystem::path outputPath = lumo::RebuiltPath(input);
    lumo::WriteFileAtomically(outputPath, lumo::RebuiltLevelWriteMessages(), output.Pieces());
    lumo::WriteOut(lumo::Message("Rebuilt file: ", lumo::PathToUtf8(outputPath), "\n"));
    return 0;
  } catch (const std::exception& error) {
    return lumo::ReportFailure(error.what());
  }
}

// The entry macro calls its first argument without parameters, so this wrapper supplies the name
// and the self-test flag.
void InstallReporter() { lumo::crash::install("Wexley1BrxRebuilder", true); }

}  // namespace

LUMO_PROGRAM_ENTRY_BETWEEN(InstallReporter, Run, lumo::crash::finish)
