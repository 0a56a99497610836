#pragma once
// One run per output folder. A run that writes a tree holds the folder's exclusive lock from its
// start to its end; a second run into the same folder fails at once, before it writes anything,
// saying that the folder is in use. The lock is the operating system's (flock on the folder
// itself on Linux; on Windows a lock file opened without sharing, which the system deletes when
// it is closed), so a killed run leaves no stale lock, and a finished run leaves no extra file.
//
// Holding the lock, a run removes the temporary files (temporary_files.h) that killed runs left
// anywhere in the folder's tree; links inside the tree are not followed.

#include <cstdint>
#include <filesystem>

#include "common/file_system.h"

namespace lumo {

class FolderLock {
 public:
  // Creates `folder` when it is missing and locks it. Fails with "<folder> is in use by another
  // run" when another process holds the lock.
  explicit FolderLock(const std::filesystem::path& folder);
  // Releases the lock. A folder the lock created is removed again when the run left it empty (a
  // run that failed before it wrote anything, such as one on an image that does not open).
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // How many leftover temporary files were removed.
  std::uint64_t LeftoversRemoved() const { return removed_; }

 private:
  std::filesystem::path created_;  // the folder, when the lock created it
  system::Handle lock_;
  std::uint64_t removed_ = 0;
};

}  // namespace lumo
