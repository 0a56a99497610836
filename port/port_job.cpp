#include "port/port_job.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "brx/walker.h"
#include "common/output_tree.h"
#include "common/console.h"
#include "common/file_system.h"
#include "common/folder_lock.h"
#include "common/message.h"
#include "common/program_entry.h"
#include "common/names.h"
#include "common/system_error.h"
#include "common/temporary_files.h"
#include "common/text.h"
#include "port/check_report.h"
#include "port/image_digests.h"
#include "port/image_survey.h"
#include "port/manifest_recorder.h"
#include "port/port_record.h"
#include "port/processors.h"
#include "port/room.h"
#include "port/run_end.h"
#include "port/progress.h"
#include "port/shown_text.h"
#include "port/work_queue.h"
#include "unpacker/extraction_listener.h"
#include "unpacker/extractor.h"
#include "unpacker/level_tables.h"

namespace lumo::port {

namespace {

// What the converter needs to know of the release the extraction identified: its region word and
// whether the extraction writes the level identity map the converter reads; then the map's text,
// as the extraction wrote it.
struct Conversion {
  BrxSourceRegion region = BrxSourceRegion::Pal;
  bool identityMap = true;
  std::shared_ptr<const std::string> map;
};

Conversion ConversionFor(const pal::Release& release) {
  return {release.converterRegion, release.writeIdentityMap != nullptr, nullptr};
}

// The phase a stage of the extraction belongs to: a level's dialogue and music are part of
// extracting the level.
std::string_view PhaseOf(pal::ExtractionStage stage) {
  switch (stage) {
    case pal::ExtractionStage::Worlds:
    case pal::ExtractionStage::Dialogue:
    case pal::ExtractionStage::Music: return "Extracting levels";
    case pal::ExtractionStage::SoundBanks:
    case pal::ExtractionStage::Cutscenes:
    case pal::ExtractionStage::None: break;
  }
  return pal::StageName(stage);
}

__attribute__((noinline, no_sanitize("null"))) void WriteToNull() {
  volatile int* volatile target = nullptr;
  *target = 1;
}

struct FailedLevel {
  std::string level;
  std::string reason;
};

// A level as the extraction handed it over: where it was written, and its bytes.
struct ExtractedLevel {
  std::filesystem::path relative;
  std::vector<std::byte> bytes;
};

// Worker threads that convert levels from the bytes the extraction handed over, each with its
// own walker, and write each converted level beside its source. A level waits in the queue only
// until a worker is free: the extraction waits rather than letting levels pile up in memory.
class ConversionPool {
 public:
  // Fails with the system's reason when a thread cannot be started (the threads started are
  // stopped first).
  ConversionPool(unsigned jobs, const OutputTree& tree, ProgressDisplay& display, TestFault fault)
      : tree_(tree), display_(display), fault_(fault == TestFault::Worker), levels_(jobs) {
    const bool refuseLast = fault == TestFault::Thread;
    for (unsigned i = 0; i < jobs; ++i) {
      try {
        if (refuseLast && i + 1 == jobs) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        workers_.emplace_back([this] { Work(); });
      } catch (const std::system_error& error) {
        Stop(true);
        Fail("Could not start conversion thread ", i + 1, " of ", jobs, ": ", error.code().message());
      }
    }
  }
  ~ConversionPool() { Stop(true); }
  ConversionPool(const ConversionPool&) = delete;
  ConversionPool& operator=(const ConversionPool&) = delete;

  // Before the first level.
  void SetConversion(Conversion conversion) {
    const std::lock_guard lock(mutex_);
    if (!conversion.map) conversion.map = conversion_.map;
    conversion_ = conversion;
  }

  // Before the first level, when the release has one.
  void SetIdentityMap(const std::string& text) {
    const std::lock_guard lock(mutex_);
    conversion_.map = std::make_shared<const std::string>(text);
  }

  // Waits until a worker is free to take the level.
  void Add(ExtractedLevel level) { levels_.Push(std::move(level)); }

