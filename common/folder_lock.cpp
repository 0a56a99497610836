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

std::uint64_t RemoveLeftoversBelow(const system::Folder& folder, int depth) {
  std::vector<system::FolderEntry> entries;
  if (!system::ListFolder(folder, entries)) return 0;
  std::uint64_t removed = 0;
  for (const system::FolderEntry& entry : entries) {
    if (entry.kind == system::EntryKind::File && IsTemporaryName(entry.name)) {
      if (system::RemoveInFolder(folder, entry.name)) ++removed;
    } else if (entry.kind == system::EntryKind::Folder && depth < kDeepest) {
      system::Folder inner;
      if (system::OpenFolder(folder, entry.name, false, inner) == system::Outcome::Done)
        removed += RemoveLeftoversBelow(inner, depth + 1);
    }
  }
  return removed;
}

[[noreturn]] void FailToCreate(const std::filesystem::path& folder) {
  FailWithSystemReason("Could not create " + PathToUtf8(folder), system::LastError());
}

}  // namespace

FolderLock::FolderLock(const std::filesystem::path& folder) {
  const std::filesystem::path named = folder.has_filename() ? folder : folder.parent_path();
  std::error_code missing;
  const bool absent = !std::filesystem::exists(std::filesystem::symlink_status(named, missing)) &&
                      named.has_filename() && named.filename() != "." && named.filename() != "..";
  if (absent) {
    // Made inside the folder above, which stays open, so that the folder can be removed again
    // from there and from nowhere else.
    const std::filesystem::path above = named.parent_path().empty() ? std::filesystem::path(".") : named.parent_path();
    name_ = named.filename().native();
    if (system::OpenRoot(above, true, parent_) != system::Outcome::Done) {
      // The output's own opening says why (a file on the way, the system's reason).
      parent_ = {};
      OpenOutputRoot(folder, true, root_);
    } else {
      switch (system::CreateFolder(parent_, name_)) {
        case system::Outcome::Done: break;
        case system::Outcome::Exists: parent_ = {}; break;  // made by someone else meanwhile
        default: FailToCreate(folder);
      }
    }
  }
  if (parent_.handle.IsOpen()) {
    if (system::OpenFolder(parent_, name_, false, root_) != system::Outcome::Done ||
        !system::IdentityOf(root_.handle, created_)) {
      const system::ErrorCode error = system::LastError();
      parent_ = {};
      FailWithSystemReason("Could not open " + PathToUtf8(folder), error);
    }
    root_.path = folder;
  } else if (!root_.handle.IsOpen()) {
    OpenOutputRoot(folder, true, root_);
  }
  const system::Outcome locked = system::LockFolder(root_, lock_);
  if (locked == system::Outcome::Done) return;
  const system::ErrorCode error = system::LastError();
  Release();
  if (locked == system::Outcome::Exists) Fail(PathToUtf8(folder), " is in use by another run");
  FailWithSystemReason("Could not lock " + PathToUtf8(folder), error);
}

FolderLock::~FolderLock() { Release(); }

void FolderLock::Release() {
  lock_.Close();  // on Windows this also deletes the lock file, so an unused folder is empty
  root_.handle.Close();
  // Only an empty folder goes, and only the one the lock made: a folder moved away keeps what
  // the run wrote, and whatever took its name stays as it is.
  if (parent_.handle.IsOpen()) system::RemoveEmptyFolder(parent_, name_, created_);
  parent_ = {};
}

std::uint64_t FolderLock::RemoveLeftovers() const { return RemoveLeftoversBelow(root_, 0); }

}  // namespace lumo
