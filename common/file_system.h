#pragma once
// The file-system calls the writer, the output tree, the folder lock and verification make, and
// nothing more. file_system_posix.cpp and file_system_win32.cpp implement them; the files above
// this layer hold no system calls.
//
// Everything below a folder is reached from an open folder, one name at a time, never through a
// link: on Linux with openat(O_NOFOLLOW), on Windows by opening each name as itself (not what a
// reparse point leads to) and holding every folder of the way open without delete sharing, so
// that none of them can be renamed, removed or replaced by a link while the caller works in it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lumo::system {

using NativeChar = std::filesystem::path::value_type;
using NativeString = std::filesystem::path::string_type;

#ifdef _WIN32
using NativeHandle = void*;  // HANDLE
inline const NativeHandle kNoHandle = reinterpret_cast<NativeHandle>(static_cast<std::intptr_t>(-1));
#else
using NativeHandle = int;
inline constexpr NativeHandle kNoHandle = -1;
#endif

// The system's code of the last failed call on this thread, and its text ("No space left on
// device"): errno on Linux, GetLastError on Windows.
using ErrorCode = std::uint32_t;
ErrorCode LastError();
std::string ErrorText(ErrorCode code);

// An open file or folder, closed when it goes.
class Handle {
 public:
  Handle() = default;
  explicit Handle(NativeHandle handle) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(Handle&& other) noexcept : handle_(other.handle_) { other.handle_ = kNoHandle; }
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.handle_;
      other.handle_ = kNoHandle;
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  NativeHandle get() const { return handle_; }
  bool IsOpen() const { return handle_ != kNoHandle; }
  bool Close();  // false when the system reports a failure (a late write error)

 private:
  NativeHandle handle_ = kNoHandle;
};

// An open folder and the full path it was reached by (for messages, and for the Windows calls,
// which take full paths while the folders of the way are held open).
struct Folder {
  Handle handle;
  std::filesystem::path path;
};

enum class Outcome { Done, Missing, Exists, Link, WrongKind, Failed };

// Opens the folder the user named, following a link there. With `create`, makes it (and the
// folders above it) when it is missing.
Outcome OpenRoot(const std::filesystem::path& path, bool create, Folder& folder);

// Opens `name` inside `parent` as a folder without following a link; with `create`, makes it
// first when it is missing. Link: a link (or any reparse point) is there, or a mount point (a
// folder on another volume than its parent's: on Linux a change of device; on Windows a volume
// mount point is a reparse point); WrongKind: something other than a folder is there.
Outcome OpenFolder(const Folder& parent, const NativeString& name, bool create, Folder& folder);

// Opens `name` inside `parent` for reading without following a link; a folder, a device or a
// FIFO is WrongKind (never waited on); a file mounted over the name (another volume) is Link.
// `size`: the file's length.
Outcome OpenRegularFile(const Folder& parent, const NativeString& name, Handle& file, std::uint64_t& size);

// Creates `name` inside `parent` for writing, only if nothing is there (Exists otherwise, also
// for a link). Others may read it while it is written.
Outcome CreateExclusive(const Folder& parent, const NativeString& name, Handle& file);

bool WriteAt(const Handle& file, const std::uint8_t* bytes, std::size_t count, std::uint64_t offset);
// Reads up to `count` bytes; how many were read, or -1.
std::int64_t ReadAt(const Handle& file, std::uint8_t* bytes, std::size_t count, std::uint64_t offset);

// Renames `from` to `to` inside `folder`, replacing what is at `to` (a link there is replaced,
// never followed; a folder there is not replaced).
bool RenameInFolder(const Folder& folder, const NativeString& from, const NativeString& to);
bool RemoveInFolder(const Folder& folder, const NativeString& name);

// Which file an open handle (or a path, following links) is: the volume and the file's number on
// it (device and inode on Linux, volume serial and file index on Windows). Two names of one file
// (hard links, a link and its target) have the same identity.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
bool IdentityOf(const Handle& handle, FileIdentity& identity);
bool IdentityOfPath(const std::filesystem::path& path, FileIdentity& identity);

// A second handle on the same open folder (not reopened by its path).
bool DuplicateFolder(const Folder& folder, Folder& copy);

// Makes the folder `name` inside `parent`: Done, Exists when something is there already, Failed.
Outcome CreateFolder(const Folder& parent, const NativeString& name);

// Removes the folder `name` inside `parent` only when it is still the folder `expected` (not a
// link, not another folder put in its place) and empty; false otherwise.
bool RemoveEmptyFolder(const Folder& parent, const NativeString& name, const FileIdentity& expected);

// Opens the existing file `name` inside `parent` to add to its end, without following a link.
Outcome OpenForAppend(const Folder& parent, const NativeString& name, Handle& file);
// Adds `count` bytes at the file's end in one call, so that lines appended whole stay whole.
bool Append(const Handle& file, const std::uint8_t* bytes, std::size_t count);

enum class EntryKind { File, Folder, Link, Other };
struct FolderEntry {
  NativeString name;
  EntryKind kind = EntryKind::Other;
};
// The entries of a folder, without "." and "..", links reported as links.
bool ListFolder(const Folder& folder, std::vector<FolderEntry>& entries);

// Takes the folder's exclusive lock for as long as `lock` stays open; Exists when another
// process holds it. The system drops it when the process ends, however it ends. On Linux the
// lock is flock on the folder itself; on Windows it is `kLockFileName` in the folder, open
// without sharing and removed by the system when it is closed.
Outcome LockFolder(const Folder& folder, Handle& lock);
// Whether a run holds the folder's lock (Exists) or not (Done), without writing anything in the
// folder (a reader such as verify may not be allowed to). Looking takes a shared lock for an
// instant on Linux and opens the lock file for an instant on Windows, so a run that starts in
// that instant finds the folder in use.
Outcome ProbeFolderLock(const Folder& folder);
#ifdef _WIN32
inline constexpr const char* kLockFileName = ".Wexley1.lock";
#else
inline constexpr const char* kLockFileName = nullptr;
#endif

// What the interrupt handler needs to remove a file inside `folder`: the folder's handle and a
// name it can be removed by from a signal handler (the bare name on Linux, the full path on
// Windows).
NativeString RemovableName(const Folder& folder, const NativeString& name);
// Async-signal-safe: no allocation, no locks.
void RemoveForInterrupt(NativeHandle folder, const NativeChar* name);

// Cancels the process when it is being ended by an interrupt, a termination request or a hang-up
// (on Windows a console's Ctrl+C, Ctrl+Break, close, log-off or shut-down): runs `cancel` as
// ordinary code on a thread of its own, then ends the process as such a signal ends it (Linux:
// the signal's default action, so the caller sees the signal; Windows: STATUS_CONTROL_C_EXIT).
// `removeNow` is async-signal-safe; a forked child, which has no cancel thread, runs it in the
// signal handler instead (Linux). Signals a run was started with ignored stay ignored.
void InstallInterruptHandler(void (*cancel)(), void (*removeNow)());
// The bytes free for this user on the drive that holds `path` (the nearest folder of the way
// that exists, when `path` does not yet); false when the system cannot say.
bool FreeSpace(const std::filesystem::path& path, std::uint64_t& bytes);

// A write to a closed pipe, or one past the file-size limit (ulimit -f), fails with the system's
// error ("Broken pipe", "File too large") instead of ending the process by a signal (Linux), so
// that the writer's cleanup runs and the failure is named.
void IgnoreWriteSignals();

// 64 bits from the system's random source (a mix of the clock and the process otherwise).
std::uint64_t RandomWord();

}  // namespace lumo::system