  // No more levels will come: converts what is queued (or drops it when `abandon`) and waits.
  void Stop(bool abandon) {
    levels_.Close(abandon);
    for (std::thread& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
  }

  std::uint64_t Finished() const { return converted_.load() + failedCount_.load(); }
  std::uint64_t Converted() const { return converted_.load(); }
  // Every failed level; Failures() names those there was memory to name.
  std::uint64_t FailedCount() const { return failedCount_.load(); }
  std::vector<FailedLevel> Failures() const {
    const std::lock_guard lock(mutex_);
    return failures_;
  }

 private:
  void Work() {
    std::optional<BrxWalker> walker;
    while (std::optional<ExtractedLevel> level = levels_.Pop()) {
      Conversion conversion;
      {
        const std::lock_guard lock(mutex_);
        conversion = conversion_;
      }
      Convert(walker, conversion, std::move(*level));
      levels_.Finish();
    }
  }

  // Never throws: out of memory anywhere in a conversion (the walk, the write, the lines that
  // report it) fails that level alone, with a line that says so.
  void Convert(std::optional<BrxWalker>& walker, const Conversion& conversion, ExtractedLevel level) noexcept {
    // Only one worker faults, so the report is not cut short by a second fault.
    if (fault_.exchange(false)) WriteToNull();
    std::string shown;  // the level, as its lines name it
    std::filesystem::path rebuilt;
    try {
      shown = ShownPath(tree_.PathOf(level.relative));
      if (!walker) {
        // As the converter builds its walker for a level: narrow strings, the release's region,
        // the identity map where the disc has one; no trace lines.
        walker.emplace(StringEncoding::Narrow, conversion.region, false);
        try {
          // The bytes the extraction wrote, never the file read back by its path.
          const std::string map = PathToUtf8(tree_.PathOf(kLevelIdentityMapName));
          if (conversion.identityMap && !conversion.map) Fail("could not open PAL level identity map ", map);
          if (conversion.identityMap) walker->LoadLevelIdentityMapText(*conversion.map, map);
        } catch (...) {
          walker.reset();
          throw;
        }
      }
      // The output is written from its pieces, most of which are the level's own bytes and
      // the converted images, so the level stays in memory until it is written.
      const RebuiltLevel output = walker->WalkFile(
          std::span(reinterpret_cast<const std::uint8_t*>(level.bytes.data()), level.bytes.size()));
      rebuilt = RebuiltPath(level.relative);
      tree_.Write(rebuilt, RebuiltLevelWriteMessages(), output.Pieces());
    } catch (const std::exception& error) {
      WaitIfCancelling();
      Failed(shown, error);
      return;
    }
    ++converted_;
    try {
      display_.Converted(ShownPath(tree_.PathOf(rebuilt)));
    } catch (const std::exception&) {
      // No memory for the line: the level is written all the same, and the summary counts it.
    }
  }

  void Failed(const std::string& shown, const std::exception& error) noexcept {
    ++failedCount_;
    const std::string_view level = shown.empty() ? std::string_view("a level") : std::string_view(shown);
    try {
      const std::string reason = ShownFailure(error);
      {
        const std::lock_guard lock(mutex_);
        failures_.push_back({shown, reason});
      }
      display_.Error({"Conversion failed: ", level, ": ", reason});
    } catch (const std::exception&) {
      display_.Error({"Conversion failed: ", level, ": ", kOutOfMemory});
    }
  }

  const OutputTree& tree_;
  ProgressDisplay& display_;
  std::atomic<bool> fault_;
  // A level is in flight from the extraction's hand-over until its conversion is written.
  WorkQueue<ExtractedLevel> levels_;
  mutable std::mutex mutex_;
  Conversion conversion_;
  std::vector<FailedLevel> failures_;
  std::atomic<std::uint64_t> converted_{0};
  std::atomic<std::uint64_t> failedCount_{0};
  std::vector<std::thread> workers_;
};

// What the port hears from the extraction: the release sets up the conversions, and each level
// is queued from its bytes.
class PortListener final : public pal::ExtractionListener {
 public:
  explicit PortListener(ConversionPool& pool) : pool_(pool) {}

