#include "port/port_job.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "brx/walker.h"
#include "common/atomic_file.h"
#include "common/console.h"
#include "common/message.h"
#include "common/names.h"
#include "common/text.h"
#include "port/manifest_recorder.h"
#include "port/progress.h"
#include "unpacker/extractor.h"
#include "unpacker/level_tables.h"

namespace lumo::port {

namespace {

using Plan = void (pal::PalIsoExtractor::*)(const std::filesystem::path&, const std::filesystem::path&) const;

// What the extracted levels are, for their conversion: the converter's region word and whether
// the plan writes the level identity map the converter needs for them.
struct Release {
  BrxSourceRegion region = BrxSourceRegion::Pal;
  bool identityMap = true;
  std::uint64_t levels = 5 * kLevelCount;
};

constexpr Release kPalRelease{BrxSourceRegion::Pal, true, 5 * kLevelCount};
constexpr Release kJapaneseRelease{BrxSourceRegion::Japanese, false, 2 * kLevelCount};
constexpr Release kKoreanRelease{BrxSourceRegion::Korean, true, kLevelCount};

Plan PlanFor(const std::string& word) {
  if (word == "pal") return &pal::PalIsoExtractor::ExtractAllLanguages;
  if (word == "korean") return &pal::PalIsoExtractor::ExtractKorean;
  // "japanese" and no word: the plan tells the European and Japanese releases apart itself.
  return &pal::PalIsoExtractor::ExtractDetectedRegion;
}

// The release whose levels the plan for `word` extracts. The detecting plan extracts Japanese
// levels from a Japanese image and European levels from any other; an image whose release
// cannot be told fails in the plan itself with the unpacker's own message.
Release ReleaseFor(const std::string& word, const std::filesystem::path& image) {
  if (word == "pal") return kPalRelease;
  if (word == "korean") return kKoreanRelease;
  try {
    if (pal::PalIsoExtractor::DetectRegion(image) == pal::DiscRegion::Japan) return kJapaneseRelease;
  } catch (const std::exception&) {
  }
  return kPalRelease;
}

// The phase a stage of the extraction belongs to: a level's dialogue and music are part of
// extracting the level.
std::string PhaseOf(const std::string& stage) {
  if (stage == "Extracting worlds" || stage == "Extracting dialogue" || stage == "Extracting music")
    return "Extracting levels";
  return stage;
}

// A test hook: the first conversion faults, to show that a fault on a worker thread is
// reported like one on the main thread.
bool WorkerFaultRequested() {
  const char* value = std::getenv("QUILLMERE_PORT_TEST_FAULT");
  return value && std::strcmp(value, "worker") == 0;
}

__attribute__((noinline, no_sanitize("null"))) void WriteToNull() {
  volatile int* volatile target = nullptr;
  *target = 1;
}

std::filesystem::path RebuiltPath(const std::filesystem::path& level) {
  std::filesystem::path output = level;
  output.replace_filename(level.stem());
  output += "_Rebuilt.brx";
  return output;
}

struct FailedLevel {
  std::string level;
  std::string reason;
};

// Worker threads that convert levels as they are queued, each with its own walker. The queue
// holds paths only; a level's bytes live in the worker that converts it.
class ConversionPool {
 public:
  ConversionPool(unsigned jobs, Release release, std::filesystem::path identityMap, ProgressDisplay& display)
      : release_(release), identityMap_(std::move(identityMap)), display_(display), fault_(WorkerFaultRequested()) {
    for (unsigned i = 0; i < jobs; ++i) workers_.emplace_back([this] { Work(); });
  }
  ~ConversionPool() { Stop(true); }

  void Add(std::filesystem::path level) {
    {
      const std::lock_guard lock(mutex_);
      queue_.push_back(std::move(level));
    }
    ready_.notify_one();
  }

  // No more levels will come: converts what is queued (or drops it when `abandon`) and waits.
  void Stop(bool abandon) {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
      if (abandon) queue_.clear();
    }
    ready_.notify_all();
    for (std::thread& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
  }

  std::uint64_t Finished() const { return converted_.load() + failedCount_.load(); }
  std::uint64_t Converted() const { return converted_.load(); }
  std::vector<FailedLevel> Failures() const {
    const std::lock_guard lock(mutex_);
    return failures_;
  }

 private:
  void Work() {
    std::optional<BrxWalker> walker;
    for (;;) {
      std::filesystem::path level;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        if (queue_.empty()) return;
        level = std::move(queue_.front());
        queue_.pop_front();
      }
      // Only one worker faults, so the report is not cut short by a second fault.
      if (fault_.exchange(false)) WriteToNull();
      try {
        if (!walker) {
          // As the converter builds its walker for a level: narrow strings, the release's region,
          // the identity map where the disc has one; no trace lines.
          walker.emplace(StringEncoding::Narrow, release_.region, false);
          try {
            if (release_.identityMap) walker->LoadLevelIdentityMap(identityMap_);
          } catch (...) {
            walker.reset();
            throw;
          }
        }
        walker->WalkFile(level);
        ++converted_;
        display_.Converted(PathToUtf8(RebuiltPath(level)));
      } catch (const std::exception& error) {
        {
          const std::lock_guard lock(mutex_);
          failures_.push_back({PathToUtf8(level), error.what()});
        }
        ++failedCount_;
        display_.Error(Message("Conversion failed: ", PathToUtf8(level), ": ", error.what()));
      }
    }
  }

