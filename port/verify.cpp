#include "port/verify.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "common/message.h"
#include "common/text.h"
#include "common/console.h"
#include "common/system_error.h"
#include "port/manifest.h"
#include "port/port_record.h"
#include "port/progress.h"
#include "port/run_end.h"
#include "port/sha256.h"
#include "port/shown_text.h"

namespace lumo::port {

namespace {

// The walk for unlisted files holds at most this many folders open below the root, however deep
// the tree: the deepest ones of its way. A folder whose handle was given up is opened again
// from the root, name by name, when the walk comes back to it.
constexpr std::size_t kOpenFolders = 16;

// The native names of a manifest path's parts.
std::vector<system::NativeString> Parts(std::string_view path) {
  std::vector<system::NativeString> parts;
  for (const std::string_view part : SplitManifestPath(path)) parts.push_back(PathFromUtf8(part).native());
  return parts;
}

// The names the folder may hold besides what its manifest lists.
bool IsOwnFile(const std::string& name) {
  return name == kManifestName || name == kRecordName ||
         (system::kLockFileName != nullptr && name == system::kLockFileName);
}

// One folder on the walk's way: its entries, sorted, and how far the walk has come in them.
struct Frame {
  system::NativeString name;  // in its parent
  std::string path;           // from the root, UTF-8 ("" for the root)
  std::vector<system::FolderEntry> entries;
  std::size_t next = 0;
  system::Folder folder;  // open unless the folders below it hold the budget (the root's is the caller's)
};

class UnlistedWalk {
 public:
  UnlistedWalk(const system::Folder& root, const std::unordered_set<std::string>& listed,
               const std::function<void(Problem, const std::string&)>& found)
      : root_(root), listed_(listed), found_(found) {}

  void Run() {
    Frame top;
    if (!List(root_, top)) {
      found_(Problem::Refused, ".");
      return;
    }
    frames_.push_back(std::move(top));
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      if (frame.next == frame.entries.size()) {
        frames_.pop_back();
        continue;
      }
      const system::FolderEntry entry = frame.entries[frame.next++];
      const std::string name = PathToUtf8(std::filesystem::path(entry.name));
      const std::string path = frame.path.empty() ? name : frame.path + "/" + name;
      if (frames_.size() == 1 && IsOwnFile(name)) continue;
      if (entry.kind != system::EntryKind::Folder) {
        if (!listed_.contains(path)) found_(Problem::Unlisted, path);
        continue;
      }
      Enter(entry.name, path);
    }
  }

 private:
  static bool List(const system::Folder& folder, Frame& frame) {
    if (!system::ListFolder(folder, frame.entries)) return false;
    // In the order the manifest sorts its paths, folders among files.
    std::sort(frame.entries.begin(), frame.entries.end(),
              [](const system::FolderEntry& a, const system::FolderEntry& b) { return a.name < b.name; });
    return true;
  }

  // The open folder of the deepest frame, opened again from the root when it was given up.
  const system::Folder* Deepest() {
    const std::size_t depth = frames_.size() - 1;
    if (depth == 0) return &root_;
    if (frames_[depth].folder.handle.IsOpen()) return &frames_[depth].folder;
    system::Folder way[2];
    const system::Folder* parent = &root_;
    for (std::size_t i = 1; i <= depth; ++i) {
      system::Folder& next = i == depth ? frames_[depth].folder : way[i % 2];
      if (system::OpenFolder(*parent, frames_[i].name, false, next) != system::Outcome::Done) return nullptr;
      parent = &next;
    }
    return parent;
  }

  void Enter(const system::NativeString& name, const std::string& path) {
    const system::Folder* parent = Deepest();
    if (parent == nullptr) {
      // The folder went or changed since it was listed: what is left of it cannot be read.
      found_(Problem::Refused, frames_.back().path);
      frames_.pop_back();
      return;
    }
    Frame inner{name, path, {}, 0, {}};
    switch (system::OpenFolder(*parent, name, false, inner.folder)) {
      case system::Outcome::Done: break;
      case system::Outcome::Missing: return;  // gone since the folder was listed
      case system::Outcome::Link:
      case system::Outcome::WrongKind:
        // Replaced since the folder was listed by something that is no folder to enter.
        if (!listed_.contains(path)) found_(Problem::Unlisted, path);
        return;
      default: found_(Problem::Refused, path); return;
    }
    if (!List(inner.folder, inner)) {
      found_(Problem::Refused, path);
      return;
    }
    frames_.push_back(std::move(inner));
    // Give up the shallowest open folder below the root when there are too many.
    if (frames_.size() - 1 > kOpenFolders) frames_[frames_.size() - 1 - kOpenFolders].folder.handle.Close();
  }

  const system::Folder& root_;
  const std::unordered_set<std::string>& listed_;
  const std::function<void(Problem, const std::string&)>& found_;
  std::vector<Frame> frames_;
};

// What reading one listed file found; a path listed more than once is read once.
struct Reading {
  EntryState state = EntryState::Missing;
  std::optional<std::string> digest;
};

}  // namespace