  void ReleaseIdentified(const pal::Release& release) override {
    pool_.SetConversion(ConversionFor(release));
    levels_ = std::uint64_t{kLevelCount} * release.slots.size();
    const std::lock_guard lock(mutex_);
    release_ = ReleaseName(release);
  }

  void IdentityMapWritten(const std::string& text) override { pool_.SetIdentityMap(text); }

  void LevelExtracted(const std::filesystem::path& relative, std::vector<std::byte> bytes) override {
    ++extracted_;
    pool_.Add({relative, std::move(bytes)});
  }

  // The levels the release holds (0 until it is known) and the levels extracted so far.
  std::uint64_t Levels() const { return levels_.load(); }
  std::uint64_t Extracted() const { return extracted_.load(); }
  // The release found, for people ("European"); empty until it is known.
  std::string Release() const {
    const std::lock_guard lock(mutex_);
    return release_;
  }

 private:
  static std::string ReleaseName(const pal::Release& release) {
    switch (release.region) {
      case pal::DiscRegion::Japan: return "Japanese";
      case pal::DiscRegion::Korea: return "Korean";
      case pal::DiscRegion::Usa: return "North American";
      case pal::DiscRegion::Europe: break;
    }
    return "European";
  }

  ConversionPool& pool_;
  mutable std::mutex mutex_;
  std::string release_;
  std::atomic<std::uint64_t> levels_{0};
  std::atomic<std::uint64_t> extracted_{0};
};

// ", N damaged" for a run that passed over damaged items, else nothing.
std::string Damaged(const pal::ItemPolicy& policy) {
  const std::size_t count = policy.Damaged().size();
  return count == 0 ? std::string() : Message(", ", count, " damaged");
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

}  // namespace

TestFault TestFaultFromEnvironment() {
  const char* value = std::getenv("QUILLMERE_PORT_TEST_FAULT");
  if (value == nullptr) return TestFault::None;
  if (std::strcmp(value, "worker") == 0) return TestFault::Worker;
  return std::strcmp(value, "thread") == 0 ? TestFault::Thread : TestFault::None;
}

unsigned DefaultJobs() {
  unsigned processors = ProcessorsAvailable();
  if (processors == 0) processors = std::thread::hardware_concurrency();
  return std::clamp(processors, 1u, kMaxJobs);
}

bool IsRegionWord(const std::string& word) { return pal::ReleaseChoiceFor(word, true).has_value(); }

namespace {

// The job itself; `end` hears where it stopped and what it wrote.
int RunPortJob(const PortRequest& request, PortEnd& end) {
  // Ctrl+C, a closed console, SIGINT, SIGTERM or SIGHUP: the temporary files are gone when this
  // is said, and the process ends next as the signal ends a program (never with 0). The display,
  // while there is one, clears its status line first.
  std::mutex showing;
  ProgressDisplay* shown = nullptr;
  const std::string cancelLine =
      Message("Cancelled: ", ShownPath(FullPath(request.output)), " is unfinished; run again to finish it");
  const CancelNotice cancelled([&] {
    const std::string& line = cancelLine;
    const std::lock_guard lock(showing);
    if (shown != nullptr) shown->Abandon(line);
    else WriteErr(line + "\n");
  });
  // Everything the run does in the output folder goes through the folder the lock opened, never
  // through its path again.
  std::optional<FolderLock> lock;
  PortRecord record;
  std::optional<RecordJournal> journal;
  // The image is never removed as a file an earlier run wrote, whatever name it has in the folder.
  std::optional<system::FileIdentity> image;
  if (system::FileIdentity identity; system::IdentityOfPath(request.image, identity)) image = identity;
  // The whole image's digest for the record, read on a thread of its own while the run works.
  ImageSha256 imageDigest(request.image, request.imageDigest);

  // Touched only on the extracting thread, inside the progress callback.
  pal::ExtractionStage stage = pal::ExtractionStage::None;
  std::filesystem::path item;
  std::atomic<std::uint64_t> extractedItems{0}, extractionTotal{0};

  // Each file is added to the record as it is committed, so that a run killed on the way leaves
  // its files known to the next run.
  ManifestRecorder recorder(request.hashing, [&](const ManifestEntry& entry) { journal->Add(entry); });
  // Read by the display's own thread as well.
  std::atomic<ConversionPool*> pool{nullptr};
  std::atomic<PortListener*> listener{nullptr};
  ProgressDisplay display(StandardOutputIsTerminal(), [&] {
    ConversionPool* const conversions = pool.load();
    PortListener* const hearing = listener.load();
    return ProgressCounts{extractedItems.load() + (conversions ? conversions->Finished() : 0),
                          extractionTotal.load() + (hearing ? hearing->Levels() : 0), recorder.BytesWritten()};
  });
  display.ShowInTitle("Wexley1Port");

  {
    const std::lock_guard lock(showing);
    shown = &display;
  }
  const struct Unshow {
    std::mutex& showing;
    ProgressDisplay*& shown;
    ~Unshow() {
      const std::lock_guard lock(showing);
      shown = nullptr;
    }
  } unshow{showing, shown};
  // Salvage: a damaged item is named as it is met (on standard error) and passed over; everything
  // intact is written.
  const pal::ItemPolicy policy(pal::ItemPolicy::Mode::GoOn,
                               [&](const pal::DamagedItem& item) { display.Error(ShownText(pal::DamagedLine(item))); });

  // The summary line: "Summary: " and the counts, with "failed; " before them when the run failed.
  auto summary = [&](bool failed) {
    ConversionPool* const conversions = pool.load();
    PortListener* const hearing = listener.load();
    const std::vector<FailedLevel> failures = conversions ? conversions->Failures() : std::vector<FailedLevel>{};
    std::string line = Message("Summary: ", failed ? "failed; " : "", hearing ? hearing->Extracted() : 0,
                               " levels extracted, ", conversions ? conversions->Converted() : 0, " converted, ",
                               conversions ? conversions->FailedCount() : 0, " failed", Damaged(policy), "; ", recorder.FilesCommitted(),
                               " files, ", recorder.BytesCommitted(), " bytes written; ", Seconds(display.Elapsed()));
    for (std::size_t i = 0; i < failures.size(); ++i) line += (i == 0 ? "; failed: " : ", ") + failures[i].level;
    return line;
  };
  // What the end lines report, taken once the run's work has stopped.
  auto ended = [&](PortStop stop) {
    ConversionPool* const conversions = pool.load();
    PortListener* const hearing = listener.load();
    end.stop = stop;
    try {
      end.release = hearing ? hearing->Release() : std::string();
    } catch (const std::exception&) {
      // Out of memory: the end lines go without the release.
    }
    end.files = recorder.FilesCommitted();
    end.bytes = recorder.BytesCommitted();
    end.failedLevels = conversions ? conversions->FailedCount() : 0;
  };
  auto finish = [&](bool failed) {
    try {
      display.Finish(summary(failed));
    } catch (const std::exception&) {
      display.Finish(failed ? "Summary: failed" : "Summary: done");
    }
  };
  // Ends a failed run with its line; `suffix` (the stage and item) follows the failure's text.
  auto fail = [&](PortStop stop, const std::exception& error, std::string_view suffix) {
    WaitIfCancelling();  // what failed then is the cancel's doing
    if (ConversionPool* const conversions = pool.load()) conversions->Stop(true);
    ended(stop);
    if (journal) journal->Close();
    if (lock && recorder.FilesCommitted() == 0) {
      try {
        DropEmptyPortRecord(lock->Root(), record);
      } catch (const std::exception&) {
        // The run fails all the same; the record stays and verify says why.
      }
    }
    finish(true);
    return ReportShownFailure(error, suffix);
  };

  // Before anything is written, even the lock: the file is a disc image, its release and tables
  // can be read, and it holds every item they name.
  std::optional<ImageSurvey> survey;
  try {
    survey = SurveyImage(request.image, *pal::ReleaseChoiceFor(request.regionWord, true));
    if (survey->CutShort()) Fail(CutShortMessage(*survey));
  } catch (const std::exception& error) {
    ended(PortStop::Image);
    finish(true);
    return ReportShownFailure(error);
  }
  // Room on the drive, also before anything is written: too little for the extraction ends the
  // run here; less than the whole run is estimated to write is said, and the run goes on.
  if (const std::optional<RoomFree> room = RoomAt(request.output)) {
    const RoomVerdict verdict = JudgeRoom(RoomFor(*survey), *room, request.output);
    if (!verdict.refusal.empty()) {
      ended(PortStop::NoRoom);
      display.Finish(summary(true));
      return ReportFailure(verdict.refusal);
    }
    if (!verdict.warning.empty()) display.Error(verdict.warning);
  }

  // One run per folder, from before anything is written to the end; verify fails on the folder
  // until this run finishes in full. A folder that is not the port's is refused before anything
  // in it changes, leftover temporary files included.
  try {
    lock.emplace(request.output);
    record = BeginPortRecord(lock->Root());
    journal.emplace(lock->Root());
    lock->RemoveLeftovers();
  } catch (const std::exception& error) {
    ended(PortStop::NotStarted);
    finish(true);
    return ReportShownFailure(error);
  }

  std::optional<OutputTree> tree;
  std::optional<ConversionPool> conversions;
  std::optional<PortListener> hearing;
  try {
    recorder.Start();
    tree.emplace(lock->Root(), &recorder);
    conversions.emplace(request.jobs, *tree, display, request.fault);
    pool = &*conversions;
    hearing.emplace(*conversions);
    listener = &*hearing;
  } catch (const std::exception& error) {
    return fail(PortStop::NotStarted, error, {});
  }

  const pal::PalIsoExtractor extractor(
      [&](const pal::ExtractionProgress& progress) {
        stage = progress.stage;
        item = progress.path;
        extractedItems = progress.completed;
        extractionTotal = progress.total;
        if (stage != pal::ExtractionStage::None) display.Phase(std::string(PhaseOf(stage)));
      },
      listener.load(), policy);

  try {
    display.Phase("Opening the image");
    extractor.ExtractChosen(request.image, *tree, *pal::ReleaseChoiceFor(request.regionWord, true));
  } catch (const std::exception& error) {
    std::string suffix;
    try {
      if (stage != pal::ExtractionStage::None) suffix = Message(" (", pal::StageName(stage), ": ", ShownPath(item), ")");
    } catch (const std::exception&) {
      // Out of memory: the failure's line without the item.
    }
    // A failure the system gave a reason for is the drive's or the folder's; out of memory is the
    // computer's; any other is the image's: its data is not what a disc of a known release holds.
    PortStop stop = PortStop::Image;
    if (dynamic_cast<const SystemError*>(&error) != nullptr) stop = PortStop::Writing;
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) stop = PortStop::Memory;
    return fail(stop, error, suffix);
  }

