/*
 * Turns the outcome of a run into the closing lines shown to the user. PortEndLines puts together
 * the folder, release and amount written, then picks a verdict by where the run stopped and wraps
 * it to the console width. Nothing is printed here and no state is kept: the caller gets the lines
 * and writes them. SizeText and FullPath also serve other messages that name sizes or folders.
 */
#include "port/run_end.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "common/message.h"
#include "port/progress.h"
#include "port/shown_text.h"

namespace lumo::port {

std::string SizeText(std::uint64_t bytes) {
  constexpr double kKilo = 1024.0, kMega = kKilo * 1024.0, kGiga = kMega * 1024.0;
  const double value = static_cast<double>(bytes);
  char text[32];
  // The unit is chosen before rounding, so one byte short of a megabyte still shows as 1024 KB.
  if (value >= kGiga) {
    std::snprintf(text, sizeof text, "%.2f GB", value / kGiga);
  } else if (value >= kMega) {
    std::snprintf(text, sizeof text, "%.1f MB", value / kMega);
  } else {
    // A file of a few bytes still takes room: anything above nothing shows as at least 1 KB.
    const std::uint64_t kilobytes = (bytes + 1023) / 1024;
    std::snprintf(text, sizeof text, "%llu KB", static_cast<unsigned long long>(kilobytes));
  }
  return text;
}

// Works on the path's text alone after making it absolute: "." and ".." are folded without
// following links, and the folder need not exist. If the system cannot make it absolute, the path
// comes back as given, so a message can still name it.
std::filesystem::path FullPath(const std::filesystem::path& folder) {
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(folder, error);
  return error ? folder : full.lexically_normal();
}

namespace {

// The switch has no default, so compilers that check enumerations can point out a new PortStop
// without a text. The empty return after it serves only a value outside the enumeration, and wraps
// to no lines at all.
std::string Verdict(const PortEnd& end) {
  switch (end.stop) {
    case PortStop::Finished:
      return "Done.";
    case PortStop::NotStarted:
      return "Not done: the run could not start (the \"Failed:\" line says why). If another run is using the "
             "folder, wait for it to end; otherwise mend what the line names and run again.";
    case PortStop::Image:
      return "Not done: the image could not be read as a disc of the European, Japanese or Korean release (the "
             "\"Failed:\" line says why). Check that it is a complete copy of the disc and run again.";
    case PortStop::NoRoom:
      return "Not done: the drive has too little free space for the extraction (the \"Failed:\" line says how "
             "much it needs and how much is free). Free that much or choose a folder on another drive, and run "
             "again.";
    case PortStop::Writing:
      return "Not done: a file could not be read or written (the \"Failed:\" line gives the system's reason). "
             "Mend that (free space on the drive, permission to write the folder) and run again.";
    case PortStop::Memory:
      return "Not done: the computer ran out of memory (the \"Failed:\" line says where). Close other "
             "programs, or run with fewer --jobs, and run again.";
    case PortStop::Conversions:
      // The count picks singular or plural: 1 gives "1 level", 0 or 2 gives "levels".
      return Message("Not done: ", end.failedLevels, end.failedLevels == 1 ? " level" : " levels",
                     " could not be converted (the \"Conversion failed:\" lines name them); everything else is "
                     "written, but no SHA256SUMS. Run again; if the same levels fail, please report those lines.");
    case PortStop::Damaged:
      return Message("Not done: ", end.damagedItems, end.damagedItems == 1 ? " item" : " items",
                     " of the disc are damaged (the \"Damaged:\" lines name them); everything intact is written "
                     "and SHA256SUMS names the damaged items, so verify fails on the folder. Make a new copy of the "
                     "disc (clean it first) and run again.");
    case PortStop::Record:
      return "Not done: every level converted, but SHA256SUMS could not be written (the \"Failed:\" line says "
             "why). Mend that and run again.";
    case PortStop::Kept:
      return "Not done: every level converted and SHA256SUMS is written, but files an earlier run wrote were kept "
             "because they changed since (the \"Kept:\" lines name them), and verify names them too. Move or remove "
             "them and run again.";
  }
  return {};
}

}  // namespace

std::vector<std::string> WrapWords(std::string_view text, std::size_t columns) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    // Without another space the word runs to the end of the text, and the step past it ends the
    // loop.
    const std::size_t space = std::min(text.find(' ', at), text.size());
    const std::string_view word = text.substr(at, space - at);
    at = space + 1;
    // Two spaces in a row give an empty word; skipping it turns any run of spaces into one.
    if (word.empty()) continue;
    // The 1 is the joining space. At 10 columns "aaaa bbbb cc" puts 4 + 1 + 4 = 9 on the first
    // line, and "cc" would make 12, so it starts the next. An empty line takes its word whatever
    // the length, so an overlong word is neither split nor preceded by a blank line.
    if (!line.empty() && TextColumns(line) + 1 + TextColumns(word) > columns) {
      lines.push_back(std::move(line));
      // A moved-from string holds an unspecified value, so it is emptied before the next word is
      // added.
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  // The last line has no following word to push it out. Empty or all-space text leaves nothing
  // here and gives no lines.
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::vector<std::string> PortEndLines(const PortEnd& end) {
  std::vector<std::string> lines;
  lines.push_back(Message("Output folder: ", ShownPath(FullPath(end.folder))));
  lines.push_back(Message("Release: ", end.release.empty() ? "not identified" : end.release));
  lines.push_back(Message("Written: ", end.files, end.files == 1 ? " file, " : " files, ", SizeText(end.bytes)));
  // Only the verdict is wrapped; the three lines above keep their full length, so a long folder
  // path stays in one piece.
  for (std::string& line : WrapWords(Verdict(end), kEndLineColumns)) lines.push_back(std::move(line));
  return lines;
}

}  // namespace lumo::port
