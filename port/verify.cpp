#include "port/verify.h"

#include <algorithm>
#include <set>

#include "common/message.h"
#include "common/text.h"
#include "common/console.h"
#include "common/system_error.h"
#include "port/manifest.h"
#include "port/port_record.h"
#include "port/sha256.h"

namespace lumo::port {

namespace {

// Deeper than any ported tree; below this the walk for unlisted files stops.
constexpr int kDeepest = 32;

std::vector<system::NativeString> Parts(std::string_view path) {
  std::vector<system::NativeString> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    parts.push_back(PathFromUtf8(path.substr(start, end - start)).native());
    if (end == path.size()) return parts;
    start = end + 1;
  }
}

// The names the folder may hold besides what its manifest lists.
bool IsOwnFile(const std::string& name) {
  return name == kManifestName || name == kRecordName ||
         (system::kLockFileName != nullptr && name == system::kLockFileName);
}

void FindUnlisted(const system::Folder& folder, const std::string& prefix, int depth, const std::set<std::string>& listed,
                  const std::function<void(const std::string&)>& unlisted) {
  std::vector<system::FolderEntry> entries;
  system::ListFolder(folder, entries);
  // In the order the manifest sorts its paths, folders among files.
  std::sort(entries.begin(), entries.end(),
            [](const system::FolderEntry& a, const system::FolderEntry& b) { return a.name < b.name; });
  for (const system::FolderEntry& entry : entries) {
    const std::string name = PathToUtf8(std::filesystem::path(entry.name));
    const std::string path = prefix + name;
    if (prefix.empty() && IsOwnFile(name)) continue;
    if (entry.kind == system::EntryKind::Folder && depth < kDeepest) {
      system::Folder inner;
      if (system::OpenFolder(folder, entry.name, false, inner) == system::Outcome::Done) {
        FindUnlisted(inner, path + "/", depth + 1, listed, unlisted);
        continue;
      }
    }
    if (entry.kind != system::EntryKind::Folder && !listed.contains(path)) unlisted(path);
  }
}

}  // namespace

std::string ProblemLine(Problem problem, const std::string& path, const std::string& why) {
  switch (problem) {
    case Problem::Missing: return "Missing: " + path;
    case Problem::Differs: return "Differs: " + path;
    case Problem::Refused: return "Refused: " + path + " (" + why + ")";
    case Problem::Unlisted: return "Unlisted: " + path;
  }
  return path;
}

EntryState OpenEntry(const system::Folder& root, std::string_view path, OpenedEntry& entry) {
  std::vector<system::NativeString> parts = Parts(path);
  entry.file.Close();
  entry.size = 0;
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

std::optional<std::string> HashOpenFile(const system::Handle& file, std::uint64_t size) {
  Sha256 hash;
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(size, std::uint64_t{1} << 20)));
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - at));
    const std::int64_t read = system::ReadAt(file, piece.data(), want, at);
    if (read <= 0) return std::nullopt;
    hash.Update({piece.data(), static_cast<std::size_t>(read)});
    at += static_cast<std::uint64_t>(read);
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
                          const std::function<void(Problem, const std::string& path, const std::string& why)>& report) {
  system::Folder folder;
  if (system::OpenRoot(root, false, folder) != system::Outcome::Done)
    Fail("Could not read ", PathToUtf8(root / kManifestName));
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

  VerifyResult result;
  std::set<std::string> listed;
  OpenedEntry entry;
  for (const ManifestLine& line : lines) {
    ++result.checked;
    listed.insert(line.path);
    const auto refuse = [&](const std::string& why) {
      result.refused.push_back(line.path);
      report(Problem::Refused, line.path, why);
    };
    if (!IsTreePath(line.path) || IsOwnFile(line.path)) {
      refuse("not a path inside the folder");
      continue;
    }
    const EntryState state = OpenEntry(folder, line.path, entry);
    if (state == EntryState::Missing) {
      result.missing.push_back(line.path);
      report(Problem::Missing, line.path, {});
      continue;
    }
    if (state != EntryState::Regular) {
      refuse(RefusalReason(state));
      continue;
    }
    const std::optional<std::string> digest = HashOpenFile(entry.file, entry.size);
    if (!digest) {
      refuse(RefusalReason(EntryState::Unreadable));
    } else if (*digest != line.digest) {
      result.differing.push_back(line.path);
      report(Problem::Differs, line.path, {});
    } else {
      ++result.matched;
    }
  }
  FindUnlisted(folder, "", 0, listed, [&](const std::string& path) {
    result.unlisted.push_back(path);
    report(Problem::Unlisted, path, {});
  });
  return result;
}

int RunVerify(const std::filesystem::path& folder) {
  try {
    const VerifyResult result = VerifyFolder(folder, [](Problem problem, const std::string& path, const std::string& why) {
      WriteOut(ProblemLine(problem, path, why) + "\n");
    });
    std::string summary = Message("Verified ", result.checked, " files: ", result.matched, " match, ", result.missing.size(),
                                  " missing, ", result.differing.size(), " differ");
    if (!result.refused.empty()) summary += Message(", ", result.refused.size(), " refused");
    if (!result.unlisted.empty()) summary += Message(", ", result.unlisted.size(), " unlisted");
    WriteOut(summary + "\n");
    return result.Passed() ? 0 : 1;
  } catch (const std::exception& error) {
    WriteErr("Failed: " + WithReason(error) + "\n");
    return 1;
  }
}

}  // namespace lumo::port
