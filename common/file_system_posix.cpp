// The file-system calls on Linux: everything inside a folder through openat and its siblings on
// the folder's descriptor, with O_NOFOLLOW, so that no link is ever followed below the root.

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <system_error>

#include "common/file_system.h"

namespace lumo::system {

namespace {

// Large writes are handed to the system in pieces: one write of tens of MiB was measured
// several times slower than the same bytes in 1 MiB writes.
constexpr std::size_t kPiece = std::size_t{1} << 20;

template <class Call>
auto Retry(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// What is at `name` in `folder`, not following a link.
Outcome KindAt(int folder, const char* name) {
  struct stat status {};
  if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? Outcome::Missing : Outcome::Failed;
  if (S_ISLNK(status.st_mode)) return Outcome::Link;
  return S_ISDIR(status.st_mode) ? Outcome::Done : Outcome::WrongKind;
}

// Whether two open files lie on the same device (false when either cannot be asked).
bool SameDevice(int a, int b) {
  struct stat first {}, second {};
  return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev;
}

FileIdentity IdentityOfStatus(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace

ErrorCode LastError() { return static_cast<ErrorCode>(errno); }

std::string ErrorText(ErrorCode code) { return std::generic_category().message(static_cast<int>(code)); }

bool Handle::Close() {
  if (handle_ == kNoHandle) return true;
  const int handle = handle_;
  handle_ = kNoHandle;
  return close(handle) == 0;
}

Outcome OpenRoot(const std::filesystem::path& path, bool create, Folder& folder) {
  if (create) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) {
      errno = error.value();
      return Outcome::Failed;
    }
  }
  const int handle = Retry([&] { return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (handle < 0) {
    if (errno == ENOENT) return Outcome::Missing;
    return errno == ENOTDIR ? Outcome::WrongKind : Outcome::Failed;
  }
  folder.handle = Handle(handle);
  folder.path = path;
  return Outcome::Done;
}

Outcome OpenFolder(const Folder& parent, const NativeString& name, bool create, Folder& folder) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int handle = Retry(
        [&] { return openat(parent.handle.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (handle >= 0) {
      Handle owned(handle);
      // A folder on another device is a mount point: it is not entered, as a link is not.
      if (!SameDevice(parent.handle.get(), handle)) return Outcome::Link;
      folder.handle = std::move(owned);
      folder.path = parent.path / name;
      return Outcome::Done;
    }
    const int error = errno;
    if (error == ELOOP || error == ENOTDIR) {
      // A link (O_NOFOLLOW refuses it), or something else that is not a folder.
      const Outcome kind = KindAt(parent.handle.get(), name.c_str());
      errno = error;
      if (kind == Outcome::Link) return Outcome::Link;
      return kind == Outcome::Missing ? Outcome::Failed : Outcome::WrongKind;
    }
    if (error != ENOENT) return Outcome::Failed;
    if (!create) return Outcome::Missing;
    // Made here, or by a racing writer of the same tree: either way it is opened next.
    if (mkdirat(parent.handle.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return Outcome::Failed;
  }
  return Outcome::Failed;
}

Outcome OpenRegularFile(const Folder& parent, const NativeString& name, Handle& file, std::uint64_t& size) {
  // The kind is looked at before anything is opened: opening a device can act (a terminal
  // multiplexer hands out a new terminal, a tape rewinds), so only a regular file is opened.
  struct stat seen {};
  if (fstatat(parent.handle.get(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Outcome::Missing : Outcome::Failed;
  if (S_ISLNK(seen.st_mode)) return Outcome::Link;
  if (!S_ISREG(seen.st_mode)) return Outcome::WrongKind;
  // O_NONBLOCK and O_NOCTTY: should something else have taken the name since, a FIFO still
  // opens at once and a terminal does not become this process's; it is refused below.
  const int handle = Retry([&] {
    return openat(parent.handle.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  });
  if (handle < 0) {
    if (errno == ENOENT) return Outcome::Missing;
    if (errno == ELOOP) return Outcome::Link;
    return Outcome::Failed;
  }
  file = Handle(handle);
  struct stat status {};
  if (fstat(handle, &status) != 0) return Outcome::Failed;
  if (!S_ISREG(status.st_mode) || status.st_dev != seen.st_dev || status.st_ino != seen.st_ino) return Outcome::WrongKind;
  if (!SameDevice(parent.handle.get(), handle)) return Outcome::Link;  // a file mounted over the name
  size = static_cast<std::uint64_t>(status.st_size);
  return Outcome::Done;
}

Outcome CreateExclusive(const Folder& parent, const NativeString& name, Handle& file) {
  const int handle = Retry([&] {
    return openat(parent.handle.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  });
  if (handle < 0) return errno == EEXIST ? Outcome::Exists : Outcome::Failed;
  file = Handle(handle);
  return Outcome::Done;
}

bool WriteAt(const Handle& file, const std::uint8_t* bytes, std::size_t count, std::uint64_t offset) {
  while (count > 0) {
    const std::size_t piece = std::min(count, kPiece);
    const ssize_t written = pwrite(file.get(), bytes, piece, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = ENOSPC;
      return false;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return true;
}

std::int64_t ReadAt(const Handle& file, std::uint8_t* bytes, std::size_t count, std::uint64_t offset) {
  return Retry([&] { return pread(file.get(), bytes, count, static_cast<off_t>(offset)); });
}

bool RenameInFolder(const Folder& folder, const NativeString& from, const NativeString& to) {
  return renameat(folder.handle.get(), from.c_str(), folder.handle.get(), to.c_str()) == 0;
}

bool RemoveInFolder(const Folder& folder, const NativeString& name) {
  return unlinkat(folder.handle.get(), name.c_str(), 0) == 0;
}

bool IdentityOf(const Handle& handle, FileIdentity& identity) {
  struct stat status {};
  if (fstat(handle.get(), &status) != 0) return false;
  identity = IdentityOfStatus(status);
  return true;
}

bool IdentityOfPath(const std::filesystem::path& path, FileIdentity& identity) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return false;
  identity = IdentityOfStatus(status);
  return true;
}

bool DuplicateFolder(const Folder& folder, Folder& copy) {
  const int handle = fcntl(folder.handle.get(), F_DUPFD_CLOEXEC, 0);
  if (handle < 0) return false;
  copy.handle = Handle(handle);
  copy.path = folder.path;
  return true;
}

Outcome CreateFolder(const Folder& parent, const NativeString& name) {
  if (mkdirat(parent.handle.get(), name.c_str(), 0777) == 0) return Outcome::Done;
  return errno == EEXIST ? Outcome::Exists : Outcome::Failed;
}

bool RemoveEmptyFolder(const Folder& parent, const NativeString& name, const FileIdentity& expected) {
  struct stat status {};
  if (fstatat(parent.handle.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(status.st_mode) || !(IdentityOfStatus(status) == expected)) {
    errno = ENOENT;
    return false;
  }
  // The system refuses a folder that holds anything.
  return unlinkat(parent.handle.get(), name.c_str(), AT_REMOVEDIR) == 0;
}

Outcome OpenForAppend(const Folder& parent, const NativeString& name, Handle& file) {
  const int handle =
      Retry([&] { return openat(parent.handle.get(), name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC); });
  if (handle < 0) {
    if (errno == ENOENT) return Outcome::Missing;
    return errno == ELOOP ? Outcome::Link : Outcome::Failed;
  }
  file = Handle(handle);
  return Outcome::Done;
}

bool Append(const Handle& file, const std::uint8_t* bytes, std::size_t count) {
  const ssize_t written = Retry([&] { return write(file.get(), bytes, count); });
  if (written >= 0 && static_cast<std::size_t>(written) != count) errno = ENOSPC;
  return written >= 0 && static_cast<std::size_t>(written) == count;
}

bool ListFolder(const Folder& folder, std::vector<FolderEntry>& entries) {
  // The stream takes its own descriptor, so the folder's stays open for the caller.
  const int handle = Retry([&] { return openat(folder.handle.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (handle < 0) return false;
  DIR* stream = fdopendir(handle);
  if (stream == nullptr) {
    close(handle);
    return false;
  }
  errno = 0;
  while (const dirent* entry = readdir(stream)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry item{name, EntryKind::Other};
    struct stat status {};
    if (fstatat(handle, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(status.st_mode)) item.kind = EntryKind::Link;
      else if (S_ISDIR(status.st_mode)) item.kind = EntryKind::Folder;
      else if (S_ISREG(status.st_mode)) item.kind = EntryKind::File;
    }
    entries.push_back(std::move(item));
    errno = 0;
  }
  const bool complete = errno == 0;
  closedir(stream);
  return complete;
}

Outcome LockFolder(const Folder& folder, Handle& lock) {
  // A descriptor of its own: flock belongs to the open file, and the caller's folder handle may
  // be closed before the run ends.
  const int handle = Retry([&] { return openat(folder.handle.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (handle < 0) return Outcome::Failed;
  Handle owned(handle);
  if (Retry([&] { return flock(handle, LOCK_EX | LOCK_NB); }) != 0) {
    return errno == EWOULDBLOCK ? Outcome::Exists : Outcome::Failed;
  }
  lock = std::move(owned);
  return Outcome::Done;
}

Outcome ProbeFolderLock(const Folder& folder) {
  const int handle = Retry([&] { return openat(folder.handle.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (handle < 0) return Outcome::Failed;
  const Handle owned(handle);  // closing it drops the shared lock
  if (Retry([&] { return flock(handle, LOCK_SH | LOCK_NB); }) == 0) return Outcome::Done;
  return errno == EWOULDBLOCK ? Outcome::Exists : Outcome::Failed;
}

NativeString RemovableName(const Folder&, const NativeString& name) { return name; }

void RemoveForInterrupt(NativeHandle folder, const NativeChar* name) { unlinkat(folder, name, 0); }

namespace {

// A signal handler may do next to nothing: it names the signal and wakes the cancel thread,
// which does the cleanup as ordinary code (it may wait for the writers to leave the creation of
// a file) and then ends the process by the same signal.
void (*gCancel)() = nullptr;
void (*gRemoveNow)() = nullptr;
std::atomic<int> gSignal{0};
sem_t gWake;
pid_t gCancelThreadProcess = 0;  // the process the cancel thread runs in

[[noreturn]] void EndBySignal(int signal) {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(signal, &standard, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);  // the default action ends the process, as the signal would have
  _exit(128 + signal);
}

extern "C" void OnTerminatingSignal(int signal) {
  const int savedErrno = errno;
  int none = 0;
  gSignal.compare_exchange_strong(none, signal);
  if (getpid() != gCancelThreadProcess) {
    // A child forked without the cancel thread: the files are removed here, then it ends.
    if (gRemoveNow != nullptr) gRemoveNow();
    EndBySignal(signal);
  }
  sem_post(&gWake);  // a second signal while the first is handled only wakes it again
  errno = savedErrno;
}

void* CancelThread(void*) {
  while (sem_wait(&gWake) != 0) {
  }
  if (gCancel != nullptr) gCancel();
  EndBySignal(gSignal.load());
}

}  // namespace

// Only where the signal has its default action: a run started with the signal ignored (nohup)
// keeps ignoring it, and a handler someone else installed stays.
void InstallInterruptHandler(void (*cancel)(), void (*removeNow)()) {
  gCancel = cancel;
  gRemoveNow = removeNow;
  sem_init(&gWake, 0, 0);
  gCancelThreadProcess = getpid();
  pthread_t thread;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // Without its thread the handler removes the files itself, as in a forked child.
  if (pthread_create(&thread, &attributes, CancelThread, nullptr) != 0) gCancelThreadProcess = 0;
  pthread_attr_destroy(&attributes);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction handler {};
    handler.sa_handler = OnTerminatingSignal;
    sigemptyset(&handler.sa_mask);
    sigaction(signal, &handler, nullptr);
  }
}

bool FreeSpace(const std::filesystem::path& path, std::uint64_t& bytes) {
  for (std::filesystem::path at = path.empty() ? "." : path;; at = at.parent_path()) {
    if (at.empty()) at = ".";
    struct statvfs drive {};
    if (statvfs(at.c_str(), &drive) == 0) {
      bytes = std::uint64_t{drive.f_bavail} * drive.f_frsize;
      return true;
    }
    if (errno != ENOENT || at == "." || at == at.parent_path()) return false;
  }
}

void IgnoreWriteSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

std::uint64_t RandomWord() {
  std::uint64_t word = 0;
  if (getrandom(&word, sizeof word, 0) == static_cast<ssize_t>(sizeof word)) return word;
  // No system randomness: still distinct between the writers of this process, and exclusive
  // creation keeps anything else from being opened.
  static std::atomic<std::uint64_t> counter{0};
  word = static_cast<std::uint64_t>(getpid());
  word ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15u;
  return word ^ (counter.fetch_add(1) << 40);
}

}  // namespace lumo::system
