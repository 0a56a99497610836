#include "port/progress.h"

#include <cmath>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "common/console.h"
#include "common/message.h"

namespace lumo::port {

bool StandardOutputIsTerminal() {
#ifdef _WIN32
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
#else
  return isatty(STDOUT_FILENO) != 0;
#endif
}

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

std::string Duration(double seconds) {
  const auto whole = static_cast<std::uint64_t>(std::llround(std::max(seconds, 0.0)));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(whole / 3600),
                  static_cast<unsigned long long>(whole / 60 % 60), static_cast<unsigned long long>(whole % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(whole / 60),
                  static_cast<unsigned long long>(whole % 60));
  }
  return text;
}

std::string Mebibytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", bytes / 1048576.0);
  return text;
}

}  // namespace

ProgressDisplay::ProgressDisplay(bool terminal, CountsSource counts) : terminal_(terminal), counts_(std::move(counts)) {
  if (terminal_) ticker_ = std::thread([this] { Ticker(); });
}

ProgressDisplay::~ProgressDisplay() {
  {
    const std::lock_guard lock(mutex_);
    finished_ = true;
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

double ProgressDisplay::Elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::string ProgressDisplay::StatusLine(const std::string& phase, const ProgressCounts& counts, double elapsed) {
  std::string line = Message(phase, "  ", counts.done, "/", counts.total, " items  ",
                             Mebibytes(static_cast<double>(counts.bytes)));
  if (elapsed > 0) line += "  " + Mebibytes(static_cast<double>(counts.bytes) / elapsed) + "/s";
  line += "  " + Duration(elapsed) + " elapsed";
  if (counts.done > 0 && counts.total >= counts.done) {
    const double left = elapsed * static_cast<double>(counts.total - counts.done) / static_cast<double>(counts.done);
    line += "  about " + Duration(left) + " left";
  }
  return line;
}

void ProgressDisplay::Redraw() {
  if (!terminal_ || finished_) return;
  std::string line = StatusLine(phase_, counts_(), Elapsed());
  const std::size_t length = line.size();
  // Spaces cover what is left of a longer line drawn before.
  if (length < shown_) line.append(shown_ - length, ' ');
  line.insert(line.begin(), '\r');
  WriteOut(line);
  shown_ = length;
}

void ProgressDisplay::Clear() {
  if (!terminal_ || shown_ == 0) return;
  std::string blank(shown_ + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  WriteOut(blank);
  shown_ = 0;
}

void ProgressDisplay::Ticker() {
  std::unique_lock lock(mutex_);
  while (!finished_) {
    Redraw();
    wake_.wait_for(lock, kRedrawInterval);
  }
}

void ProgressDisplay::Phase(const std::string& name) {
  const std::lock_guard lock(mutex_);
  if (name == phase_) return;
  phase_ = name;
  if (terminal_) {
    Redraw();
  } else {
    WriteOut(Message("Phase: ", name, "\n"));
  }
}

void ProgressDisplay::Converted(std::string_view path) {
  if (terminal_) return;  // the status line counts it
  const std::lock_guard lock(mutex_);
  WriteOut(Message("Converted: ", path, "\n"));
}

void ProgressDisplay::Error(std::string_view line) {
  const std::lock_guard lock(mutex_);
  Clear();
  WriteErr(Message(line, "\n"));
  Redraw();
}

void ProgressDisplay::Finish(std::string_view summary) {
  {
    const std::lock_guard lock(mutex_);
    Clear();
    finished_ = true;
    WriteOut(Message(summary, "\n"));
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

}  // namespace lumo::port
