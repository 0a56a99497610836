/*
 * Decides whether an image was already ported into the output folder, cheapest evidence first: the
 * folder, its record, then a full read of folder and image together. CheckEarlierPort prints
 * nothing and returns a verdict; ShowEarlierPort adds a progress display and turns the verdict
 * into console text and a bool. Both work on one EarlierProgress, which the readings fill, the
 * display's callback reads, and whose stop flag ends the folder's verification at the first
 * problem.
 */
#include "port/already_ported.h"

#include <optional>
#include <string>

#include "common/console.h"
#include "common/file_system.h"
#include "common/message.h"
#include "port/image_digests.h"
#include "port/port_record.h"
#include "port/progress.h"
#include "port/run_end.h"
#include "port/shown_text.h"

namespace lumo::port {

namespace {

EarlierCheck Verdict(EarlierPort verdict) {
  EarlierCheck check;
  check.verdict = verdict;
  return check;
}

// The line that says why a drop ports again, for the verdicts that have one.
const char* WhyAgain(EarlierPort verdict) {
  // A verdict without a case here falls through to nullptr, and the drop then ports again with no
  // reason shown.
  switch (verdict) {
    case EarlierPort::Unfinished: return "the last run into the folder did not finish";
    case EarlierPort::OtherVersion: return "the folder was made by another version of Wexley1Port";
    case EarlierPort::ImageUnknown: return "the folder's record does not say which image it was made from";
    case EarlierPort::OtherImage: return "the folder was made from another image";
    case EarlierPort::NotIntact: return "the folder's files are not all as the earlier port wrote them";
    case EarlierPort::None:
    case EarlierPort::Complete: break;
  }
  return nullptr;
}

}  // namespace

EarlierCheck CheckEarlierPort(const std::filesystem::path& image, const std::filesystem::path& output,
                              std::string_view version, EarlierProgress* progress,
                              const std::function<void()>& reading) {
  // The folder itself, not what a link in its place leads to.
  std::error_code error;
  // With the error code passed, a missing path yields a status that is no directory instead of an
  // exception.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(output, error))) return Verdict(EarlierPort::None);
  std::optional<FinishedPort> earlier;
  {
    // The block ends the Folder's life before the long verification; only the record read from it
    // is kept.
    system::Folder folder;
    if (system::OpenRoot(output, false, folder) != system::Outcome::Done) return Verdict(EarlierPort::None);
    // A run that holds the folder is writing it: the port says so.
    if (system::ProbeFolderLock(folder) == system::Outcome::Exists) return Verdict(EarlierPort::None);
    earlier = ReadFinishedPort(folder);
  }
  if (!earlier) return Verdict(EarlierPort::None);
  // Order matters: an unfinished run of another version is Unfinished, and an empty recorded image
  // is caught before the digest comparison could call it OtherImage.
  if (!earlier->finished) return Verdict(EarlierPort::Unfinished);
  if (earlier->version != version) return Verdict(EarlierPort::OtherVersion);
  if (earlier->image.empty()) return Verdict(EarlierPort::ImageUnknown);

  if (reading) reading();
  EarlierProgress ignored;
  // Without a caller's progress the counters are still needed: the stop flag and the final byte
  // total live in them.
  EarlierProgress& counts = progress ? *progress : ignored;
  VerifyResult result;
  std::optional<std::string> digest;
  {
    // Started before VerifyFolder so the two readings overlap. It holds a pointer into counts,
    // which is declared outside this block and so outlives it on every return.
    ImageSha256 hash(image, true, &counts.imageBytes);
    try {
      // The first problem settles it: the rest is not read.
      result = VerifyFolder(output, [&](Problem, const std::string&, const std::string&) { counts.folder.stop = true; },
                            &counts.folder);
    } catch (const std::exception&) {
      return Verdict(EarlierPort::NotIntact);  // the hash stops as it goes
    }
    // Tested before Finish, so a folder with a problem is answered without asking for the image's
    // digest.
    if (!result.Passed()) return Verdict(EarlierPort::NotIntact);
    digest = hash.Finish();
  }
  // An image that cannot be read is the port's to report.
  if (!digest) return Verdict(EarlierPort::None);
  if (*digest != earlier->image) return Verdict(EarlierPort::OtherImage);
  // Filled by position, so this must follow the field order of EarlierCheck.
  return {EarlierPort::Complete, result.matched, counts.folder.bytes.load(), earlier->release};
}

bool ShowEarlierPort(const std::filesystem::path& image, const std::filesystem::path& output) {
  EarlierProgress progress;
  // Stays empty when the record alone settles the verdict. Declared after progress, which its
  // callback reads by reference, so it is destroyed first.
  std::optional<ProgressDisplay> display;
  const EarlierCheck check = CheckEarlierPort(image, output, PortVersion(), &progress, [&] {
    display.emplace(StandardOutputIsTerminal(), [&] {
      return ProgressCounts{progress.folder.done.load(), progress.folder.total.load(),
                            progress.folder.bytes.load() + progress.imageBytes.load()};
    });
    display->ShowInTitle("Wexley1Port");
    display->Phase("Checking the earlier port");
  });
  if (display) display->Finish("");
  if (check.verdict != EarlierPort::Complete) {
    // None has no reason text, so that case returns false silently.
    if (const char* why = WhyAgain(check.verdict)) WriteOut(Message("Porting again: ", why, ".\n"));
    return false;
  }
  std::string lines = Message("Output folder: ", ShownPath(FullPath(output)), "\n");
  if (!check.release.empty()) lines += Message("Release: ", ShownText(check.release), "\n");
  lines += Message("Verified: ", check.files,
                              check.files == 1 ? " file, " : " files, ", SizeText(check.bytes),
                              ", as this version ported them from this image\n");
  for (const std::string& line : WrapWords("Done: already complete and verified, nothing to do.", kEndLineColumns))
    lines += line + "\n";
  WriteOut(lines);
  return true;
}

}  // namespace lumo::port
