#include "port/port_job.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "common/console.h"
#include "common/file_system.h"
#include "common/folder_lock.h"
#include "common/message.h"
#include "common/output_tree.h"
#include "common/program_entry.h"
#include "common/system_error.h"
#include "common/temporary_files.h"
#include "common/text.h"
#include "port/check_report.h"
#include "port/conversions.h"
#include "port/image_digests.h"
#include "port/image_survey.h"
#include "port/manifest_recorder.h"
#include "port/port_record.h"
#include "port/processors.h"
#include "port/progress.h"
#include "port/room.h"
#include "port/run_end.h"
#include "port/shown_text.h"
#include "unpacker/extractor.h"

namespace lumo::port {

namespace {

using Clock = std::chrono::steady_clock;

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

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// What the summary line counts; all zero for a run that ended before it wrote anything.
struct SummaryCounts {
  std::uint64_t extracted = 0, converted = 0, failed = 0, damaged = 0, files = 0, bytes = 0;
  std::vector<FailedLevel> failures;
};

// The summary line: "Summary: " and the counts, with "failed; " before them when the run failed,
// and the failed levels last.
std::string SummaryLine(bool failed, const SummaryCounts& counts, double seconds) {
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.1f s", seconds);
  std::string line = Message("Summary: ", failed ? "failed; " : "", counts.extracted, " levels extracted, ",
                             counts.converted, " converted, ", counts.failed, " failed",
                             counts.damaged == 0 ? std::string() : Message(", ", counts.damaged, " damaged"), "; ",
                             counts.files, " files, ", counts.bytes, " bytes written; ", elapsed);
  for (std::size_t i = 0; i < counts.failures.size(); ++i) line += (i == 0 ? "; failed: " : ", ") + counts.failures[i].level;
  return line;
}

// The summary line of a run that fails before it has written anything; never throws.
void FinishEarly(Clock::time_point start) noexcept {
  try {
    WriteOutLine({SummaryLine(true, {}, SecondsSince(start))});
  } catch (const std::exception&) {
    WriteOutLine({"Summary: failed"});
  }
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

// What the process says when Ctrl+C, a closed console, SIGINT, SIGTERM or SIGHUP cancels the run:
// said once the temporary files are gone, and the process ends next as the signal ends a program
// (never with 0). The cancel may come at any moment, from another thread, so the display it
// goes through (which clears its status line first) is shown here only while it exists.
class CancelLine {
 public:
  explicit CancelLine(std::string line)
      : line_(std::move(line)), notice_([this] {
          const std::lock_guard lock(mutex_);
          if (display_ != nullptr) display_->Abandon(line_);
          else WriteErrLine({line_});
        }) {}

  // The display the line goes through for this object's life.
  class Showing {
   public:
    Showing(CancelLine& cancel, ProgressDisplay& display) : cancel_(cancel) { cancel_.Show(&display); }
    ~Showing() { cancel_.Show(nullptr); }
    Showing(const Showing&) = delete;
    Showing& operator=(const Showing&) = delete;

   private:
    CancelLine& cancel_;
  };

 private:
  void Show(ProgressDisplay* display) {
    const std::lock_guard lock(mutex_);
    display_ = display;
  }

  std::mutex mutex_;
  ProgressDisplay* display_ = nullptr;
  const std::string line_;
  const CancelNotice notice_;
};

// The output folder, held for one run: created when missing, locked, its record begun (which
// refuses a folder this program did not make before anything in it changes) and the temporary
// files of killed runs swept away. Everything the run does in the folder goes through the folder
// the lock opened, never through its path again.
class PortFolder {
 public:
  explicit PortFolder(const std::filesystem::path& output)
      : lock_(output), record_(BeginPortRecord(lock_.Root())), journal_(lock_.Root()) {
    try {
      lock_.RemoveLeftovers();
    } catch (...) {
      DropIfEmpty();
      throw;
    }
  }
  ~PortFolder() { DropIfEmpty(); }
  PortFolder(const PortFolder&) = delete;
  PortFolder& operator=(const PortFolder&) = delete;

  const system::Folder& Root() const { return lock_.Root(); }
  RecordJournal& Journal() { return journal_; }

  // Removes what earlier runs wrote and this run did not, then writes the record and SHA256SUMS
  // of `written` (port_record.h).
  FinishedRecord Finish(const std::vector<ManifestEntry>& written, const std::optional<system::FileIdentity>& image,
                        const std::function<void(const std::string& line)>& note, const std::vector<std::string>& damaged,
                        const RunStamp& stamp) {
    const FinishedRecord finished = FinishPortRecord(lock_.Root(), record_, written, image, note, damaged, stamp);
    finished_ = true;
    return finished;
  }

 private:
  // A run that ends having added no file to the record leaves the folder as it found it: the
  // record goes again when there was none before, while the lock is still held.
  void DropIfEmpty() noexcept {
    journal_.Close();
    if (finished_ || journal_.Added() != 0) return;
    try {
      DropEmptyPortRecord(lock_.Root(), record_);
    } catch (const std::exception&) {
      // The run fails all the same; the record stays and verify says why.
    }
  }

  FolderLock lock_;
  PortRecord record_;
  RecordJournal journal_;
  bool finished_ = false;
};

std::optional<system::FileIdentity> IdentityOfImage(const std::filesystem::path& image) {
  system::FileIdentity identity;
  if (system::IdentityOfPath(image, identity)) return identity;
  return std::nullopt;
}

// One port run from the moment its output folder is taken. Its parts are members, each made
// after the parts it needs: the folder (lock, record, journal); the recorder, which adds each
// file to the journal as it is committed; the tree, which writes through the folder and is heard
// by the recorder; the counts; the display, which reads the counts and the recorder's bytes;
// the conversion pool, which writes through the tree and shows its lines on the display; and
// the listener, which hands the extracted levels to the pool. A part that cannot be made (the
// folder refused, a thread that does not start) unmakes those before it, so the constructor's
// failure leaves the folder as the run found it.
class PortRun {
 public:
  PortRun(const PortRequest& request, Clock::time_point start, CancelLine& cancel)
      : request_(request),
        image_(IdentityOfImage(request.image)),
        imageDigest_(request.image, request.imageDigest),
        folder_(request.output),
        recorder_(request.hashing, [this](const ManifestEntry& entry) { folder_.Journal().Add(entry); }),
        tree_(RecordedTree(folder_.Root(), recorder_)),
        display_(StandardOutputIsTerminal(), [this] { return counts_.Progress(recorder_.BytesWritten()); }, true, start),
        showing_(cancel, display_),
        policy_(pal::ItemPolicy::Mode::GoOn,
                [this](const pal::DamagedItem& item) { display_.Error(ShownText(pal::DamagedLine(item))); }),
        pool_(request.jobs, tree_, display_, counts_, request.fault),
        listener_(pool_, counts_) {
    display_.ShowInTitle("Wexley1Port");
  }

  // Extracts, converts, then writes the record and SHA256SUMS; `end` hears where the run stopped
  // and what it wrote. Returns the exit code.
  int Run(PortEnd& end);

 private:
  // The tree the run writes through, heard by the recorder, which hashes the files of the
  // extracting thread (this one) on a thread of its own from then on.
  static OutputTree RecordedTree(const system::Folder& root, ManifestRecorder& recorder) {
    recorder.Start();
    return OutputTree(root, &recorder);
  }

  std::string Summary(bool failed) const {
    return SummaryLine(failed,
                       {counts_.extracted.load(), counts_.converted.load(), counts_.failed.load(), policy_.Damaged().size(),
                        recorder_.FilesCommitted(), recorder_.BytesCommitted(), pool_.Failures()},
                       display_.Elapsed());
  }

  // What the end lines report, taken once the run's work has stopped.
  void Ended(PortStop stop, PortEnd& end) const noexcept {
    end.stop = stop;
    try {
      end.release = listener_.Release();
    } catch (const std::exception&) {
      // Out of memory: the end lines go without the release.
    }
    end.files = recorder_.FilesCommitted();
    end.bytes = recorder_.BytesCommitted();
    end.failedLevels = counts_.failed.load();
  }

  void Finish(bool failed) noexcept {
    try {
      display_.Finish(Summary(failed));
    } catch (const std::exception&) {
      display_.Finish(failed ? "Summary: failed" : "Summary: done");
    }
  }

  // Ends a failed run with its line; `suffix` (the stage and item) follows the failure's text.
  int EndFailed(PortStop stop, const std::exception& error, std::string_view suffix, PortEnd& end) noexcept {
    WaitIfCancelling();  // what failed then is the cancel's doing
    pool_.Stop(true);
    Ended(stop, end);
    Finish(true);
    return ReportShownFailure(error, suffix);
  }

  const PortRequest& request_;
  // The image is never removed as a file an earlier run wrote, whatever name it has in the folder.
  const std::optional<system::FileIdentity> image_;
  // The whole image's digest for the record, read on a thread of its own while the run works.
  ImageSha256 imageDigest_;
  PortFolder folder_;
  ManifestRecorder recorder_;
  OutputTree tree_;
  RunCounts counts_;
  ProgressDisplay display_;
  CancelLine::Showing showing_;
  // Salvage: a damaged item is named as it is met (on standard error) and passed over; everything
  // intact is written.
  const pal::ItemPolicy policy_;
  ConversionPool pool_;
  PortListener listener_;
};

int PortRun::Run(PortEnd& end) {
  // Touched only on the extracting thread, inside the progress callback.
  pal::ExtractionStage stage = pal::ExtractionStage::None;
  std::filesystem::path item;
  const pal::PalIsoExtractor extractor(
      [&](const pal::ExtractionProgress& progress) {
        stage = progress.stage;
        item = progress.path;
        counts_.items = progress.completed;
        counts_.itemsTotal = progress.total;
        if (stage != pal::ExtractionStage::None) display_.Phase(std::string(PhaseOf(stage)));
      },
      &listener_, policy_);

  try {
    display_.Phase("Opening the image");
    extractor.ExtractChosen(request_.image, tree_, *pal::ReleaseChoiceFor(request_.regionWord, true));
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
    return EndFailed(stop, error, suffix, end);
  }

  display_.Phase("Converting levels");
  pool_.Stop(false);
  // SHA256SUMS is replaced only when every level converted: a failed run leaves a folder that
  // verify rejects.
  if (counts_.failed.load() != 0) {
    WaitIfCancelling();
    Ended(PortStop::Conversions, end);
    Finish(true);
    return 1;
  }

  // A salvaged tree gets its SHA256SUMS too, listing what is there and naming what is not.
  std::vector<std::string> damaged;
  FinishedRecord finished;
  try {
    for (const pal::DamagedItem& damagedItem : policy_.Damaged())
      damaged.push_back(pal::DamagedLine(damagedItem).substr(std::string_view("Damaged: ").size()));
    display_.Phase("Writing SHA256SUMS");
    const std::vector<ManifestEntry> entries = recorder_.Entries();
    if (const std::optional<std::string> failure = folder_.Journal().Close()) Fail(*failure);
    finished = folder_.Finish(entries, image_, [this](const std::string& line) { display_.Error(line); }, damaged,
                              RunStamp{imageDigest_.Finish(), listener_.Release()});
  } catch (const std::exception& error) {
    return EndFailed(PortStop::Record, error, {}, end);
  }
  // A kept file is not one this run wrote, so verify names it: the run does not call the folder
  // done while it holds one.
  if (finished.kept > 0) {
    const bool one = finished.kept == 1;
    return EndFailed(PortStop::Kept,
                     std::runtime_error(Message(finished.kept, one ? " file" : " files",
                                                " that an earlier run wrote and this one did not ",
                                                one ? "was" : "were",
                                                " kept (see the Kept lines), so verify will name ", one ? "it" : "them",
                                                ": move or remove ", one ? "it" : "them", ", then run again")),
                     {}, end);
  }
  Ended(damaged.empty() ? PortStop::Finished : PortStop::Damaged, end);
  end.damagedItems = damaged.size();
  Finish(!damaged.empty());
  return damaged.empty() ? 0 : 1;
}

// The job itself; `end` hears where it stopped and what it wrote.
int RunPortJob(const PortRequest& request, PortEnd& end) {
  const Clock::time_point start = Clock::now();
  CancelLine cancel(Message("Cancelled: ", ShownPath(FullPath(request.output)), " is unfinished; run again to finish it"));

  // Before anything is written, even the lock: the file is a disc image, its release and tables
  // can be read, and it holds every item they name.
  std::optional<ImageSurvey> survey;
  try {
    survey = SurveyImage(request.image, *pal::ReleaseChoiceFor(request.regionWord, true));
    if (survey->CutShort()) Fail(CutShortMessage(*survey));
  } catch (const std::exception& error) {
    end.stop = PortStop::Image;
    FinishEarly(start);
    return ReportShownFailure(error);
  }
  // Room on the drive, also before anything is written: too little for the extraction ends the
  // run here; less than the whole run is estimated to write is said, and the run goes on.
  if (const std::optional<RoomFree> room = RoomAt(request.output)) {
    const RoomVerdict verdict = JudgeRoom(RoomFor(*survey), *room, request.output);
    if (!verdict.refusal.empty()) {
      end.stop = PortStop::NoRoom;
      FinishEarly(start);
      return ReportFailure(verdict.refusal);
    }
    if (!verdict.warning.empty()) WriteErrLine({verdict.warning});
  }

  // One run per folder, from before anything is written to the end; verify fails on the folder
  // until this run finishes in full. A folder that is not the port's is refused before anything
  // in it changes, leftover temporary files included.
  std::optional<PortRun> run;
  try {
    run.emplace(request, start, cancel);
  } catch (const std::exception& error) {
    WaitIfCancelling();
    end.stop = PortStop::NotStarted;
    FinishEarly(start);
    return ReportShownFailure(error);
  }
  return run->Run(end);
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
  RunCounts counts;
  ProgressDisplay display(StandardOutputIsTerminal(), [&] { return counts.Progress(0); }, false);

  // The whole image, read once from start to end, while the items are checked.
  std::optional<ImageDigests> digests;
  std::string digestFailure;
  {
    ImageDigester digester(image);
    const pal::ItemPolicy policy(pal::ItemPolicy::Mode::GoOn);
    if (!survey.CutShort()) {
      try {
        const OutputTree tree{DiscardOutput{}};
        ConversionPool conversions(jobs, tree, display, counts, fault);
        PortListener listener(conversions, counts);
        const pal::PalIsoExtractor extractor(
            [&](const pal::ExtractionProgress& progress) {
              counts.items = progress.completed;
              counts.itemsTotal = progress.total;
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
