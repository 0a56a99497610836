// Wexley1Port: the whole job in one command. Extracts a disc image as Wexley1PalExtractor
// does, converts every extracted level as Wexley1BrxRebuilder does, on every core, and records
// what it wrote in SHA256SUMS; `verify` checks a folder against that record. A single path
// (a disc image or a folder dropped on the program in Explorer) ports or verifies it.
//
//   Wexley1Port port <image> <output-folder> [pal|japanese|korean] [--jobs N]
//   Wexley1Port verify <output-folder>
//   Wexley1Port check <image>
//   Wexley1Port <image> | <folder>
//   Wexley1Port --help | --version
//
// Exit codes: 0 done, 1 failed, 2 usage.

#include <charconv>
#include <exception>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>
#include <string_view>

#include "common/console.h"
#include "common/message.h"
#include "common/program_entry.h"
#include "common/text.h"
#include "crash/crash.h"
#include "port/already_ported.h"
#include "port/console_window.h"
#include "port/port_job.h"
#include "port/run_end.h"
#include "port/shown_text.h"
#include "port/verify.h"

#ifndef LUMO_VERSION
#error "LUMO_VERSION comes from the project's version in CMake"
#endif

namespace {

using lumo::port::kMaxJobs;
using lumo::port::TestFault;

constexpr const char* kUsage =
    "Usage: Wexley1Port port <image> <output-folder> [pal|japanese|korean] [--jobs N]\n"
    "       Wexley1Port verify <output-folder>\n"
    "       Wexley1Port check <image>\n";

#ifdef _WIN32
constexpr const char* kCrashFolder = "%LOCALAPPDATA%\\Quillmere\\logs";
#else
constexpr const char* kCrashFolder = "$XDG_STATE_HOME/Quillmere/logs (usually ~/.local/state/Quillmere/logs)";
#endif

std::string HelpText() {
  return lumo::Message(
      "Wexley1Port ", LUMO_VERSION, ": turns a game disc image into the files the PC build loads.\n"
      "\n"
      "Commands:\n"
      "  Wexley1Port <image>\n"
      "      Ports the disc image into the folder \"<image name> (PC)\" beside it, the release\n"
      "      detected. This is what happens when an image is dropped on the program. When the\n"
      "      folder is already complete (this version made it from the same image, and every\n"
      "      file verifies), it says so and writes nothing.\n"
      "  Wexley1Port <folder>\n"
      "      Verifies a ported folder (as `verify` does); what dropping a folder does.\n"
      "  Wexley1Port port <image> <output-folder> [pal|japanese|korean] [--jobs N]\n"
      "      Extracts the image as Wexley1PalExtractor does, converts every extracted level as\n"
      "      Wexley1BrxRebuilder does, and lists every file written in SHA256SUMS in the output\n"
      "      folder. The region word forces a release; without it the release is detected.\n"
      "  Wexley1Port verify <output-folder>\n"
      "      Checks the folder against its SHA256SUMS: Missing, Differs, Refused and Unlisted\n"
      "      lines, then a count.\n"
      "  Wexley1Port check <image>\n"
      "      Does everything port does but write: names every damaged item with its sectors,\n"
      "      notes sectors that hold only zeros, prints the image's size, CRC32, MD5, SHA-1 and\n"
      "      SHA-256 and a verdict. Exit code 0 when port would succeed on the image.\n"
      "  Wexley1Port --help | -h | /?\n"
      "      This text.\n"
      "  Wexley1Port --version\n"
      "      The program's version.\n"
      "\n"
      "Options:\n"
      "  --jobs N, --jobs=N  levels converted at the same time, 1 to ", kMaxJobs, "\n"
      "                      (default: one per hardware thread)\n"
      "\n"
      "Output: a status line on a console (plain lines when redirected), failures on standard\n"
      "error, and last one line beginning \"Summary:\".\n"
      "\n"
      "Exit codes:\n"
      "  0  done: everything extracted and converted, or every file verified\n"
      "  1  failed: the reason is on standard error (for verify: files missing or different)\n"
      "  2  wrong command line\n"
      "\n"
      "Crash reports: if the program dies it prints a short report and writes it to\n"
      "  ", kCrashFolder, "\n"
      "(the variable QUILLMERE_CRASH_DIR names another folder). Please send the report with\n"
      "a description of what you did.\n");
}

// What a double click with nothing dropped shows.
constexpr const char* kHowToUse =
    "Wexley1Port turns a game disc image into the files the PC build loads.\n"
    "\n"
    "To use it, drop a disc image (.iso) on Wexley1Port.exe. The files are written into a new\n"
    "folder beside the image, named like the image with \" (PC)\" added. Drop that folder on\n"
    "Wexley1Port.exe later to check that its files are intact.\n"
    "\n"
    "From a command prompt, `Wexley1Port --help` lists every command.\n";

int Usage() {
  lumo::WriteErr(kUsage);
  return 2;
}

int UsageError(std::string_view line) {
  lumo::WriteErr(lumo::Message(line, "\n"));
  return 2;
}

std::string JobsRange() { return lumo::Message("--jobs must be a number from 1 to ", kMaxJobs); }

// A whole decimal number, nothing else; one too large for the type counts as above any bound.
bool ParseCount(std::string_view text, unsigned& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error == std::errc::result_out_of_range && stop == end) value = std::numeric_limits<unsigned>::max();
  return (error == std::errc() || error == std::errc::result_out_of_range) && stop == end;
}

