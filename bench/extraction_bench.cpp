// Time and peak memory of a whole European extraction, each run in a child process of its own:
//   ours:   the program's plan (the region detected, all five language slots, no callback, so
//           every progress and trace line is printed; standard output goes to a file) into a
//           fresh folder;
//   floor:  a plain read of the same byte ranges of the image in the same order (recorded from
//           a run of the same plan through a recording stream), into one reused buffer;
//   pieces: where the time goes: the same reads each into a fresh buffer (as the reader hands
//           ranges out; on this machine the first touch of new pages costs more than the read),
//           decompressing every level, walking every level, decoding every dialogue and
//           commentary stream, writing as many bytes as the extraction writes (into one file from
//           a reused buffer) and creating as many files in the same folders.
// Two discs, built at start-up by the tests' disc builder: one of realistic sizes (--scale 2:
// levels of about 2 MiB, 200 dialogue streams of a few seconds, movies of about 20 MiB), and a
// small one with a 64 MiB level (--large-level 64). The page cache is warm (the recording run
// reads everything first). Time goal: ours within 1.3 x the floor. Memory goal: our peak within
// the largest asset (one range read from the image; a level counts its compressed and
// decompressed bytes) plus 64 MiB. Prints every figure and the ratios; exits with 1 when a goal
// is missed.
//
//   extraction_bench [--scale N] [--repetitions N]

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "brx/walker.h"
#include "builders/test_disc.h"
#include "common/console.h"
#include "common/names.h"
#include "common/output_tree.h"
#include "common/text.h"
#include "unpacker/adpcm_wav.h"
#include "unpacker/cutscenes.h"
#include "unpacker/decompress.h"
#include "unpacker/elf_mapping.h"
#include "unpacker/extractor.h"
#include "unpacker/level_tables.h"
#include "unpacker/releases.h"
#include "unpacker/slots.h"
#include "unpacker/sound_banks.h"

extern char** environ;

namespace {

using namespace lumo::pal;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::size_t kVagHeaderBytes = 48;

struct Range {
  std::uint64_t offset = 0, count = 0;
};

// An image file whose reads are recorded, as offset and byte count, in the order issued.
class RecordingFile : public std::filebuf {
 public:
  explicit RecordingFile(std::vector<Range>& ranges) : ranges_(ranges) {}

 protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
    const pos_type at = std::filebuf::seekoff(offset, dir, which);
    position_ = static_cast<std::uint64_t>(static_cast<std::streamoff>(at));
    return at;
  }
  pos_type seekpos(pos_type at, std::ios_base::openmode which) override {
    return seekoff(static_cast<std::streamoff>(at), std::ios_base::beg, which);
  }
  std::streamsize xsgetn(char* destination, std::streamsize count) override {
    ranges_.push_back({position_, static_cast<std::uint64_t>(count)});
    position_ += static_cast<std::uint64_t>(count);
    return std::filebuf::xsgetn(destination, count);
  }

 private:
  std::vector<Range>& ranges_;
  std::uint64_t position_ = 0;
};

class RecordingStream : public std::istream {
 public:
  RecordingStream(const fs::path& image, std::vector<Range>& ranges) : std::istream(nullptr), file_(ranges) {
    if (!file_.open(image, std::ios::in | std::ios::binary)) setstate(std::ios::failbit);
    init(&file_);
  }

 private:
  RecordingFile file_;
};

// The European plan as the program runs it, over a recording reader (a callback keeps the
// parent's output quiet; it changes no read).
std::vector<Range> RecordPlanReads(const fs::path& image, const fs::path& output) {
  std::vector<Range> ranges;
  const IsoReader reader(std::make_unique<RecordingStream>(image, ranges));
  ProgressReporter progress([](const ExtractionProgress&) {});
  const std::vector<IsoFile> files = RootFiles(reader);
  const IsoFile& executable = FindGameElf(files);
  ExtractRelease(reader, progress, executable, kPalRelease, lumo::OutputTree(output), kAllPalSlots);
  return ranges;
}

// The files of a finished extraction, relative to its folder, with their sizes.
std::vector<std::pair<std::string, std::uint64_t>> ListFiles(const fs::path& folder) {
  std::vector<std::pair<std::string, std::uint64_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.emplace_back(fs::relative(entry.path(), folder).string(), entry.file_size());
  std::sort(files.begin(), files.end());
  return files;
}

