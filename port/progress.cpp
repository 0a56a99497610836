/*
 * Draws one status line over itself and keeps other output from mixing with it. Calls from the run
 * and a ticker thread meet at one mutex, which guards the phase, the width now on screen, the last
 * title and the finished flag. A redraw asks the counts source for fresh numbers, fits them to the
 * terminal and overwrites the old line; other lines clear it first. Stopping sets the flag for
 * good, and a later redraw then does nothing.
 */
#include "port/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <vector>

#include "common/console.h"
#include "common/message.h"
#include "crash/crash.h"
#include "port/console_window.h"

namespace lumo::port {

// Bytes of the form 10xxxxxx continue a character and are not counted, so "é", two bytes long,
// adds one column.
std::size_t TextColumns(std::string_view utf8) {
  std::size_t columns = 0;
  for (const char c : utf8) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return columns;
}

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

// Rounds to whole seconds before splitting, so 59.6 shows as 1:00 and never as 0:60; 3725 shows as
// 1:02:05. Negative input counts as zero.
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

// The first `columns` columns of a UTF-8 text, never splitting a character.
std::string_view Head(std::string_view utf8, std::size_t columns) {
  std::size_t seen = 0;
  for (std::size_t at = 0; at < utf8.size(); ++at) {
    if ((static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80) continue;
    // The cut falls at the first byte of the character after the last one wanted, so the
    // continuation bytes of that last one stay with it: two columns of "aéb" give the three bytes
    // of "aé".
    if (seen++ == columns) return utf8.substr(0, at);
  }
  return utf8;
}

// A text cut to `columns`, ending in "..." when cut and there is room for it.
std::string Shorten(std::string_view utf8, std::size_t columns) {
  if (TextColumns(utf8) <= columns) return std::string(utf8);
  // With three columns or fewer the dots would take all the room, and the subtraction below could
  // wrap around zero.
  if (columns <= 3) return std::string(Head(utf8, columns));
  return std::string(Head(utf8, columns - 3)) + "...";
}

std::string Join(const std::vector<std::string>& fields) {
  std::string line;
  for (const std::string& field : fields) {
    // Empty fields leave no double gap, so a caller may pass a rate or an estimate that is not
    // known yet.
    if (field.empty()) continue;
    if (!line.empty()) line += "  ";
    line += field;
  }
  return line;
}

}  // namespace

ProgressDisplay::ProgressDisplay(bool terminal, CountsSource counts, bool plainLines,
                                 std::chrono::steady_clock::time_point start)
    : terminal_(terminal), plainLines_(plainLines), counts_(std::move(counts)), start_(start) {
  if (!terminal_) return;
  try {
    // Started in the body, once the members it reads are initialised.
    ticker_ = std::thread([this] { Ticker(); });
  } catch (const std::system_error&) {
    // No thread to spare: the line is redrawn only when something happens.
  }
}

ProgressDisplay::~ProgressDisplay() {
  // After Finish this clears and writes nothing more. The join must still follow, because
  // destroying a joinable std::thread ends the program.
  Stop({}, WriteOutLine);
  if (ticker_.joinable()) ticker_.join();
}

double ProgressDisplay::Elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

namespace {

// The status line's fields, left to right.
struct StatusFields {
  std::string phase, items, bytes, rate, elapsed, left;
};

StatusFields Fields(const std::string& phase, const ProgressCounts& counts, double elapsed) {
  StatusFields fields;
  fields.phase = phase;
  fields.items = Message(counts.done, "/", counts.total, " items");
  fields.bytes = Mebibytes(static_cast<double>(counts.bytes));
  if (elapsed > 0) fields.rate = Mebibytes(static_cast<double>(counts.bytes) / elapsed) + "/s";
  fields.elapsed = Duration(elapsed) + " elapsed";
  // Assumes the rest goes at the pace so far: 3 of 12 items in 60 seconds gives 60 * 9 / 3 = 180,
  // "about 3:00 left". The test rules out a division by zero and an unsigned difference that wraps
  // when done exceeds total.
  if (counts.done > 0 && counts.total >= counts.done) {
    const double left = elapsed * static_cast<double>(counts.total - counts.done) / static_cast<double>(counts.done);
    fields.left = "about " + Duration(left) + " left";
  }
  return fields;
}

// A phase shortened below this many columns says too little; the numbers go first.
constexpr std::size_t kShortestPhase = 8;

}  // namespace

std::string ProgressDisplay::StatusLine(const std::string& phase, const ProgressCounts& counts, double elapsed) {
  return FitStatusLine(phase, counts, elapsed, 0);
}

std::string ProgressDisplay::FitStatusLine(const std::string& phase, const ProgressCounts& counts, double elapsed,
                                           std::size_t columns) {
  const StatusFields f = Fields(phase, counts, elapsed);
  const std::string full = Join({f.phase, f.items, f.bytes, f.rate, f.elapsed, f.left});
  if (columns == 0 || TextColumns(full) <= columns) return full;
  for (const std::string& line : {Join({f.phase, f.items, f.bytes, f.elapsed, f.left}),
                                  Join({f.phase, f.items, f.bytes, f.elapsed})}) {
    if (TextColumns(line) <= columns) return line;
  }
  // The phase shortened to what the numbers leave, with fewer numbers as the room shrinks.
  for (const std::string& numbers : {Join({f.items, f.bytes, f.elapsed}), Join({f.items, f.bytes}), f.items}) {
    // The 2 is the gap before the numbers. Numbers 33 columns wide need 35 + 8 = 43 columns to be
    // chosen; at 50, the phase gets 15.
    const std::size_t used = TextColumns(numbers) + 2;
    if (used + kShortestPhase <= columns) return Shorten(f.phase, columns - used) + "  " + numbers;
  }
  return Shorten(Join({f.phase, f.items}), columns);
}

std::string ProgressDisplay::TitleText(const std::string& program, const std::string& phase,
                                       const ProgressCounts& counts) {
  std::string title = phase;
  if (counts.total > 0) {
    // Clamped so that the title never passes 100%. The division rounds down, so 199 of 200 shows
    // 99% and 100% means all are done.
    const std::uint64_t done = std::min(counts.done, counts.total);
    title += Message(title.empty() ? "" : " ", done * 100 / counts.total, "%");
  }
  return title.empty() ? program : title + " - " + program;
}

void ProgressDisplay::ShowInTitle(std::string program) {
  const std::lock_guard lock(mutex_);
  if (terminal_) titleProgram_ = std::move(program);
}

void ProgressDisplay::Redraw() {
  if (!terminal_ || finished_ || crash::reporting()) return;
  // Called with mutex_ held, so the source must not call a method of this display that locks: the
  // mutex is not recursive.
  const ProgressCounts counts = counts_();
  if (!titleProgram_.empty()) {
    std::string title = TitleText(titleProgram_, phase_, counts);
    // The window is touched only when the text changes, not at every tick. A title_ that is not
    // empty also tells Stop that there is a title to put back.
    if (title != title_) SetWindowTitle(title);
    title_ = std::move(title);
  }
  // One column short of the width: a character in the last column makes some consoles move to
  // the next line at once, and the carriage return would then redraw below.
  const std::size_t terminal = TerminalColumns();
  const std::size_t limit = terminal > 1 ? terminal - 1 : 0;
  std::string line = FitStatusLine(phase_, counts, Elapsed(), limit);
  const std::size_t length = TextColumns(line);
  // Spaces cover what is left of a longer line drawn before (as far as the width allows).
  const std::size_t cover = limit == 0 ? shown_ : std::min(shown_, limit);
  if (length < cover) line.append(cover - length, ' ');
  line.insert(line.begin(), '\r');
  WriteOut(line);
  // Set after the write and without the padding, so an exception while the line is built leaves
  // the width of what is really on screen.
  shown_ = length;
}

void ProgressDisplay::Clear() {
  if (!terminal_ || shown_ == 0) return;
  const std::size_t terminal = TerminalColumns();
  const std::size_t spaces = terminal > 1 ? std::min(shown_, terminal - 1) : shown_;
  // Two extra places hold the carriage returns: the first goes back to wipe the line, the last
  // leaves the cursor at its start for the next output.
  std::string blank(spaces + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  WriteOut(blank);
  shown_ = 0;
}

void ProgressDisplay::TryRedraw() noexcept {
  try {
    Redraw();
  } catch (const std::exception&) {
    // Out of memory: this redraw is left out, the next one may succeed.
  }
}

void ProgressDisplay::TryClear() noexcept {
  try {
    Clear();
  } catch (const std::exception&) {
  }
}

void ProgressDisplay::Ticker() {
  std::unique_lock lock(mutex_);
  while (!finished_) {
    TryRedraw();
    // The wait releases mutex_, which lets the other methods in between redraws. Stop sets
    // finished_ under the same mutex, so its wake-up cannot slip in between the loop's test and
    // the wait.
    wake_.wait_for(lock, kRedrawInterval);
  }
}

void ProgressDisplay::Phase(const std::string& name) noexcept {
  const std::lock_guard lock(mutex_);
  if (name == phase_) return;
  try {
    phase_ = name;
  } catch (const std::exception&) {
    // Without memory for the new name, no phase is shown rather than the previous one, which would
    // be wrong by now.
    phase_.clear();
  }
  if (terminal_) {
    TryRedraw();
  } else if (plainLines_) {
    WriteOutLine({"Phase: ", name});
  }
}

void ProgressDisplay::Converted(std::string_view path) noexcept {
  if (terminal_ || !plainLines_) return;  // the status line counts it
  const std::lock_guard lock(mutex_);
  WriteOutLine({"Converted: ", path});
}

// One lock spans all three steps, so the ticker cannot draw between the clearing and the line. Off
// a terminal, or once finished, the redraw does nothing.
void ProgressDisplay::Error(std::initializer_list<std::string_view> pieces) noexcept {
  const std::lock_guard lock(mutex_);
  TryClear();
  WriteErrLine(pieces);
  TryRedraw();
}

void ProgressDisplay::Line(std::string_view line) noexcept {
  const std::lock_guard lock(mutex_);
  TryClear();
  WriteOutLine({line});
  TryRedraw();
}

void ProgressDisplay::Stop(std::string_view line, LineWriter write) noexcept {
  {
    const std::lock_guard lock(mutex_);
    // Clearing and restoring the title happen once, however often Stop is called; the closing line
    // is outside this test and is written each time one is given.
    if (!finished_) {
      TryClear();
      finished_ = true;
      if (!title_.empty()) RestoreWindowTitle();
    }
    if (!line.empty()) write({line});
  }
  wake_.notify_all();
}

void ProgressDisplay::Finish(std::string_view summary) noexcept {
  Stop(summary, WriteOutLine);
  // Joined after Stop has released mutex_: the ticker needs it to see finished_ and leave its
  // loop. Not joinable when no thread was started.
  if (ticker_.joinable()) ticker_.join();
}

// The ticker is not waited for: the process ends next.
void ProgressDisplay::Abandon(std::string_view line) noexcept { Stop(line, WriteErrLine); }

}  // namespace lumo::port