int Port(const std::vector<std::string>& arguments, TestFault fault) {
  lumo::port::PortRequest request;
  request.fault = fault;
  std::vector<std::string> positional;
  bool jobsGiven = false;
  constexpr std::string_view kJobsEquals = "--jobs=";
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    std::string_view value;
    if (argument == "--jobs") {
      if (i + 1 >= arguments.size()) return UsageError(JobsRange());
      value = arguments[++i];
    } else if (argument.starts_with(kJobsEquals)) {
      value = std::string_view(argument).substr(kJobsEquals.size());
    } else if (argument.size() > 1 && argument[0] == '-') {
      return UsageError(lumo::Message("unknown option ", argument));
    } else {
      positional.push_back(argument);
      continue;
    }
    if (jobsGiven) return UsageError("--jobs may be given only once");
    if (!ParseCount(value, request.jobs) || request.jobs < 1 || request.jobs > kMaxJobs) return UsageError(JobsRange());
    jobsGiven = true;
  }
  if (positional.size() != 2 && positional.size() != 3) return Usage();
  request.regionWord = positional.size() == 3 ? positional[2] : std::string();
  if (!lumo::port::IsRegionWord(request.regionWord)) return UsageError("region must be pal, japanese or korean");
  if (!jobsGiven) request.jobs = lumo::port::DefaultJobs();
  request.image = lumo::PathFromUtf8(positional[0]);
  request.output = lumo::PathFromUtf8(positional[1]);
  return lumo::port::RunPort(request);
}

// One path alone, as Explorer passes a dropped file or folder: a folder is verified, a file is
// taken for a disc image and ported into "<name without extension> (PC)" beside it.
// `ported` hears the output folder of an image's port.
int Dropped(const std::string& argument, TestFault fault, std::optional<std::filesystem::path>& ported) {
  const std::filesystem::path path = lumo::PathFromUtf8(argument);
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (std::filesystem::is_directory(status)) return lumo::port::RunVerify(path);
  if (!std::filesystem::exists(status)) {
    lumo::WriteErr(lumo::Message("No such file or folder: ", lumo::port::ShownText(argument), "\n"));
    return Usage();
  }
  lumo::port::PortRequest request;
  request.fault = fault;
  request.image = path;
  std::filesystem::path name = path.filename();
  name.replace_extension();
  name += " (PC)";
  request.output = path.parent_path() / name;
  request.jobs = lumo::port::DefaultJobs();
  request.imageDigest = true;
  ported = request.output;
  // The image dropped again on the tree it made, finished and intact: nothing is written.
  if (lumo::port::ShowEarlierPort(request.image, request.output)) return 0;
  return lumo::port::RunPort(request);
}