double Since(Clock::time_point begin) { return std::chrono::duration<double>(Clock::now() - begin).count(); }

// ---- Children ----------------------------------------------------------------------------

std::vector<Range> ReadRanges(const fs::path& rangesFile) {
  std::vector<Range> ranges;
  std::ifstream in(rangesFile);
  for (Range r; in >> r.offset >> r.count;) ranges.push_back(r);
  return ranges;
}

// Runs the plan over a recording reader into `output`; writes the ranges read and the files
// written ("size path" a line).
int RunRecord(const fs::path& image, const fs::path& output, const fs::path& rangesFile, const fs::path& listFile) {
  const std::vector<Range> ranges = RecordPlanReads(image, output);
  std::ofstream out(rangesFile);
  for (const Range& r : ranges) out << r.offset << " " << r.count << "\n";
  std::ofstream list(listFile);
  for (const auto& [path, size] : ListFiles(output)) list << size << " " << path << "\n";
  return out && list ? 0 : 1;
}

int RunOurs(const fs::path& image, const fs::path& output) {
  PalIsoExtractor({}, nullptr, lumo::pal::ItemPolicy::StopAtFirst(), lumo::WriteOut).ExtractDetectedRegion(image, lumo::OutputTree(output));
  return 0;
}

// Reads every range with pread, into one reused buffer or, as the reader hands out ranges, into
// a fresh buffer per range.
bool ReadRangesOf(const fs::path& image, const std::vector<Range>& ranges, bool freshBuffers) {
  std::uint64_t largest = 0;
  for (const Range& r : ranges) largest = std::max(largest, r.count);
  const int fd = open(image.c_str(), O_RDONLY);
  if (fd < 0) return false;
  std::vector<std::byte> reused(freshBuffers ? 0 : largest);
  bool ok = true;
  for (const Range& r : ranges) {
    std::vector<std::byte> fresh(freshBuffers ? r.count : 0);
    std::byte* buffer = freshBuffers ? fresh.data() : reused.data();
    for (std::uint64_t done = 0; ok && done < r.count;) {
      const ssize_t got = pread(fd, buffer + done, r.count - done, static_cast<off_t>(r.offset + done));
      ok = got > 0;
      done += ok ? static_cast<std::uint64_t>(got) : 0;
    }
  }
  close(fd);
  return ok;
}

int RunFloor(const fs::path& image, const fs::path& rangesFile) {
  return ReadRangesOf(image, ReadRanges(rangesFile), false) ? 0 : 1;
}

