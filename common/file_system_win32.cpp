// The file-system calls on Windows. Each name below a folder is opened as itself
// (FILE_FLAG_OPEN_REPARSE_POINT), so a junction or a symbolic link is seen, never entered; the
// folders of the way are held open without delete sharing while the caller works in them, so
// that the full paths the calls take keep naming what was checked.

#define _CRT_RAND_S  // rand_s: the system's random numbers through the C run time
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "common/file_system.h"

namespace lumo::system {

namespace {

constexpr std::size_t kPiece = std::size_t{1} << 20;

// Folders are held with read and write sharing but not delete sharing: others may work in them,
// but none can be renamed, removed or replaced while it is held.
constexpr DWORD kFolderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

HANDLE OpenAsItself(const std::filesystem::path& path, DWORD access, DWORD sharing) {
  return CreateFileW(path.c_str(), access, sharing, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// A name of one folder or file holds at most 255 UTF-16 units on Windows' file systems. A longer
// one is refused here with the system's own code for it: Wine passes such a name on to a file
// system that answers "not found".
constexpr std::size_t kLongestName = 255;
bool NameFits(const NativeString& name) {
  if (name.size() <= kLongestName) return true;
  SetLastError(ERROR_FILENAME_EXCED_RANGE);
  return false;
}

// A replacing move is refused as "access denied" also when the file at `target` is open in
// another program that does not share it; the system's code for that ("in use") is the truer
// reason, found by asking to delete the file.
DWORD InUseOr(const std::filesystem::path& target, DWORD error) {
  if (error != ERROR_ACCESS_DENIED) return error;
  const HANDLE probe = CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return error;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION ? ERROR_SHARING_VIOLATION : error;
}

// Link, WrongKind or Done (a folder), by the open handle's attributes.
Outcome FolderKind(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) return Outcome::Failed;
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Outcome::Link;
  return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Outcome::Done : Outcome::WrongKind;
}

std::string Utf8(const wchar_t* text, int length) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(bytes, 0)), '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
  return out;
}

// Makes `path` and the missing folders above it with the system's own calls, so that a failure
// leaves the system's code of the call that failed (never the run time's error number).
bool CreateFolders(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return true;  // what is there is judged by the caller
  if (!IsMissing(GetLastError())) return false;
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty() && parent != path && !CreateFolders(parent))
    return false;
  if (!NameFits(path.filename().native())) return false;
  return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

ErrorCode LastError() { return GetLastError(); }

std::string ErrorText(ErrorCode code) {
  wchar_t* text = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length = FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0) length = FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0) return "system error " + std::to_string(code);
  std::string message = Utf8(text, static_cast<int>(length));
  LocalFree(text);
  // The system's texts end with a full stop and a line end; a failure line adds its own.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                              message.back() == '.'))
    message.pop_back();
  return message;
}

bool Handle::Close() {
  if (handle_ == kNoHandle) return true;
  const HANDLE handle = handle_;
  handle_ = kNoHandle;
  return CloseHandle(handle) != 0;
}

Outcome OpenRoot(const std::filesystem::path& path, bool create, Folder& folder) {
  if (create && !CreateFolders(path)) return Outcome::Failed;
  // The root may be a link: the user named it, so it is followed.
  const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kFolderSharing, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return IsMissing(GetLastError()) ? Outcome::Missing : Outcome::Failed;
  Handle owned(handle);
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) return Outcome::Failed;
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Outcome::WrongKind;
  folder.handle = std::move(owned);
  folder.path = path;
  return Outcome::Done;
}

Outcome OpenFolder(const Folder& parent, const NativeString& name, bool create, Folder& folder) {
  if (!NameFits(name)) return Outcome::Failed;
  const std::filesystem::path path = parent.path / name;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const HANDLE handle = OpenAsItself(path, FILE_READ_ATTRIBUTES, kFolderSharing);
    if (handle != INVALID_HANDLE_VALUE) {
      Handle owned(handle);
      const Outcome kind = FolderKind(handle);
      if (kind != Outcome::Done) return kind;
      folder.handle = std::move(owned);
      folder.path = path;
      return Outcome::Done;
    }
    if (!IsMissing(GetLastError())) return Outcome::Failed;
    if (!create) return Outcome::Missing;
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return Outcome::Failed;
  }
  return Outcome::Failed;
}