  display.Phase("Converting levels");
  conversions->Stop(false);
  // SHA256SUMS is replaced only when every level converted: a failed run leaves a folder that
  // verify rejects.
  if (conversions->FailedCount() != 0) {
    WaitIfCancelling();
    ended(PortStop::Conversions);
    finish(true);
    return 1;
  }

  // A salvaged tree gets its SHA256SUMS too, listing what is there and naming what is not.
  std::vector<std::string> damaged;
  for (const pal::DamagedItem& item : policy.Damaged())
    damaged.push_back(pal::DamagedLine(item).substr(std::string_view("Damaged: ").size()));
  FinishedRecord finished;
  try {
    display.Phase("Writing SHA256SUMS");
    const std::vector<ManifestEntry> entries = recorder.Entries();
    if (const std::optional<std::string> failure = journal->Close()) Fail(*failure);
    finished = FinishPortRecord(lock->Root(), record, entries, image, [&](const std::string& line) { display.Error(line); },
                                damaged, imageDigest.Finish());
  } catch (const std::exception& error) {
    return fail(PortStop::Record, error, {});
  }
  // A kept file is not one this run wrote, so verify names it: the run does not call the folder
  // done while it holds one.
  if (finished.kept > 0)
    return fail(PortStop::Kept,
                std::runtime_error(Message(finished.kept, finished.kept == 1 ? " file" : " files",
                                           " that an earlier run wrote and this one did not ",
                                           finished.kept == 1 ? "was" : "were", " kept (see the Kept lines), so verify will name ",
                                           finished.kept == 1 ? "it" : "them", ": move or remove ",
                                           finished.kept == 1 ? "it" : "them", ", then run again")),
                {});
  ended(damaged.empty() ? PortStop::Finished : PortStop::Damaged);
  end.damagedItems = damaged.size();
  finish(!damaged.empty());
  return damaged.empty() ? 0 : 1;
}

}  // namespace

int RunPort(const PortRequest& request) {
  PortEnd end;
  end.folder = request.output;
  const int exitCode = RunPortJob(request, end);
  try {
    std::string lines;
    for (const std::string& line : PortEndLines(end)) lines += line + "\n";
    WriteOut(lines);
  } catch (const std::exception&) {
    // Out of memory: the run's lines above said how it ended.
  }
  return exitCode;
}

int RunCheck(const std::filesystem::path& image, unsigned jobs, TestFault fault) {
  // What the file is and what its tables name, before the image is read at length.
  const pal::ReleaseChoice choice = *pal::ReleaseChoiceFor({}, true);
  ImageSurvey survey;
  try {
    survey = SurveyImage(image, choice);
  } catch (const std::exception& error) {
    return ReportFailure(ShownText(WithReason(error)));
  }

  CheckFindings findings;
  findings.image = ShownText(PathToUtf8(image));
  findings.survey = &survey;
  std::atomic<std::uint64_t> itemsDone{0}, itemsTotal{0};
  std::atomic<ConversionPool*> pool{nullptr};
  ProgressDisplay display(StandardOutputIsTerminal(), [&] {
    ConversionPool* const conversions = pool.load();
    return ProgressCounts{itemsDone.load() + (conversions ? conversions->Finished() : 0), itemsTotal.load(), 0};
  }, false);

  // The whole image, read once from start to end, while the items are checked.
  std::optional<ImageDigests> digests;
  std::string digestFailure;
  {
    ImageDigester digester(image);
    const pal::ItemPolicy policy(pal::ItemPolicy::Mode::GoOn);
    if (!survey.CutShort()) {
      try {
        const OutputTree tree{DiscardOutput{}};
        ConversionPool conversions(jobs, tree, display, fault);
        pool = &conversions;
        PortListener listener(conversions);
        const pal::PalIsoExtractor extractor(
            [&](const pal::ExtractionProgress& progress) {
              itemsDone = progress.completed;
              itemsTotal = progress.total + listener.Levels();
              if (progress.stage != pal::ExtractionStage::None)
                display.Phase(Message("Checking: ", PhaseOf(progress.stage)));
            },
            &listener, policy);
        try {
          extractor.ExtractChosen(image, tree, choice);
        } catch (const std::exception& error) {
          findings.failure = ShownText(WithReason(error));
        }
        conversions.Stop(!findings.failure.empty());
        pool = nullptr;
        for (const FailedLevel& failed : conversions.Failures())
          findings.conversionFailures.push_back(failed.level + ": " + ShownText(failed.reason));
      } catch (const std::exception& error) {
        findings.failure = ShownText(WithReason(error));
      }
      findings.damaged = policy.Damaged();
      findings.items = policy.Items();
    } else {
      findings.items = survey.items;
    }
    display.Phase("Checking: reading the whole image");
    try {
      digests = digester.Finish();
    } catch (const std::exception& error) {
      digestFailure = ShownText(WithReason(error));
    }
  }
  if (!digests) {
    display.Finish("");
    return ReportFailure(digestFailure);
  }
  findings.digests = &*digests;
  const CheckReport report = ReportCheck(findings);
  std::string text;
  for (std::size_t i = 0; i < report.lines.size(); ++i) text += (i == 0 ? "" : "\n") + report.lines[i];
  display.Finish(text);
  return report.exitCode;
}

}  // namespace lumo::port
