// Wexley1Port: the whole job in one command. Extracts a disc image as Wexley1PalExtractor
// does, converts every extracted level as Wexley1BrxRebuilder does, on every core, and records
// what it wrote in SHA256SUMS; `verify` checks a folder against that record.
//
//   Wexley1Port port <image> <output-folder> [pal|japanese|korean] [--jobs N]
//   Wexley1Port verify <output-folder>
//
// Exit codes: 0 done, 1 failed, 2 usage.

#include <algorithm>
#include <charconv>
#include <exception>
#include <thread>

#include "common/console.h"
#include "common/program_entry.h"
#include "common/text.h"
#include "crash/crash.h"
#include "port/port_job.h"
#include "port/verify.h"

namespace {

constexpr const char* kUsage =
    "Usage: Wexley1Port port <image> <output-folder> [pal|japanese|korean] [--jobs N]\n"
    "       Wexley1Port verify <output-folder>\n";

int Usage() {
  lumo::WriteErr(kUsage);
  return 2;
}

// A whole decimal number from 1 up, nothing else.
bool ParseJobs(const std::string& text, unsigned& jobs) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, jobs);
  return error == std::errc() && stop == end && jobs >= 1;
}

int Port(const std::vector<std::string>& arguments) {
  lumo::port::PortRequest request;
  std::vector<std::string> positional;
  bool jobsGiven = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "--jobs") {
      if (jobsGiven || i + 1 >= arguments.size() || !ParseJobs(arguments[i + 1], request.jobs)) return Usage();
      jobsGiven = true;
      ++i;
    } else {
      positional.push_back(arguments[i]);
    }
  }
  if (positional.size() != 2 && positional.size() != 3) return Usage();
  request.regionWord = positional.size() == 3 ? positional[2] : std::string();
  if (!lumo::port::IsRegionWord(request.regionWord)) {
    lumo::WriteErr("region must be pal, japanese or korean\n");
    return 2;
  }
  if (!jobsGiven) request.jobs = std::max(1u, std::thread::hardware_concurrency());
  request.image = lumo::PathFromUtf8(positional[0]);
  request.output = lumo::PathFromUtf8(positional[1]);
  return lumo::port::RunPort(request);
}

int Run(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return Usage();
  if (arguments[0] == "port") return Port(arguments);
  if (arguments[0] == "verify" && arguments.size() == 2) return lumo::port::RunVerify(lumo::PathFromUtf8(arguments[1]));
  return Usage();
}

void InstallReporter() { lumo::crash::install("Wexley1Port", true); }

}  // namespace

LUMO_PROGRAM_ENTRY_AFTER(InstallReporter, Run)