Outcome OpenRegularFile(const Folder& parent, const NativeString& name, Handle& file, std::uint64_t& size) {
  const HANDLE handle = OpenAsItself(parent.path / name, GENERIC_READ, FILE_SHARE_READ);
  if (handle == INVALID_HANDLE_VALUE) return IsMissing(GetLastError()) ? Outcome::Missing : Outcome::Failed;
  file = Handle(handle);
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) return Outcome::Failed;
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Outcome::Link;
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || GetFileType(handle) != FILE_TYPE_DISK)
    return Outcome::WrongKind;
  size = std::uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
  return Outcome::Done;
}

Outcome CreateExclusive(const Folder& parent, const NativeString& name, Handle& file) {
  if (!NameFits(name)) return Outcome::Failed;
  const std::filesystem::path path = parent.path / name;
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? Outcome::Exists : Outcome::Failed;
  }
  file = Handle(handle);
  return Outcome::Done;
}

bool WriteAt(const Handle& file, const std::uint8_t* bytes, std::size_t count, std::uint64_t offset) {
  while (count > 0) {
    const std::size_t piece = std::min(count, kPiece);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes, static_cast<DWORD>(piece), &written, &at)) return false;
    if (written == 0) {
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
    bytes += written;
    count -= written;
    offset += written;
  }
  return true;
}

std::int64_t ReadAt(const Handle& file, std::uint8_t* bytes, std::size_t count, std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  if (!ReadFile(file.get(), bytes, static_cast<DWORD>(std::min(count, kPiece)), &read, &at)) {
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return read;
}

bool RenameInFolder(const Folder& folder, const NativeString& from, const NativeString& to) {
  const std::filesystem::path source = folder.path / from;
  const std::filesystem::path target = folder.path / to;
  // A replacing move fails while another writer's move to the same name is under way or a
  // reader holds the old file open; it is tried again for up to about a second. A folder at
  // the final name is never replaced, so it fails at once.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return false;
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attempt >= 100 || (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
      SetLastError(InUseOr(target, error));
      return false;
    }
    Sleep(10);
  }
}

bool RemoveInFolder(const Folder& folder, const NativeString& name) {
  return DeleteFileW((folder.path / name).c_str()) != 0;
}

bool IdentityOf(const Handle& handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle.get(), &information)) return false;
  identity = {information.dwVolumeSerialNumber, std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow};
  return true;
}

bool IdentityOfPath(const std::filesystem::path& path, FileIdentity& identity) {
  const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const Handle owned(handle);
  return IdentityOf(owned, identity);
}

bool DuplicateFolder(const Folder& folder, Folder& copy) {
  HANDLE handle = nullptr;
  const HANDLE process = GetCurrentProcess();
  if (!DuplicateHandle(process, folder.handle.get(), process, &handle, 0, FALSE, DUPLICATE_SAME_ACCESS)) return false;
  copy.handle = Handle(handle);
  copy.path = folder.path;
  return true;
}

Outcome CreateFolder(const Folder& parent, const NativeString& name) {
  if (!NameFits(name)) return Outcome::Failed;
  if (CreateDirectoryW((parent.path / name).c_str(), nullptr)) return Outcome::Done;
  return GetLastError() == ERROR_ALREADY_EXISTS ? Outcome::Exists : Outcome::Failed;
}

