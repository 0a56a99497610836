#include "common/folder_lock.h"

#include <system_error>
#include <vector>

#include "common/message.h"
#include "common/system_error.h"
#include "common/temporary_files.h"
#include "common/text.h"

namespace lumo {

namespace {

// Deeper than any tree a run writes; a deeper tree is left as it is below this.
constexpr int kDeepest = 32;

std::uint64_t RemoveLeftovers(const system::Folder& folder, int depth) {
  std::vector<system::FolderEntry> entries;
  if (!system::ListFolder(folder, entries)) return 0;
  std::uint64_t removed = 0;
  for (const system::FolderEntry& entry : entries) {
    if (entry.kind == system::EntryKind::File && IsTemporaryName(entry.name)) {
      if (system::RemoveInFolder(folder, entry.name)) ++removed;
    } else if (entry.kind == system::EntryKind::Folder && depth < kDeepest) {
      system::Folder inner;
      if (system::OpenFolder(folder, entry.name, false, inner) == system::Outcome::Done)
        removed += RemoveLeftovers(inner, depth + 1);
    }
  }
  return removed;
}

}  // namespace

FolderLock::FolderLock(const std::filesystem::path& folder) {
  std::error_code missing;
  if (!std::filesystem::exists(std::filesystem::symlink_status(folder, missing))) created_ = folder;
  system::Folder root;
  OpenOutputRoot(folder, true, root);
  const system::Outcome locked = system::LockFolder(root, lock_);
  const system::ErrorCode error = system::LastError();
  switch (locked) {
    case system::Outcome::Done: break;
    case system::Outcome::Exists: Fail(PathToUtf8(folder), " is in use by another run");
    default: FailWithSystemReason("Could not lock " + PathToUtf8(folder), error);
  }
  removed_ = RemoveLeftovers(root, 0);
}

FolderLock::~FolderLock() {
  lock_.Close();  // on Windows this also deletes the lock file, so an unused folder is empty
  // Removes a folder only when it is empty; anything else stays as it is.
  std::error_code ignored;
  if (!created_.empty()) std::filesystem::remove(created_, ignored);
}

}  // namespace lumo