std::string ProblemLine(Problem problem, const std::string& path, const std::string& why) {
  switch (problem) {
    case Problem::Missing: return "Missing: " + ShownName(path);
    case Problem::Differs: return "Differs: " + ShownName(path);
    case Problem::Refused: return "Refused: " + ShownName(path) + " (" + why + ")";
    case Problem::Unlisted: return "Unlisted: " + ShownName(path);
  }
  return path;
}

EntryState OpenEntry(const system::Folder& root, std::string_view path, OpenedEntry& entry) {
  std::vector<system::NativeString> parts = Parts(path);
  // Cleared before anything can fail, so an early return does not leave the previous entry's file
  // and size behind.
  entry.file.Close();
  entry.size = 0;
  // Counts the leading folders both paths have in common. The bound shared + 1 leaves out the last
  // part, which is the file's name. After "a/b/x", opening "a/c/y" keeps a, drops b and opens c.
  std::size_t shared = 0;
  while (shared < entry.wayNames.size() && shared + 1 < parts.size() && entry.wayNames[shared] == parts[shared]) ++shared;
  entry.way.resize(shared);
  entry.wayNames.resize(shared);
  for (std::size_t i = shared; i + 1 < parts.size(); ++i) {
    system::Folder next;
    switch (system::OpenFolder(entry.Parent(root), parts[i], false, next)) {
      case system::Outcome::Done: break;
      case system::Outcome::Missing: return EntryState::Missing;
      case system::Outcome::Link: return EntryState::Link;
      case system::Outcome::WrongKind: return EntryState::Missing;  // a file where a folder of the path goes
      default: return EntryState::Unreadable;
    }
    // Both lists grow only after the folder has opened, so they stay equally long even when a
    // later part fails, and the next call can compare against them.
    entry.way.push_back(std::move(next));
    entry.wayNames.push_back(parts[i]);
  }
  entry.name = std::move(parts.back());
  switch (system::OpenRegularFile(entry.Parent(root), entry.name, entry.file, entry.size)) {
    case system::Outcome::Done: return EntryState::Regular;
    case system::Outcome::Missing: return EntryState::Missing;
    case system::Outcome::Link: return EntryState::Link;
    case system::Outcome::WrongKind: return EntryState::NotAFile;
    default: return EntryState::Unreadable;
  }
}

std::optional<std::string> HashOpenFile(const system::Handle& file, std::uint64_t size,
                                        std::atomic<std::uint64_t>* hashed) {
  Sha256 hash;
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(size, std::uint64_t{1} << 20)));
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - at));
    const std::int64_t read = system::ReadAt(file, piece.data(), want, at);
    if (read <= 0) return std::nullopt;
    hash.Update({piece.data(), static_cast<std::size_t>(read)});
    at += static_cast<std::uint64_t>(read);
    if (hashed) *hashed += static_cast<std::uint64_t>(read);
  }
  // A file that grew since it was opened is not the file that was measured.
  std::uint8_t extra = 0;
  if (system::ReadAt(file, &extra, 1, size) != 0) return std::nullopt;
  return hash.FinalHex();
}

std::string RefusalReason(EntryState state) {
  switch (state) {
    case EntryState::Link: return "a link on its path is not followed";
    case EntryState::NotAFile: return "not a regular file";
    case EntryState::Unreadable: return "cannot be read";
    default: return "not a path inside the folder";
  }
}