// Times the pieces of the extraction and writes them to `result`, one "name seconds" a line.
int RunPieces(const fs::path& image, const fs::path& rangesFile, const fs::path& listFile, const fs::path& scratch,
              const fs::path& result) {
  Clock::time_point begin = Clock::now();
  if (!ReadRangesOf(image, ReadRanges(rangesFile), true)) return 1;
  const double readFresh = Since(begin);

  const lumo::test::TestDisc disc = lumo::test::ReadManifest(image);
  const IsoReader reader(image);
  ProgressReporter progress({}, SteadyNowNs, lumo::WriteOut);
  double decompress = 0, walk = 0, decode = 0;
  std::map<std::uint32_t, std::vector<const lumo::test::DiscLevel*>> bySlot;
  for (const lumo::test::DiscLevel& level : disc.levels) bySlot[level.slot].push_back(&level);
  for (const auto& [slot, levels] : bySlot) {
    for (const lumo::test::DiscLevel* level : levels) {
      std::vector<std::byte> bytes;
      {
        const std::vector<std::byte> compressed = reader.Read(std::uint64_t{level->sector} * kIsoBlockSize, level->size);
        const Clock::time_point begin = Clock::now();
        bytes = Decompress(compressed, progress);
        decompress += Since(begin);
      }
      BrxWalker walker(lumo::StringEncoding::Detect, lumo::BrxRegion::Pal, true, lumo::WriteOut);
      begin = Clock::now();
      walker.WalkData({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
      walk += Since(begin);
      bytes = {};
      for (const std::vector<lumo::AudioDescriptor>* list : {&walker.Dialogue(), &walker.Commentary()}) {
        std::set<std::uint64_t> done;
        for (const lumo::AudioDescriptor& reference : *list) {
          if (!done.insert(std::uint64_t{reference.sector} << 32 | reference.id).second) continue;
          const std::vector<std::byte> stream = reader.Read(std::uint64_t{reference.sector} * kIsoBlockSize, reference.size);
          const std::size_t frames = (stream.size() - kVagHeaderBytes) / kAdpcmFrameBytes;
          const Clock::time_point start = Clock::now();
          const std::vector<std::int16_t> samples =
              DecodeAdpcm(std::span(stream).subspan(kVagHeaderBytes, frames * kAdpcmFrameBytes));
          decode += Since(start);
          if (samples.empty()) return 1;
        }
      }
    }
  }

  std::vector<std::pair<std::string, std::uint64_t>> files;
  std::uint64_t total = 0;
  {
    std::ifstream in(listFile);
    for (std::uint64_t size; in >> size;) {
      std::string path;
      std::getline(in >> std::ws, path);
      files.emplace_back(path, size);
      total += size;
    }
  }
  begin = Clock::now();
  {
    std::vector<char> chunk(kMiB, 'x');
    std::ofstream out(scratch / "written.bin", std::ios::binary);
    for (std::uint64_t done = 0; done < total; done += kMiB)
      out.write(chunk.data(), static_cast<std::streamsize>(std::min(kMiB, total - done)));
    if (!out.flush()) return 1;
  }
  const double write = Since(begin);
  fs::remove(scratch / "written.bin");
  begin = Clock::now();
  for (const auto& [path, size] : files) {
    const fs::path file = scratch / "created" / path;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    if (!out) return 1;
  }
  const double create = Since(begin);

  std::ofstream out(result);
  out << "read-fresh " << readFresh << "\ndecompress " << decompress << "\nwalk " << walk << "\ndecode " << decode << "\nwrite " << write
      << "\ncreate " << create << "\n";
  return out ? 0 : 1;
}

// ---- Parent ------------------------------------------------------------------------------

struct ChildResult {
  double seconds = 0;
  std::uint64_t peakBytes = 0;
};

ChildResult RunChild(const std::vector<std::string>& args, const fs::path& standardOutput) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  sync();  // the previous run's written pages go to disk before this run starts, not during it
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, standardOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const Clock::time_point begin = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start a child");
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("child failed: " + args[1]);
  return {Since(begin), static_cast<std::uint64_t>(usage.ru_maxrss) * 1024};
}

void PrintLoad(const char* when) {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  std::printf("load average %s: %s %s %s\n", when, one.c_str(), five.c_str(), fifteen.c_str());
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The largest single asset: a level's compressed plus decompressed bytes, a bank, a movie, or
// any other range the plan reads.
std::uint64_t LargestAsset(const lumo::test::TestDisc& disc, const fs::path& output, const std::vector<Range>& ranges) {
  std::uint64_t largest = 0;
  for (const Range& r : ranges) largest = std::max(largest, r.count);
  for (const lumo::test::DiscLevel& level : disc.levels) {
    const fs::path file = LevelDirectory(output / "Worlds", level.level) /
                          lumo::PathFromUtf8(kLanguageNames.at(level.slot)) /
                          lumo::PathFromUtf8(lumo::LevelFileName(level.level));
    largest = std::max(largest, level.size + fs::file_size(file));
  }
  for (const lumo::test::DiscBank& bank : disc.banks) largest = std::max<std::uint64_t>(largest, bank.size);
  for (const lumo::test::DiscFile& file : disc.files)
    if (file.path.rfind("/MOVIES/", 0) == 0) largest = std::max<std::uint64_t>(largest, file.size);
  return largest;
}

// Builds one disc, measures it, prints the figures; false when a goal is missed.
bool MeasureDisc(const fs::path& folder, const std::string& name, const std::string& options, int repetitions) {
  const Clock::time_point built = Clock::now();
  const lumo::test::TestDisc disc = lumo::test::BuildTestDisc("europe", folder / (name + ".iso"), options);
  std::printf("\n== %s disc (%s), built in %.0f s\n", name.c_str(), options.c_str(), Since(built));

  // The recording run is a child too: the parent stays small, as a spawned child's peak
  // resident size starts from its parent's.
  const std::string self = "extraction_bench";
  const fs::path recorded = folder / "recorded";
  const fs::path rangesFile = folder / "ranges.txt", listFile = folder / "files.txt";
  RunChild({self, "--record", disc.image.string(), recorded.string(), rangesFile.string(), listFile.string()},
           "/dev/null");
  const std::vector<Range> ranges = ReadRanges(rangesFile);
  const auto files = ListFiles(recorded);
  std::uint64_t read = 0, written = 0;
  for (const Range& r : ranges) read += r.count;
  for (const auto& file : files) written += file.second;
  const std::uint64_t largest = LargestAsset(disc, recorded, ranges);
  fs::remove_all(recorded);
  std::printf("read: %.1f MiB in %zu reads; written: %.1f MiB in %zu files; largest asset %.1f MiB\n",
              double(read) / kMiB, ranges.size(), double(written) / kMiB, files.size(), double(largest) / kMiB);

  const fs::path out = folder / "out", scratch = folder / "scratch", log = folder / "stdout.txt";
  std::vector<double> oursTime, oursPeak, floorTime, floorPeak;
  std::map<std::string, std::vector<double>> pieces;
  for (int r = 0; r < repetitions; ++r) {
    fs::remove_all(out);
    const ChildResult ours = RunChild({self, "--ours", disc.image.string(), out.string()}, log);
    oursTime.push_back(ours.seconds);
    oursPeak.push_back(double(ours.peakBytes));
    if (r == 0 && ListFiles(out) != files) throw std::runtime_error("the recorded run wrote other files than ours");
    fs::remove_all(out);
    const ChildResult floor = RunChild({self, "--floor", disc.image.string(), rangesFile.string()}, "/dev/null");
    floorTime.push_back(floor.seconds);
    floorPeak.push_back(double(floor.peakBytes));
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    const fs::path result = folder / "pieces.txt";
    RunChild({self, "--pieces", disc.image.string(), rangesFile.string(), listFile.string(), scratch.string(), result.string()},
             folder / "pieces-stdout.txt");
    std::ifstream in(result);
    std::string piece;
    for (double seconds; in >> piece >> seconds;) pieces[piece].push_back(seconds);
    fs::remove_all(scratch);
  }
  const double ourSeconds = Median(oursTime), floorSeconds = Median(floorTime);
  std::printf("time (median of %d): ours %.2f s, floor (plain read of the same ranges) %.2f s, ratio %.2f (goal 1.3)\n",
              repetitions, ourSeconds, floorSeconds, ourSeconds / floorSeconds);
  std::printf("where the time goes (medians): read (a fresh buffer per range) %.2f s", Median(pieces.at("read-fresh")));
  double sum = 0;
  for (const char* piece : {"read-fresh", "decompress", "walk", "decode", "write", "create"}) {
    const double seconds = Median(pieces.at(piece));
    sum += seconds;
    if (std::strcmp(piece, "read-fresh") != 0) std::printf(", %s %.2f s", piece, seconds);
  }
  std::printf("; sum %.2f s (%.2f of ours)\n", sum, sum / ourSeconds);
  const double peak = Median(oursPeak), limit = double(largest + 64 * kMiB);
  std::printf("peak resident: ours %.1f MiB, floor %.1f MiB; limit (largest asset + 64 MiB) %.1f MiB, ours/limit %.2f\n",
              peak / kMiB, Median(floorPeak) / kMiB, limit / kMiB, peak / limit);
  const bool timeMet = ourSeconds <= 1.3 * floorSeconds, memoryMet = peak <= limit;
  if (!timeMet) std::printf("time goal missed\n");
  if (!memoryMet) std::printf("peak memory goal missed\n");
  fs::remove(folder / (name + ".iso"));
  return timeMet && memoryMet;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::strcmp(argv[1], "--ours") == 0) return RunOurs(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--floor") == 0) return RunFloor(argv[2], argv[3]);
    if (argc == 7 && std::strcmp(argv[1], "--pieces") == 0)
      return RunPieces(argv[2], argv[3], argv[4], argv[5], argv[6]);
    if (argc == 6 && std::strcmp(argv[1], "--record") == 0) return RunRecord(argv[2], argv[3], argv[4], argv[5]);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    int scale = 2, repetitions = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
      if (std::strcmp(argv[i], "--scale") == 0) scale = std::stoi(argv[i + 1]);
      if (std::strcmp(argv[i], "--repetitions") == 0) repetitions = std::stoi(argv[i + 1]);
    }
    lumo::test::TempDir folder;
    PrintLoad("at start");
    bool met = MeasureDisc(folder.path(), "realistic", "--scale " + std::to_string(scale), repetitions);
    met = MeasureDisc(folder.path(), "large-level", "--large-level 64", repetitions) && met;
    PrintLoad("at end");
    return met ? 0 : 1;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
}
