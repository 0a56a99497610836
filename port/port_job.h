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

// Faults made on purpose, to see the reports: Worker makes the first conversion fault, to show
// that a fault on a worker thread is reported like one on the main thread; Thread makes the last
// conversion thread fail to start, as it does when the system has no thread left to give.
enum class TestFault { None, Worker, Thread };

// The fault QUILLMERE_PORT_TEST_FAULT names ("worker" or "thread"), read by the program's entry
// and handed to the run in its request.
TestFault TestFaultFromEnvironment();

struct PortRequest {
  std::filesystem::path image;
  std::filesystem::path output;
  std::string regionWord;  // "", "pal", "japanese" or "korean", as the unpacker reads it
  unsigned jobs = 1;       // conversion workers, at least 1
  bool hashing = true;     // off only to measure what the manifest's digests cost
  // The whole image's SHA-256 taken for the record (on its own thread, reading the whole image
  // once), so that a drop of the same image on the finished tree is known for done. Drops ask
  // for it; `port` does not pay for it, since only a drop looks for it.
  bool imageDigest = false;
  TestFault fault = TestFault::None;
};

// Whether the region word is one the port accepts (the empty word included): "pal", "japanese"
// and "korean" force a release as the unpacker's words do; no word detects any of the three.
bool IsRegionWord(const std::string& word);

// Runs the job, shows its progress on standard output and ends with the summary line ("Summary:
// failed; ..." when the run fails); failures go to standard error. Returns the exit code: 0 when
// everything was extracted and converted, 1 otherwise.
int RunPort(const PortRequest& request);

// Does everything `port` does to the image but write: the same extraction and conversions, their
// outputs discarded, without stopping at a damaged item; reads the whole image once for its
// size, CRC32, MD5, SHA-1 and SHA-256 meanwhile. Prints the digests, one "Damaged:" line per
// damaged item, the runs of all-zero sectors inside items and a verdict. Writes nothing. Returns
// 0 when `port` would succeed on the image, 1 otherwise.
int RunCheck(const std::filesystem::path& image, unsigned jobs, TestFault fault = TestFault::None);

}  // namespace lumo::port
