#pragma once
// The whole job over one disc image: the extraction plan the region word selects, every
// extracted level converted on a pool of worker threads as soon as its file is complete, and
// SHA256SUMS written last over every file the run wrote. The check of a folder against its
// SHA256SUMS is verify.h's.

#include <filesystem>
#include <optional>
#include <string>

namespace lumo::port {

// The most conversion workers a run starts.
inline constexpr unsigned kMaxJobs = 256;

// The conversion workers a run starts when the user names none: one per processor the process may
// run on (its affinity, which a container or `taskset` narrows, not every processor the machine
// has), within 1 and kMaxJobs.
unsigned DefaultJobs();

struct PortRequest {
  std::filesystem::path image;
  std::filesystem::path output;
  std::string regionWord;  // "", "pal", "japanese" or "korean", as the unpacker reads it
  unsigned jobs = 1;       // conversion workers, at least 1
  bool hashing = true;     // off only to measure what the manifest's digests cost
};

// Whether the region word is one the port accepts (the empty word included): "pal", "japanese"
// and "korean" force a release as the unpacker's words do; no word detects any of the three.
bool IsRegionWord(const std::string& word);

// Runs the job, shows its progress on standard output and ends with the summary line ("Summary:
// failed; ..." when the run fails); failures go to standard error. Returns the exit code: 0 when
// everything was extracted and converted, 1 otherwise.
int RunPort(const PortRequest& request);

}  // namespace lumo::port
