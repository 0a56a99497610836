#pragma once
// One run per output folder. A run that writes a tree holds the folder's exclusive lock from its
// start to its end; a second run into the same folder fails at once, before it writes anything,
// saying that the folder is in use. The lock is the operating system's (flock on the folder
// itself on Linux; on Windows a lock file opened without sharing, which the system deletes when
// it is closed), so a killed run leaves no stale lock, and a finished run leaves no extra file.
//
// The lock holds the folder open, and everything the run does in the folder goes through that
// handle (Root()), never through the folder's path again: a folder moved away during the run
// takes the run's files with it, and whatever is put at the path is not touched.
//
// Holding the lock, a run may remove the temporary files (temporary_files.h) that killed runs
// left anywhere in the folder's tree; links and mount points inside the tree are not followed.

#include <cstdint>
#include <filesystem>

#include "common/file_system.h"

namespace lumo {

class FolderLock {
 public:
  // Creates `folder` when it is missing, opens and locks it. Fails with "<folder> is in use by
  // another run" when another process holds the lock; a folder it created for a lock it could
  // not take is removed again.
  explicit FolderLock(const std::filesystem::path& folder);
  // Releases the lock. A folder the lock created is removed again when the run left it empty (a
  // run that failed before it wrote anything, such as one on an image that does not open), only
  // through the folder above it, and only while the name still holds that same folder.
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // The locked folder, open for the lock's whole life.
  const system::Folder& Root() const { return root_; }

  // Removes the temporary files killed runs left in the tree; returns how many.
  std::uint64_t RemoveLeftovers() const;

 private:
  void Release();

  system::Folder parent_;          // the folder above, open when the lock created the folder
  system::NativeString name_;      // the folder's name in it
  system::FileIdentity created_;   // the folder the lock created
  system::Folder root_;
  system::Handle lock_;
};

}  // namespace lumo
