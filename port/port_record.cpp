#include "port/port_record.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "common/message.h"
#include "common/system_error.h"
#include "common/text.h"
#include "port/shown_text.h"
#include "port/verify.h"

namespace lumo::port {

namespace {

system::Folder OpenRootFolder(const std::filesystem::path& root) {
  system::Folder folder;
  if (system::OpenRoot(root, false, folder) != system::Outcome::Done)
    FailWithSystemReason("Could not open " + PathToUtf8(root), system::LastError());
  return folder;
}

// The entries of one earlier record that may name files of the folder; an unreadable or
// malformed record gives none (it can prove nothing about what a run wrote).
void ReadEarlier(const system::Folder& folder, const char* name, std::vector<ManifestEntry>& entries) {
  try {
    const std::string text = ReadManifestText(folder, name);
    for (const ManifestLine& line : ParseManifest(text, name)) {
      if (IsTreePath(line.path) && line.path != kManifestName && line.path != kUnfinishedRecordName)
        entries.push_back({line.path, line.digest, 0});
    }
  } catch (const std::exception&) {
  }
}

// Removes `name` from the root; it being gone already is as good.
void Remove(const system::Folder& folder, const std::string& name) {
  const system::NativeString native = PathFromUtf8(name).native();
  if (system::RemoveInFolder(folder, native)) return;
  const system::ErrorCode error = system::LastError();
  system::Handle file;
  std::uint64_t size = 0;
  if (system::OpenRegularFile(folder, native, file, size) != system::Outcome::Missing)
    FailWithSystemReason("Could not remove " + PathToUtf8(folder.path / name), error);
}

}  // namespace

PortRecord BeginPortRecord(const std::filesystem::path& root) {
  const system::Folder folder = OpenRootFolder(root);
  PortRecord record{root, {}};
  ReadEarlier(folder, kUnfinishedRecordName, record.earlier);
  ReadEarlier(folder, kManifestName, record.earlier);
  std::sort(record.earlier.begin(), record.earlier.end(), [](const ManifestEntry& a, const ManifestEntry& b) {
    return a.path != b.path ? a.path < b.path : a.hash < b.hash;
  });
  record.earlier.erase(std::unique(record.earlier.begin(), record.earlier.end(),
                                   [](const ManifestEntry& a, const ManifestEntry& b) {
                                     return a.path == b.path && a.hash == b.hash;
                                   }),
                       record.earlier.end());
  // The earlier record is safe before SHA256SUMS goes: a run ended between the two steps leaves
  // both, and the next run reads both.
  // Written even when empty: it tells verify why the folder has no SHA256SUMS.
  WriteManifest(root, record.earlier, kUnfinishedRecordName);
  Remove(folder, kManifestName);
  return record;
}

void DropEmptyPortRecord(const PortRecord& record) {
  if (!record.earlier.empty()) return;
  Remove(OpenRootFolder(record.root), kUnfinishedRecordName);
}

std::uint64_t FinishPortRecord(const PortRecord& record, const std::vector<ManifestEntry>& written,
                               const std::function<void(const std::string& line)>& note) {
  const system::Folder folder = OpenRootFolder(record.root);
  std::set<std::string> current;
  for (const ManifestEntry& entry : written) current.insert(entry.path);

  std::uint64_t removed = 0;
  std::set<std::string> done;
  OpenedEntry opened;
  for (const ManifestEntry& entry : record.earlier) {
    if (current.contains(entry.path) || done.contains(entry.path)) continue;
    const EntryState state = OpenEntry(folder, entry.path, opened);
    if (state == EntryState::Missing) continue;
    std::string why = "changed since an earlier run wrote it";
    if (state == EntryState::Regular) {
      const std::optional<std::string> digest = HashOpenFile(opened.file, opened.size);
      // The same path may carry more than one earlier digest; any of them proves it ours.
      const bool ours = std::any_of(record.earlier.begin(), record.earlier.end(), [&](const ManifestEntry& other) {
        return other.path == entry.path && digest == other.hash;
      });
      if (ours) {
        opened.file.Close();
        // Removed from the folder it was found in, which has stayed open since.
        if (system::RemoveInFolder(opened.Parent(folder), opened.name)) {
          ++removed;
          done.insert(entry.path);
          continue;
        }
        why = "could not be removed: " + system::ErrorText(system::LastError());
      }
    } else {
      why = RefusalReason(state);
    }
    done.insert(entry.path);
    note(Message("Kept: ", ShownName(entry.path), " (", why, ")"));
  }

  WriteManifest(record.root, written);
  Remove(folder, kUnfinishedRecordName);
  return removed;
}

}  // namespace lumo::port
