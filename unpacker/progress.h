#pragma once
// The progress of an extraction run. A host program (a window, the whole-job program) installs a
// callback and receives the stage, the path of the item and the item counts; without a callback
// the run prints its own progress lines instead. Every step receives this one object, so the
// choice between the two is made here and nowhere else.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace lumo::pal {

// What the progress callback receives.
struct ExtractionProgress {
  std::string stage;
  std::filesystem::path path;
  std::uint64_t completed = 0;
  std::uint64_t total = 0;
};

using ProgressCallback = std::function<void(const ExtractionProgress&)>;
// Where a run's progress lines go while no callback is installed; the unpacker's entry gives
// standard output. Without it the lines go nowhere.
using ProgressLines = std::function<void(std::string_view text)>;
// Steady-clock time in nanoseconds; replaceable so the report throttle can be tested.
using SteadyClock = std::function<std::int64_t()>;

inline constexpr std::int64_t kProgressIntervalNs = 50'000'000;

std::int64_t SteadyNowNs();

class ProgressReporter {
 public:
  explicit ProgressReporter(ProgressCallback callback = {}, SteadyClock clock = SteadyNowNs, ProgressLines lines = {});

  // The plan sets the total before its first item.
  void SetTotal(std::uint64_t total) { state_.total = total; }
  // Sets stage and path and calls the callback at once.
  void Report(const std::string& stage, const std::filesystem::path& path);
  // Counts a finished item and calls the callback at once.
  void FinishItem();
  // Calls the callback when one is installed and 50 ms have passed since the last call; long
  // transfers, decompression and scans make it as they go.
  void Throttled();

  // Whether the run prints its own progress lines: no callback is installed, and the lines have
  // somewhere to go.
  bool Printing() const { return !callback_ && lines_; }
  // Hands a progress line to the line printer when the run prints its own.
  void Line(std::string_view text) const;

  const ExtractionProgress& State() const { return state_; }

 private:
  void CallBack();

  ProgressCallback callback_;
  SteadyClock clock_;
  ProgressLines lines_;
  ExtractionProgress state_;
  std::int64_t lastReport_ = 0;
};

}  // namespace lumo::pal
