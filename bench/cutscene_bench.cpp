// Peak memory and time of the cutscene extraction for a 256 MiB movie with five stereo ADPCM
// tracks, each run in a child process of its own so its peak resident size is its own:
//   ours:  ExtractCutscenes over an image whose cutscene 0 is that movie (16 small others);
//   floor: the same image read: the movie into one buffer of its size, and the same number of
//          bytes the extraction writes (video and WAV files) written from a reused 1 MiB buffer.
// The goal: our peak stays within the movie's size plus 64 MiB. Prints both figures and their
// ratio; exits with 1 when the goal is missed.
//
//   cutscene_bench [scratch folder]

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "builders/memory_image.h"
#include "builders/pss_muxer.h"
#include "builders/temp_dir.h"
#include "common/console.h"
#include "common/output_tree.h"
#include "unpacker/cutscenes.h"
#include "unpacker/releases.h"

// Runs one binary in three roles, chosen by its first argument: the parent builds the image, then
// starts itself again with --ours or --floor and measures each child from outside. BuildImage
// returns the movie's place and size, which the parent hands to the floor child as arguments. Each
// repetition must run ours first, because the byte count of its output folder sets how much the
// floor writes. The medians of both series give the printed figures, and the peak one gives the
// exit code.
extern char** environ;