  const Release release_;
  const std::filesystem::path identityMap_;
  ProgressDisplay& display_;
  std::atomic<bool> fault_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::filesystem::path> queue_;
  bool closed_ = false;
  std::vector<FailedLevel> failures_;
  std::atomic<std::uint64_t> converted_{0};
  std::atomic<std::uint64_t> failedCount_{0};
  std::vector<std::thread> workers_;
};

// Installs an observer for the lifetime of the object.
class ObserverScope {
 public:
  explicit ObserverScope(WriteObserver& observer) { SetWriteObserver(&observer); }
  ~ObserverScope() { SetWriteObserver(nullptr); }
  ObserverScope(const ObserverScope&) = delete;
  ObserverScope& operator=(const ObserverScope&) = delete;
};

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

}  // namespace

bool IsRegionWord(const std::string& word) {
  return word.empty() || word == "pal" || word == "japanese" || word == "korean";
}

int RunPort(const PortRequest& request) {
  const Release release = ReleaseFor(request.regionWord, request.image);

  // Touched only on the extracting thread, inside the progress callback and the write hook.
  const std::thread::id extracting = std::this_thread::get_id();
  std::string stage;
  std::filesystem::path item;
  std::atomic<std::uint64_t> extractedItems{0}, extractionTotal{0}, levelsExtracted{0};

  ConversionPool* pool = nullptr;
  ManifestRecorder recorder(
      request.output,
      [&](const std::filesystem::path& path, std::uint64_t) {
        // A level file is complete once it is renamed into place during the level loop; its
        // conversion may start at once.
        if (std::this_thread::get_id() != extracting || stage != "Extracting worlds") return;
        if (path.extension() != ".brx" || !pool) return;
        ++levelsExtracted;
        pool->Add(path);
      },
      request.hashing);

  ProgressDisplay display(StandardOutputIsTerminal(), [&] {
    return ProgressCounts{extractedItems.load() + (pool ? pool->Finished() : 0),
                          extractionTotal.load() + release.levels, recorder.BytesWritten()};
  });

  const ObserverScope observing(recorder);
  ConversionPool conversions(request.jobs, release, request.output / pal::kLevelIdentityMapName, display);
  pool = &conversions;

  const pal::PalIsoExtractor extractor([&](const pal::ExtractionProgress& progress) {
    stage = progress.stage;
    item = progress.path;
    extractedItems = progress.completed;
    extractionTotal = progress.total;
    if (!stage.empty()) display.Phase(PhaseOf(stage));
  });

  auto summary = [&] {
    const std::vector<FailedLevel> failures = conversions.Failures();
    std::string line = Message("Summary: ", levelsExtracted.load(), " levels extracted, ", conversions.Converted(),
                               " converted, ", failures.size(), " failed; ", recorder.FilesCommitted(), " files, ",
                               recorder.BytesCommitted(), " bytes written; ", Seconds(display.Elapsed()));
    for (std::size_t i = 0; i < failures.size(); ++i) line += (i == 0 ? "; failed: " : ", ") + failures[i].level;
    return line;
  };

  try {
    display.Phase("Opening the image");
    (extractor.*PlanFor(request.regionWord))(request.image, request.output);
  } catch (const std::exception& error) {
    conversions.Stop(true);
    std::string line = Message("Failed: ", error.what());
    if (!stage.empty()) line += Message(" (", stage, ": ", PathToUtf8(item), ")");
    display.Finish(summary());
    WriteErr(line + "\n");
    return 1;
  }

  display.Phase("Converting levels");
  conversions.Stop(false);

  try {
    display.Phase("Writing SHA256SUMS");
    WriteManifest(request.output, recorder.Entries());
  } catch (const std::exception& error) {
    display.Finish(summary());
    WriteErr(Message("Failed: ", error.what(), "\n"));
    return 1;
  }
  display.Finish(summary());
  return conversions.Failures().empty() ? 0 : 1;
}

int RunVerify(const std::filesystem::path& folder) {
  try {
    const VerifyResult result = VerifyManifest(folder, [](const std::string& path, bool missing) {
      WriteOut(Message(missing ? "Missing: " : "Differs: ", path, "\n"));
    });
    WriteOut(Message("Verified ", result.checked, " files: ", result.checked - result.missing.size() - result.differing.size(),
                     " match, ", result.missing.size(), " missing, ", result.differing.size(), " differ\n"));
    return result.Passed() ? 0 : 1;
  } catch (const std::exception& error) {
    WriteErr(Message("Failed: ", error.what(), "\n"));
    return 1;
  }
}

}  // namespace lumo::port