bool RemoveEmptyFolder(const Folder& parent, const NativeString& name, const FileIdentity& expected) {
  // Opened as itself with the right to delete, checked to be the same folder, and marked for
  // deletion through that handle: the system refuses a folder that is not empty.
  const HANDLE handle = OpenAsItself(parent.path / name, DELETE | FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const Handle owned(handle);
  FileIdentity identity;
  if (FolderKind(handle) != Outcome::Done || !IdentityOf(owned, identity) || !(identity == expected)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

Outcome OpenForAppend(const Folder& parent, const NativeString& name, Handle& file) {
  const HANDLE handle = OpenAsItself(parent.path / name, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (handle == INVALID_HANDLE_VALUE) return IsMissing(GetLastError()) ? Outcome::Missing : Outcome::Failed;
  Handle owned(handle);
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) return Outcome::Failed;
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Outcome::Link;
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Outcome::WrongKind;
  file = std::move(owned);
  return Outcome::Done;
}

bool Append(const Handle& file, const std::uint8_t* bytes, std::size_t count) {
  DWORD written = 0;
  if (!WriteFile(file.get(), bytes, static_cast<DWORD>(count), &written, nullptr)) return false;
  if (written != count) SetLastError(ERROR_DISK_FULL);
  return written == count;
}

bool ListFolder(const Folder& folder, std::vector<FolderEntry>& entries) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW((folder.path / L"*").c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    FolderEntry item{name, EntryKind::File};
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) item.kind = EntryKind::Link;
    else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) item.kind = EntryKind::Folder;
    entries.push_back(std::move(item));
  } while (FindNextFileW(search, &found));
  const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(search);
  return complete;
}

Outcome LockFolder(const Folder& folder, Handle& lock) {
  const std::filesystem::path path = folder.path / kLockFileName;
  // No sharing at all: a second run cannot open it. Delete-on-close: the system removes it when
  // the handle goes, also when the process is killed, so no stale lock stays behind. While the
  // last run's file is being removed, opening it is refused as access denied for a moment.
  for (int attempt = 0;; ++attempt) {
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      lock = Handle(handle);
      return Outcome::Done;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return Outcome::Exists;
    if (error != ERROR_ACCESS_DENIED || attempt >= 50) return Outcome::Failed;
    Sleep(10);
  }
}

Outcome ProbeFolderLock(const Folder& folder) {
  const std::filesystem::path path = folder.path / kLockFileName;
  // A run holds the file without sharing: opening it to read is refused while the run lasts.
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return Outcome::Done;  // a file no run holds
  }
  const DWORD error = GetLastError();
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return Outcome::Exists;
  // None there, or one that the run that ended is removing.
  return IsMissing(error) || error == ERROR_ACCESS_DENIED ? Outcome::Done : Outcome::Failed;
}

NativeString RemovableName(const Folder& folder, const NativeString& name) { return (folder.path / name).native(); }

void RemoveForInterrupt(NativeHandle, const NativeChar* name) {
  // The file is open with delete sharing: it goes when the ending process closes it.
  DeleteFileW(name);
}

namespace {

void (*gCancel)() = nullptr;

// The system calls this on a thread of its own. A Ctrl+C is not delivered at all to a process
// started with Ctrl+C ignored (the flag a parent passes on), so such a run goes on.
BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (gCancel != nullptr) gCancel();
      std::fflush(stdout);
      std::fflush(stderr);
      // How a program ended by Ctrl+C ends on Windows; also for a closed console, whose
      // program the system would otherwise end a few seconds later with no cleanup.
      TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void InstallInterruptHandler(void (*cancel)(), void (*)()) {
  gCancel = cancel;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool FreeSpace(const std::filesystem::path& path, std::uint64_t& bytes) {
  for (std::filesystem::path at = path.empty() ? L"." : path;; at = at.parent_path()) {
    if (at.empty()) at = L".";
    ULARGE_INTEGER available{}, total{}, free{};
    if (GetDiskFreeSpaceExW(at.c_str(), &available, &total, &free)) {
      bytes = available.QuadPart;  // what this user may fill (quotas included)
      return true;
    }
    if (!IsMissing(GetLastError()) || at == L"." || at == at.parent_path()) return false;
  }
}

void IgnoreWriteSignals() {}  // such writes fail with an error; nothing ends the process

std::uint64_t RandomWord() {
  unsigned int high = 0;
  unsigned int low = 0;
  if (rand_s(&high) == 0 && rand_s(&low) == 0) return std::uint64_t{high} << 32 | low;
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t word = GetCurrentProcessId() ^ (std::uint64_t{GetCurrentThreadId()} << 32);
  word ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15u;
  return word ^ (counter.fetch_add(1) << 40);
}

}  // namespace lumo::system