// Several paths, as Explorer passes a drop of several files or folders at once: each is handled
// as if dropped alone, one after another, each with its own end lines, then one line for all of
// them. Nothing starts unless every path is there. 0 only when every one succeeded.
int DroppedSeveral(const std::vector<std::string>& arguments, TestFault fault) {
  bool missing = false;
  for (const std::string& argument : arguments) {
    std::error_code error;
    if (argument.size() > 1 && argument[0] == '-') return UsageError(lumo::Message("unknown option ", argument));
    if (!std::filesystem::exists(lumo::PathFromUtf8(argument), error)) {
      lumo::WriteErr(lumo::Message("No such file or folder: ", lumo::port::ShownText(argument), "\n"));
      missing = true;
    }
  }
  if (missing) return Usage();
  std::vector<std::string> failed;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    lumo::WriteOut(lumo::Message(i == 0 ? "" : "\n", "Dropped ", i + 1, " of ", arguments.size(), ": ",
                                 lumo::port::ShownText(arguments[i]), "\n"));
    std::optional<std::filesystem::path> ported;
    if (Dropped(arguments[i], fault, ported) != 0) failed.push_back(lumo::port::ShownText(arguments[i]));
  }
  std::string line = lumo::Message("\nAll dropped: ", arguments.size() - failed.size(), " of ", arguments.size(), " done");
  for (std::size_t i = 0; i < failed.size(); ++i) line += (i == 0 ? "; not done: " : ", ") + failed[i];
  lumo::WriteOut(line + (failed.empty() ? ".\n" : "\n"));
  return failed.empty() ? 0 : 1;
}

int Command(const std::vector<std::string>& arguments, bool ownWindow, TestFault fault,
            std::optional<std::filesystem::path>& ported) {
  if (arguments.empty()) {
    if (!ownWindow) return Usage();
    lumo::WriteOut(kHowToUse);
    return 2;
  }
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h" || argument == "/?") {
      lumo::WriteOut(HelpText());
      return 0;
    }
  }
  if (arguments[0] == "--version") {
    if (arguments.size() != 1) return Usage();
    lumo::WriteOut(lumo::Message("Wexley1Port ", LUMO_VERSION, "\n"));
    return 0;
  }
  if (arguments[0] == "port") return Port(arguments, fault);
  if (arguments[0] == "check")
    return arguments.size() == 2 ? lumo::port::RunCheck(lumo::PathFromUtf8(arguments[1]), lumo::port::DefaultJobs(), fault)
                                 : Usage();
  if (arguments[0] == "verify") return arguments.size() == 2 ? lumo::port::RunVerify(lumo::PathFromUtf8(arguments[1])) : Usage();
  if (arguments.size() == 1) {
    if (arguments[0].size() > 1 && arguments[0][0] == '-') return UsageError(lumo::Message("unknown option ", arguments[0]));
    return Dropped(arguments[0], fault, ported);
  }
  // A first word that is not a path is a command mistyped ("Port", "extract"), not a drop.
  std::error_code error;
  if (!std::filesystem::exists(lumo::PathFromUtf8(arguments[0]), error)) return Usage();
  return DroppedSeveral(arguments, fault);
}

int Run(const std::vector<std::string>& arguments) {
  // Decided before the run: the answer does not change, and a crash report is no time to ask.
  const bool ownWindow = lumo::port::ShouldWaitBeforeClosing(lumo::port::QueryConsole());
  // A fault the tests ask for, read here once and handed to the run that makes it.
  const TestFault fault = lumo::port::TestFaultFromEnvironment();
  std::optional<std::filesystem::path> ported;
  int exitCode = 1;
  try {
    exitCode = Command(arguments, ownWindow, fault, ported);
  } catch (const std::bad_alloc&) {
    // Out of memory where no line of the run could be made: one all the same, never a crash.
    lumo::ReportFailure(lumo::port::kOutOfMemory);
  }
  if (ownWindow) {
    std::error_code error;
    const bool folder = ported && std::filesystem::is_directory(*ported, error);
    const std::filesystem::path full = folder ? lumo::port::FullPath(*ported) : std::filesystem::path();
    lumo::port::WaitForEnter(folder ? &full : nullptr);
  }
  return exitCode;
}

// A window that closes with the program waits after a crash report as after any other end, from
// the first moment (the reporter's self test runs inside its installation).
void InstallReporter() {
  if (lumo::port::ShouldWaitBeforeClosing(lumo::port::QueryConsole())) lumo::crash::holdWindowAfterReport();
  lumo::crash::install("Wexley1Port", true);
}

}  // namespace

LUMO_PROGRAM_ENTRY_BETWEEN(InstallReporter, Run, lumo::crash::finish)
