/*
 * Hands the run's shared progress state to an installed callback, or text lines to the printer
 * when there is none. Report and FinishItem call back at once, Throttled only once the interval
 * has passed.
 */
#include "unpacker/progress.h"

#include <chrono>

namespace lumo::pal {

std::int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

ProgressReporter::ProgressReporter(ProgressCallback callback, SteadyClock clock, ProgressLines lines)
    : callback_(std::move(callback)), clock_(std::move(clock)), lines_(std::move(lines)) {}

void ProgressReporter::CallBack() {
  // Taken before the callback runs, and on forced calls too, so each report restarts the interval
  // that Throttled measures.
  lastReport_ = clock_();
  callback_(state_);
}

void ProgressReporter::Report(const std::string& stage, const std::filesystem::path& path) {
  state_.stage = stage;
  state_.path = path;
  if (callback_) CallBack();
}

void ProgressReporter::FinishItem() {
  ++state_.completed;
  if (callback_) CallBack();
}

void ProgressReporter::Throttled() {
  if (callback_ && clock_() - lastReport_ >= kProgressIntervalNs) CallBack();
}

void ProgressReporter::Line(std::string_view text) const {
  if (Printing()) lines_(text);
}

}  // namespace lumo::pal
