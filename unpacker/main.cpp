// Wexley1PalExtractor: unpacks a European, Japanese or Korean disc image into the files the PC
// build loads.
//
//   Wexley1PalExtractor extract <image> <output-folder> [pal|japanese|korean]
//
// Exit codes: 0 extracted, 1 failed (one "Failed: " line on standard error), 2 usage. A second
// run into a folder that a run is writing fails at once: "Failed: <folder> is in use by another
// run".

#include <exception>
#include <optional>

#include "common/console.h"
#include "common/folder_lock.h"
#include "common/output_tree.h"
#include "common/program_entry.h"
#include "common/text.h"
#include "crash/crash.h"
#include "unpacker/extractor.h"

namespace {

constexpr const char* kUsage =
    "Usage: Wexley1PalExtractor extract <pal-japanese-or-korean.iso> <output-folder> [pal|japanese|korean]\n";

int Run(const std::vector<std::string>& arguments) {
  if ((arguments.size() != 3 && arguments.size() != 4) || arguments[0] != "extract") {
    lumo::WriteErr(kUsage);
    return 2;
  }

  // "japanese" makes the same choice as no word: the plan tells the European and Japanese
  // releases apart by itself. A Korean image needs its word.
  const std::string region = arguments.size() == 4 ? arguments[3] : std::string();
  const std::optional<lumo::pal::ReleaseChoice> choice = lumo::pal::ReleaseChoiceFor(region, false);
  if (!choice) {
    lumo::WriteErr("region must be pal, japanese or korean\n");
    return 2;
  }

  try {
    // One run per output folder for the whole extraction (folder_lock.h); the lock leaves
    // nothing in the finished tree.
    const std::filesystem::path output = lumo::PathFromUtf8(arguments[2]);
    const lumo::FolderLock lock(output);
    lock.RemoveLeftovers();
    // Written through the folder the lock holds, never through its path again.
    const lumo::OutputTree tree(lock.Root());
    // The progress lines go to standard output.
    const lumo::pal::PalIsoExtractor extractor({}, nullptr, lumo::pal::ItemPolicy::StopAtFirst(), lumo::WriteOut);
    extractor.ExtractChosen(lumo::PathFromUtf8(arguments[1]), tree, *choice);
    lumo::WriteOut("Extraction completed successfully.\n");
    return 0;
  } catch (const std::exception& error) {
    return lumo::ReportFailure(error.what());
  }
}

void InstallReporter() { lumo::crash::install("Wexley1PalExtractor", true); }

}  // namespace

LUMO_PROGRAM_ENTRY_BETWEEN(InstallReporter, Run, lumo::crash::finish)
