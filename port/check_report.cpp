/*
 * Turns the findings of a check into report lines and an exit code; it reads no image and prints
 * nothing. Identity and digests come first, then damage and zero runs, and the verdict is pushed
 * last in every branch. The survey and digests pointers must be set, as both are dereferenced at
 * once.
 */
#include "port/check_report.h"

#include <set>
#include <utility>

#include "common/message.h"

namespace lumo::port {

namespace {

std::string SectorsText(const ZeroRun& run) {
  // Both ends belong to the run, hence the 1: sectors 16 to 19 make 4.
  const std::uint64_t count = run.last - run.first + 1;
  if (count == 1) return Message("sector ", run.first, " holds");
  return Message("sectors ", run.first, "-", run.last, " (", count, " sectors) hold");
}

}  // namespace

CheckReport ReportCheck(const CheckFindings& findings) {
  CheckReport report;
  std::vector<std::string>& lines = report.lines;
  const ImageSurvey& survey = *findings.survey;
  const ImageDigests& digests = *findings.digests;
  lines.push_back(Message("Image: ", findings.image));
  if (survey.release != nullptr)
    lines.push_back(Message("Release: ", survey.release->name, " (", survey.release->executable, ")"));
  lines.push_back(Message("Size: ", digests.size, " bytes"));
  lines.push_back(Message("CRC32: ", digests.crc32));
  lines.push_back(Message("MD5: ", digests.md5));
  lines.push_back(Message("SHA-1: ", digests.sha1));
  lines.push_back(Message("SHA-256: ", digests.sha256));

  for (const pal::DamagedItem& damaged : findings.damaged) lines.push_back(pal::DamagedLine(damaged));
  for (const std::string& failure : findings.conversionFailures) lines.push_back("Conversion failed: " + failure);

  // Each item once, however many levels refer to it.
  std::set<std::pair<std::string, std::uint64_t>> noted;
  for (const pal::DiscItem& item : findings.items) {
    // The key is name and offset, so the same name at another offset is reported separately.
    if (!noted.insert({item.name, item.offset}).second) continue;
    for (const ZeroRun& run : ZeroRunsWithin(digests.zeroRuns, item.offset, item.size))
      lines.push_back(Message("Zeros: ", item.name, ", ", SectorsText(run),
                              " only zeros, as a ripping program leaves sectors it could not read"));
  }

  // Zero runs are not counted: an image with Zeros lines and no other problem still gets the good
  // verdict and exit code 0.
  std::uint64_t problems = findings.damaged.size() + findings.conversionFailures.size();
  // The branches rank the verdicts: cut short hides a failure, and a failure hides the damage
  // count. Damage and conversion lines pushed above stay in the report either way.
  if (survey.CutShort()) {
    lines.push_back(CutShortMessage(survey));
    for (const pal::DiscItem& item : survey.BeyondEnd())
      lines.push_back(Message("Beyond the end: ", item.name, ", ", pal::SectorRange(item.offset, item.size)));
    lines.push_back("Verdict: cut short; port would write nothing");
    report.exitCode = 1;
  } else if (!findings.failure.empty()) {
    lines.push_back(Message("Failed: ", findings.failure));
    lines.push_back("Verdict: unreadable; port would stop there");
    report.exitCode = 1;
  } else if (problems != 0) {
    lines.push_back(Message("Verdict: damaged: ", findings.damaged.size(), " damaged items, ",
                            findings.conversionFailures.size(),
                            " levels that do not convert; port would write everything else and fail"));
    report.exitCode = 1;
  } else {
    lines.push_back("Verdict: good: port would extract and convert everything");
  }
  return report;
}

}  // namespace lumo::port