VerifyResult VerifyFolder(const std::filesystem::path& root,
                          const std::function<void(Problem, const std::string& path, const std::string& why)>& report,
                          VerifyProgress* progress) {
  system::Folder folder;
  if (system::OpenRoot(root, false, folder) != system::Outcome::Done)
    Fail("Could not read ", PathToUtf8(root / kManifestName));
  // A run that holds the folder is writing it: what is there now is no answer.
  if (system::ProbeFolderLock(folder) == system::Outcome::Exists) Fail(PathToUtf8(root), " is in use by another run");
  std::string text;
  try {
    text = ReadManifestText(folder, kManifestName);
  } catch (const std::exception&) {
    // Say why there is none when a port run set the earlier one aside and did not finish.
    system::Handle record;
    std::uint64_t size = 0;
    if (system::OpenRegularFile(folder, PathFromUtf8(kRecordName).native(), record, size) == system::Outcome::Done &&
        system::OpenRegularFile(folder, PathFromUtf8(kManifestName).native(), record, size) == system::Outcome::Missing)
      Fail(PathToUtf8(root), " holds no ", kManifestName, ": a port run into it did not finish");
    throw;
  }
  const std::vector<ManifestLine> lines = ParseManifest(text, PathToUtf8(root / kManifestName));
  VerifyProgress ignored;
  VerifyProgress& counts = progress ? *progress : ignored;
  counts.total = lines.size();

  VerifyResult result;
  result.damaged = ManifestDamage(text);
  std::unordered_map<std::string, Reading> read;
  std::unordered_set<std::string> listed;
  OpenedEntry entry;
  const auto stopped = [&] {
    if (counts.stop) Fail("The check of ", PathToUtf8(root), " was stopped");
  };
  for (const ManifestLine& line : lines) {
    stopped();
    ++result.checked;
    counts.done = result.checked - 1;
    listed.insert(line.path);
    const auto refuse = [&](const std::string& why) {
      result.refused.push_back(line.path);
      report(Problem::Refused, line.path, why);
    };
    if (!IsTreePath(line.path) || IsOwnFile(line.path)) {
      refuse("not a path inside the folder");
      continue;
    }
    const auto [at, first] = read.try_emplace(line.path);
    Reading& reading = at->second;
    if (first) {
      reading.state = OpenEntry(folder, line.path, entry);
      if (reading.state == EntryState::Regular) {
        reading.digest = HashOpenFile(entry.file, entry.size, &counts.bytes);
        if (!reading.digest) reading.state = EntryState::Unreadable;
      }
    }
    if (reading.state == EntryState::Missing) {
      result.missing.push_back(line.path);
      report(Problem::Missing, line.path, {});
    } else if (reading.state != EntryState::Regular) {
      refuse(RefusalReason(reading.state));
    } else if (*reading.digest != line.digest) {
      result.differing.push_back(line.path);
      report(Problem::Differs, line.path, {});
    } else {
      ++result.matched;
    }
  }
  counts.done = result.checked;
  entry = {};
  stopped();
  UnlistedWalk(folder, listed, [&](Problem problem, const std::string& path) {
    if (problem == Problem::Refused) {
      result.refused.push_back(path);
      report(problem, path, RefusalReason(EntryState::Unreadable));
    } else {
      result.unlisted.push_back(path);
      report(problem, path, {});
    }
  }).Run();
  return result;
}

std::string VerifyVerdict(const VerifyResult& result) {
  if (result.Passed())
    return Message("Intact: every file SHA256SUMS lists is there with the bytes it had when it was written, and "
                   "the folder holds nothing else.");
  std::string verdict = "Not intact.";
  if (!result.missing.empty() || !result.differing.empty())
    verdict += " Port the image into this folder again to restore the files named Missing or Differs.";
  if (!result.refused.empty())
    verdict += " SHA256SUMS names files it may not (Refused): port the image again to write a new one.";
  if (!result.unlisted.empty())
    verdict += " The files named Unlisted are not in SHA256SUMS: move them out of the folder if they are yours.";
  if (!result.damaged.empty())
    verdict += " The items named Damaged could not be read from the disc when it was ported: port a new copy of "
               "the disc into this folder.";
  return verdict;
}

int RunVerify(const std::filesystem::path& folder) {
  VerifyProgress progress;
  std::optional<ProgressDisplay> display;
  if (StandardOutputIsTerminal()) {
    display.emplace(true, [&] { return ProgressCounts{progress.done.load(), progress.total.load(), progress.bytes.load()}; });
    display->ShowInTitle("Wexley1Port");
    display->Phase("Verifying");
  }
  const auto show = [&](const std::string& line) {
    if (display) {
      display->Line(line);
    } else {
      WriteOut(line + "\n");
    }
  };
  const auto verdict = [](const std::string& text) {
    std::string lines;
    for (const std::string& line : WrapWords(text, kEndLineColumns)) lines += line + "\n";
    WriteOut(lines);
  };
  try {
    const VerifyResult result = VerifyFolder(
        folder, [&](Problem problem, const std::string& path, const std::string& why) { show(ProblemLine(problem, path, why)); },
        &progress);
    // A salvaged tree is never taken for a whole one.
    for (const std::string& item : result.damaged) show(ShownText("Damaged: " + item));
    std::string summary = Message("Verified ", result.checked, " files: ", result.matched, " match, ", result.missing.size(),
                                  " missing, ", result.differing.size(), " differ");
    if (!result.refused.empty()) summary += Message(", ", result.refused.size(), " refused");
    if (!result.unlisted.empty()) summary += Message(", ", result.unlisted.size(), " unlisted");
    if (!result.damaged.empty()) summary += Message("; ", result.damaged.size(), " damaged items not extracted");
    if (display) {
      display->Finish(summary);
    } else {
      WriteOut(summary + "\n");
    }
    verdict(VerifyVerdict(result));
    return result.Passed() ? 0 : 1;
  } catch (const std::exception& error) {
    if (display) display->Finish("");
    ReportShownFailure(error);
    verdict("Not verified: the folder could not be checked (the \"Failed:\" line says why). A folder the port "
            "wrote holds SHA256SUMS; drop such a folder, or port the image into this one again.");
    return 1;
  }
}

}  // namespace lumo::port