namespace {

using lumo::test::MovieBytes;

constexpr std::uint32_t kSegmentAddress = 0x300000;
// The segment is loaded from byte 0x80 of the executable, so this address is byte 0x80 + 0x80 =
// 0x100 of that file.
constexpr std::uint32_t kTableAddress = kSegmentAddress + 0x80;
// The same table as a byte offset in the image: sector 1 starts at 2048, plus 0x100 gives 2304. It
// has to change together with kTableAddress and the segment in BuildImage.
constexpr std::uint64_t kTable = 2048 + 0x100;
constexpr std::uint64_t kMiB = 1 << 20;
// With five tracks of 16 MiB this makes 170 + 80 = 250 MiB of payload; pack and packet headers
// come on top.
constexpr std::uint64_t kVideoBytes = 170 * kMiB;
constexpr std::uint64_t kTrackBodyBytes = 16 * kMiB;  // two channels, whole blocks of 2048
constexpr unsigned kTracks = 5;

// One stereo track's sub-stream as it is muxed: the header, then filter-0 ADPCM frames.
struct TrackSource {
  MovieBytes header;
  std::uint64_t sent = 0;
  std::uint64_t Size() const { return header.size() + kTrackBodyBytes; }
  // Replaces `out` with the next `count` bytes, or fewer at the track's end. `sent` carries the
  // position from call to call, so a packet may begin in the middle of a frame.
  void Take(std::uint64_t count, MovieBytes& out) {
    out.clear();
    for (; count > 0 && sent < Size(); --count, ++sent) {
      if (sent < header.size()) {
        out.push_back(header[sent]);
        continue;
      }
      // Frames are counted from the end of the header, so they stay aligned whatever its size. p =
      // 16 starts the second frame with 0x06 (filter 0, shift 6), and p = 17 is its flag byte, 0,
      // so no frame marks an end.
      const std::uint64_t p = sent - header.size();
      const std::uint64_t inFrame = p % 16;
      out.push_back(inFrame == 0 ? 0x06 : inFrame == 1 ? 0 : static_cast<std::uint8_t>((p * 2654435761u) >> 13));
    }
  }
};

void Append(std::ofstream& out, const MovieBytes& bytes) {
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes the big movie straight into the image file, pack by pack; returns its size.
std::uint64_t WriteBigMovie(std::ofstream& out) {
  std::vector<TrackSource> tracks(kTracks);
  for (unsigned t = 0; t < kTracks; ++t) {
    lumo::test::SsTrack header;
    // Has to match the number given to PrivatePayload below, which is also t + 1.
    header.subStream = static_cast<std::uint8_t>(t + 1);
    header.channels = 2;
    header.interleave = 2048;
    header.bodySize = static_cast<std::uint32_t>(kTrackBodyBytes);
    tracks[t].header = header.Header();
  }
  const std::streamoff start = out.tellp();
  std::uint64_t videoSent = 0;
  MovieBytes chunk;
  // Each pack holds up to 2020 video bytes and up to 400 bytes of each unfinished track. The
  // tracks run out after about 41,950 packs; the video goes on alone to pack 88,247, which carries
  // its last 1000 bytes.
  for (unsigned pack = 0;; ++pack) {
    bool more = videoSent < kVideoBytes;
    for (const TrackSource& track : tracks) more = more || track.sent < track.Size();
    if (!more) break;
    Append(out, lumo::test::PackHeader(pack % 8, pack));
    if (videoSent < kVideoBytes) {
      const std::uint64_t take = std::min<std::uint64_t>(2020, kVideoBytes - videoSent);
      chunk.resize(take);
      for (std::uint64_t i = 0; i < take; ++i) chunk[i] = static_cast<std::uint8_t>((videoSent + i) * 7 >> 3);
      Append(out, lumo::test::PesPacket(0xE0, chunk, 5, pack));
      videoSent += take;
    }
    for (unsigned t = 0; t < kTracks; ++t) {
      if (tracks[t].sent >= tracks[t].Size()) continue;
      tracks[t].Take(400, chunk);
      Append(out, lumo::test::PesPacket(0xBD, lumo::test::PrivatePayload(static_cast<std::uint8_t>(t + 1), chunk), 0));
    }
  }
  Append(out, lumo::test::ProgramEnd());
  // A difference, since the stream already holds the executable's sectors before the movie.
  return static_cast<std::uint64_t>(out.tellp() - start);
}

struct ImageFacts {
  std::uint64_t movieStart = 0, movieSize = 0;
};

// The executable in sector 1, the big movie from sector 2, then 16 small movies; the table
// at kTable (forward) and kTable - 32 (cutscene 16).
ImageFacts BuildImage(const std::filesystem::path& path) {
  std::vector<std::uint8_t> head =
      lumo::test::ImageWithExecutable(lumo::test::MakeElf({{1, 0x80, kSegmentAddress, 0x380}}, 0x400), 1);
  // Pads to exactly 4096 bytes, so that the movie starts at sector 2.
  head.resize(2 * 2048, 0);
  std::ofstream out(path, std::ios::binary);
  Append(out, head);
  ImageFacts facts;
  facts.movieStart = 2 * 2048;
  facts.movieSize = WriteBigMovie(out);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> movies = {{facts.movieStart, facts.movieSize}};
  lumo::test::SsTrack small;
  small.format = 1;
  small.body = lumo::test::PcmBytes({1, 2, 3, 4}, false);
  const MovieBytes smallMovie = lumo::test::MuxPss(MovieBytes(1000, 0x42), {small});
  for (int i = 1; i < 17; ++i) {
    // Rounds up to a whole sector, because the table stores sector numbers: 4097 becomes 6144,
    // while 4096 stays.
    const std::uint64_t at = (static_cast<std::uint64_t>(out.tellp()) + 2047) / 2048 * 2048;
    out.seekp(static_cast<std::streamoff>(at));
    Append(out, smallMovie);
    movies.emplace_back(at, smallMovie.size());
  }
  // The table comes last, when all starts and sizes are known; seeking back overwrites bytes
  // inside the executable.
  for (std::size_t i = 0; i < movies.size(); ++i) {
    // Entry 3 lands at 2304 + 96 = 2400; entry 16 lands at 2272, just before the table's base and
    // still inside the loaded segment.
    const std::uint64_t at = i < 16 ? kTable + i * 32 : kTable - 32;
    std::vector<std::uint8_t> words;
    lumo::test::PutU32(words, 0, static_cast<std::uint32_t>(movies[i].first / 2048));
    lumo::test::PutU32(words, 4, static_cast<std::uint32_t>(movies[i].second));
    lumo::test::PutU32(words, 8, static_cast<std::uint32_t>(i + 7));
    words.resize(32, 0);
    out.seekp(static_cast<std::streamoff>(at));
    Append(out, words);
  }
  if (!out) throw std::runtime_error("cannot write the image");
  return facts;
}

std::uint64_t FolderBytes(const std::filesystem::path& folder) {
  std::uint64_t bytes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) bytes += entry.file_size();
  return bytes;
}

// Child: ours.
int RunOurs(const std::filesystem::path& image, const std::filesystem::path& output) {
  const lumo::pal::IsoReader reader(image);
  lumo::pal::ProgressReporter progress({}, lumo::pal::SteadyNowNs, lumo::WriteOut);
  // Sector 1 and size 0x400 repeat what BuildImage laid down.
  const lumo::pal::IsoFile executable{std::string(lumo::pal::kPalRelease.executable), 1, 0x400};
  lumo::pal::ExtractCutscenes(reader, progress, executable, lumo::OutputTree(output), "", kTableAddress, lumo::pal::kLanguageNames, "PAL", 1);
  return 0;
}

// Child: the floor: the movie into one buffer, then `bytes` written through a 1 MiB buffer.
int RunFloor(const std::filesystem::path& image, const std::filesystem::path& output, std::uint64_t start,
             std::uint64_t size, std::uint64_t bytes) {
  const lumo::pal::IsoReader reader(image);
  const std::vector<std::byte> movie = reader.Read(start, size);
  std::filesystem::create_directories(output);
  std::ofstream out(output / "floor.bin", std::ios::binary);
  for (std::uint64_t done = 0; done < bytes;) {
    const std::uint64_t take = std::min<std::uint64_t>(kMiB, bytes - done);
    // Slices come straight from the movie's buffer. The modulo keeps each start below size - 1
    // MiB, so a full slice never runs past the end; `size` must therefore be larger than 1 MiB.
    out.write(reinterpret_cast<const char*>(movie.data() + (done % (size - kMiB))), static_cast<std::streamsize>(take));
    done += take;
  }
  return out ? 0 : 1;
}

struct ChildResult {
  double seconds = 0;
  std::uint64_t peakBytes = 0;
};

ChildResult RunChild(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers borrow from `args`, which outlives the child's start.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const auto begin = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start a child");
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, so earlier children don't affect the peak. A child
  // ended by a signal counts as failed too. args[1] is the mode flag, so callers pass at least two
  // strings.
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("child failed: " + args[1]);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // Linux gives ru_maxrss in KiB.
  return {seconds, static_cast<std::uint64_t>(usage.ru_maxrss) * 1024};
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc >= 2 && std::strcmp(argv[1], "--ours") == 0) return RunOurs(argv[2], argv[3]);
    if (argc >= 2 && std::strcmp(argv[1], "--floor") == 0)
      return RunFloor(argv[2], argv[3], std::stoull(argv[4]), std::stoull(argv[5]), std::stoull(argv[6]));

