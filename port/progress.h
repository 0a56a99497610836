#pragma once
// What a port run shows while it works. On a terminal: one status line redrawn in place (the
// phase, items done of the total, bytes written, rate, elapsed time and an estimate of the time
// left), kept narrower than the terminal so that it never wraps. Otherwise: plain lines without control characters, one per phase and one per finished
// level conversion. Failure lines and the summary line are the same either way. Safe to call
// from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/console.h"

namespace lumo::port {

// Columns a UTF-8 text takes: one per code point.
std::size_t TextColumns(std::string_view utf8);

struct ProgressCounts {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t bytes = 0;
};

class ProgressDisplay {
 public:
  using CountsSource = std::function<ProgressCounts()>;
  // Without `plainLines`, a display that is not on a terminal shows nothing but its failure
  // lines and the summary. The elapsed time counts from `start` (the start of the run, which may
  // have begun before its display).
  ProgressDisplay(bool terminal, CountsSource counts, bool plainLines = true,
                  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now());
  // A display that was neither finished nor abandoned clears its status line and puts the title
  // back, so that whatever is written next starts on a clean line.
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  // None of these throws: out of memory, a line is written from its pieces, and a redraw that
  // cannot be made is left out.
  void Phase(const std::string& name) noexcept;
  // A level conversion finished; its output path is shown as a line when not on a terminal.
  void Converted(std::string_view path) noexcept;
  // A line on standard error (a failed level), given whole or in pieces; the status line is
  // cleared first and redrawn after.
  void Error(std::string_view line) noexcept { Error({line}); }
  void Error(std::initializer_list<std::string_view> pieces) noexcept;
  // The same on standard output.
  void Line(std::string_view line) noexcept;
  // Stops redrawing, clears the status line and writes the summary line (none when empty).
  void Finish(std::string_view summary) noexcept;
  // Stops redrawing, clears the status line and writes `line` on standard error: the run is
  // being cancelled, and the process ends next.
  void Abandon(std::string_view line) noexcept;
  // Seconds since the start.
  double Elapsed() const;
  // On a terminal, the console window's title follows the phase and the percentage done, as
  // "<phase> <percent>% - <program>", until Finish puts the earlier title back.
  void ShowInTitle(std::string program);

  // The title for the given state (public for tests): the phase alone until the total is known.
  static std::string TitleText(const std::string& program, const std::string& phase, const ProgressCounts& counts);

  // The status line for the given state (public for tests).
  static std::string StatusLine(const std::string& phase, const ProgressCounts& counts, double elapsed);
  // The same, at most `columns` columns wide (0: no limit): the rate goes first, then the
  // estimate, then the phase is shortened, then the elapsed time and the bytes go; a line that
  // still does not fit is cut.
  static std::string FitStatusLine(const std::string& phase, const ProgressCounts& counts, double elapsed,
                                   std::size_t columns);

 private:
  // Stops redrawing, clears the status line and writes `line` through `write`.
  using LineWriter = void (*)(std::initializer_list<std::string_view>) noexcept;
  void Stop(std::string_view line, LineWriter write) noexcept;
  void Redraw();  // with mutex_ held
  void Clear();   // with mutex_ held
  void TryRedraw() noexcept;
  void TryClear() noexcept;
  void Ticker();

  const bool terminal_;
  const bool plainLines_;
  CountsSource counts_;
  const std::chrono::steady_clock::time_point start_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::string phase_;
  std::size_t shown_ = 0;  // characters of the status line now on screen
  std::string titleProgram_;  // empty: the title is left alone
  std::string title_;         // the title last set
  bool finished_ = false;
  std::thread ticker_;
};

}  // namespace lumo::port