    lumo::test::TempDir scratch;
    // A folder given by the caller must already exist, and its "out" and "floor" entries are
    // deleted below.
    const std::filesystem::path folder = argc >= 2 ? std::filesystem::path(argv[1]) : scratch.path();
    const std::filesystem::path image = folder / "cutscenes.iso";
    // The movie is streamed out in small pieces, which keeps the parent small; a spawned child's
    // peak can start from its parent's.
    const ImageFacts facts = BuildImage(image);
    std::printf("movie: %.1f MiB, five stereo ADPCM tracks of %llu MiB\n", double(facts.movieSize) / kMiB,
                static_cast<unsigned long long>(kTrackBodyBytes / kMiB));

    const int repetitions = 3;
    std::vector<ChildResult> ours, floor;
    std::uint64_t written = 0;
    for (int r = 0; r < repetitions; ++r) {
      std::filesystem::remove_all(folder / "out");
      ours.push_back(RunChild({"cutscene_bench", "--ours", image.string(), (folder / "out").string()}));
      // Has to be taken before the folder is removed, as the floor child needs the figure.
      written = FolderBytes(folder / "out");
      std::filesystem::remove_all(folder / "out");
      floor.push_back(RunChild({"cutscene_bench", "--floor", image.string(), (folder / "floor").string(),
                                std::to_string(facts.movieStart), std::to_string(facts.movieSize),
                                std::to_string(written)}));
      std::filesystem::remove_all(folder / "floor");
    }
    // Sorts a copy and takes the middle value, index 1 of three; an even count would give the
    // upper of the middle two. The list must not be empty.
    const auto median = [](std::vector<ChildResult> results, auto field) {
      std::vector<double> values;
      for (const ChildResult& result : results) values.push_back(field(result));
      std::sort(values.begin(), values.end());
      return values[values.size() / 2];
    };
    const auto seconds = [](const ChildResult& r) { return r.seconds; };
    const auto peak = [](const ChildResult& r) { return double(r.peakBytes); };
    const double oursPeak = median(ours, peak), floorPeak = median(floor, peak);
    const double oursTime = median(ours, seconds), floorTime = median(floor, seconds);
    const double limit = double(facts.movieSize + 64 * kMiB);
    std::printf("written: %.1f MiB (video and five WAV files)\n", double(written) / kMiB);
    std::printf("peak resident: ours %.1f MiB, floor %.1f MiB, ratio %.3f; limit (movie + 64 MiB) %.1f MiB\n",
                oursPeak / kMiB, floorPeak / kMiB, oursPeak / floorPeak, limit / kMiB);
    std::printf("time (median of %d): ours %.2f s, floor %.2f s, ratio %.2f\n", repetitions, oursTime, floorTime,
                oursTime / floorTime);
    // Compares the median, so a single run above the limit doesn't fail the benchmark. Time is
    // printed but has no limit.
    if (oursPeak > limit) {
      std::printf("peak memory goal missed\n");
      return 1;
    }
    return 0;
  } catch (const std::exception& failure) {
    // Children end up here as well: the child prints its own reason and exits with 1, and the
    // parent then reports which mode failed.
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
}
