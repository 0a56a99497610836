#ifdef _WIN32
#define _CRT_RAND_S  // rand_s: the system's random numbers through the C run time
#endif

#include "common/atomic_file.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <streambuf>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#endif

namespace lumo {

namespace {

using NativeChar = std::filesystem::path::value_type;

// Large writes are handed to the system in pieces: one write of tens of MiB was measured
// several times slower than the same bytes in 1 MiB writes.
constexpr std::size_t kPiece = std::size_t{1} << 20;
constexpr std::size_t kBufferBytes = std::size_t{64} << 10;


// ---------------------------------------------------------------------------------------------
// The temporary files being written, for the interrupt handlers. A fixed table of fixed
// buffers: a signal handler may neither allocate nor lock. A slot is free (0), being filled (1),
// registered (2) or taken by the handler (3); whoever moves it out of "registered" first owns
// the name, so the handler never reads a name that is being replaced.

constexpr std::size_t kSlots = 32;
constexpr std::size_t kSlotChars = 4096;

struct Slot {
  std::atomic<int> state{0};
  NativeChar name[kSlotChars];
};
Slot gSlots[kSlots];

enum : int { kFree = 0, kFilling = 1, kRegistered = 2, kTaken = 3 };

// Returns the slot, or -1 when the name is too long or every slot is in use: such a file is
// written all the same, it is only left behind by an interrupt.
int Register(const std::filesystem::path& temporary) {
  const auto& name = temporary.native();
  if (name.size() >= kSlotChars) return -1;
  for (std::size_t i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!gSlots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    std::copy(name.begin(), name.end(), gSlots[i].name);
    gSlots[i].name[name.size()] = 0;
    gSlots[i].state.store(kRegistered, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

void Unregister(int slot) {
  if (slot < 0) return;
  int expected = kRegistered;
  gSlots[slot].state.compare_exchange_strong(expected, kFree);
}

#ifdef _WIN32

void RemoveRegistered() {
  for (Slot& slot : gSlots) {
    int expected = kRegistered;
    // The file is open with delete sharing: it goes when the ending process closes it.
    if (slot.state.compare_exchange_strong(expected, kTaken)) DeleteFileW(slot.name);
  }
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) RemoveRegistered();
  return FALSE;  // the next handler, in the end the default one, ends the process
}

void InstallInterruptHandlers() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

#else

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free slots");

extern "C" void OnTerminatingSignal(int signal) {
  const int savedErrno = errno;
  for (Slot& slot : gSlots) {
    int expected = kRegistered;
    if (slot.state.compare_exchange_strong(expected, kTaken)) unlink(slot.name);
  }
  errno = savedErrno;
  // The handler was installed with SA_RESETHAND: the signal, delivered again when this handler
  // returns, takes its default action and ends the process as it would have.
  raise(signal);
}

// Only where the signal has its default action: a run started with the signal ignored keeps
// ignoring it, and a handler someone else installed stays.
void InstallInterruptHandlers() {
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction handler {};
    handler.sa_handler = OnTerminatingSignal;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESETHAND;
    sigaction(signal, &handler, nullptr);
  }
}

#endif

void EnsureInterruptHandlers() {
  static std::once_flag once;
  std::call_once(once, InstallInterruptHandlers);
}

// ---------------------------------------------------------------------------------------------
// The system's file calls.

#ifdef _WIN32
using NativeFile = HANDLE;
const NativeFile kNoFile = INVALID_HANDLE_VALUE;
#else
using NativeFile = int;
constexpr NativeFile kNoFile = -1;
#endif

std::uint64_t RandomWord() {
  std::uint64_t word = 0;
#ifdef _WIN32
  unsigned int high = 0;
  unsigned int low = 0;
  if (rand_s(&high) == 0 && rand_s(&low) == 0) return std::uint64_t{high} << 32 | low;
  word = GetCurrentProcessId() ^ (std::uint64_t{GetCurrentThreadId()} << 32);
#else
  if (getrandom(&word, sizeof word, 0) == static_cast<ssize_t>(sizeof word)) return word;
  word = static_cast<std::uint64_t>(getpid());
#endif
  // No system randomness: still distinct between the writers of this process, and exclusive
  // creation keeps anything else from being opened.
  static std::atomic<std::uint64_t> counter{0};
  word ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15u;
  return word ^ (counter.fetch_add(1) << 40);
}

// Creates `path` only if nothing is there; `exists` tells a name already taken from other failures.
NativeFile CreateExclusive(const std::filesystem::path& path, bool& exists) {
#ifdef _WIN32
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
  return file;
#else
  int file = -1;
  do {
    file = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (file < 0 && errno == EINTR);
  exists = file < 0 && errno == EEXIST;
  return file;
#endif
}

bool WriteAt(NativeFile file, const std::uint8_t* bytes, std::size_t count, std::uint64_t offset) {
  while (count > 0) {
    const std::size_t piece = std::min(count, kPiece);
#ifdef _WIN32
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!WriteFile(file, bytes, static_cast<DWORD>(piece), &written, &at) || written == 0) return false;
#else
    const ssize_t written = pwrite(file, bytes, piece, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
#endif
    bytes += written;
    count -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return true;
}

// Reads up to `count` bytes; returns how many were read, or -1 on failure.
std::int64_t ReadAt(NativeFile file, std::uint8_t* bytes, std::size_t count, std::uint64_t offset) {
#ifdef _WIN32
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  if (!ReadFile(file, bytes, static_cast<DWORD>(count), &read, &at)) {
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return read;
#else
  ssize_t read = 0;
  do {
    read = pread(file, bytes, count, static_cast<off_t>(offset));
  } while (read < 0 && errno == EINTR);
  return read;
#endif
}

bool CloseFile(NativeFile file) {
#ifdef _WIN32
  return CloseHandle(file) != 0;
#else
  return close(file) == 0;
#endif
}

// Replaces whatever is at `to`: a link there is replaced, not followed.
bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
  // A replacing move fails while another writer's move to the same name is under way or a
  // reader holds the old file open; it is tried again for up to about a second. A folder at
  // the final name is never replaced, so it fails at once.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return false;
    const DWORD attributes = GetFileAttributesW(to.c_str());
    if (attempt >= 100 || (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0))
      return false;
    Sleep(10);
  }
#else
  return rename(from.c_str(), to.c_str()) == 0;
#endif
}

void RemoveFile(const std::filesystem::path& path) {
#ifdef _WIN32
  DeleteFileW(path.c_str());
#else
  unlink(path.c_str());
#endif
}

// ---------------------------------------------------------------------------------------------

// The final name's part of a temporary name, shortened so that the whole name stays within
// the 255 units a file name may have; never cut inside a character. A final name that is itself
// too long is kept whole: its temporary file cannot be created, which is the failure to report.
std::filesystem::path::string_type NamePart(const std::filesystem::path& path) {
  constexpr std::size_t kLongest = 200;
  constexpr std::size_t kLongestFileName = 255;
  auto name = path.filename().native();
  if (name.size() <= kLongest || name.size() > kLongestFileName) return name;
  std::size_t cut = kLongest;
#ifdef _WIN32
  while (cut > 0 && name[cut] >= 0xDC00 && name[cut] <= 0xDFFF) --cut;  // a surrogate pair's second half
#else
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // a UTF-8 continuation
#endif
  name.resize(cut);
  return name;
}

std::string Hex16(std::uint64_t word) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, word >>= 4) text[static_cast<std::size_t>(i)] = kDigits[word & 0xF];
  return text;
}

// An open temporary file; removed unless it was renamed to its final name.
class TemporaryFile {
 public:
  TemporaryFile(const std::filesystem::path& path, const std::string& cannotCreate) {
    const std::filesystem::path folder = path.parent_path();
    const auto namePart = NamePart(path);
    // A name already taken (by a leftover, by another run, or by something planted) is never
    // opened; another random name is tried.
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::filesystem::path name(std::filesystem::path::string_type(1, NativeChar('.')));
      name += namePart;
      name += "." + Hex16(RandomWord()) + ".tmp";
      name_ = folder / name;
      bool exists = false;
      file_ = CreateExclusive(name_, exists);
      if (file_ != kNoFile) {
        slot_ = Register(name_);
        return;
      }
      if (!exists) break;
    }
    throw std::runtime_error(cannotCreate);
  }
  ~TemporaryFile() {
    if (file_ != kNoFile) CloseFile(file_);
    if (!renamed_) RemoveFile(name_);
    Unregister(slot_);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  NativeFile file() const { return file_; }
  bool Close() {
    const bool closed = CloseFile(file_);
    file_ = kNoFile;
    return closed;
  }
  bool RenameTo(const std::filesystem::path& path) {
    renamed_ = RenameOver(name_, path);
    return renamed_;
  }

 private:
  std::filesystem::path name_;
  NativeFile file_ = kNoFile;
  int slot_ = -1;
  bool renamed_ = false;
};

// An output stream's buffer over the temporary file, with seeking. While the content is
// written front to back, every byte also goes to the observer's sink; once the writer seeks,
// the sink is left alone and the finished file is read back instead.
class FileStreamBuffer final : public std::streambuf {
 public:
  FileStreamBuffer(NativeFile file, WrittenFileSink* sink) : file_(file), sink_(sink), buffer_(kBufferBytes) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }

  bool Finish() { return Flush() && !failed_; }
  bool Sequential() const { return !moved_; }
  std::uint64_t Size() const { return size_; }

 protected:
  int_type overflow(int_type c) override {
    if (!Flush()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    const auto size = static_cast<std::size_t>(count);
    if (size > static_cast<std::size_t>(epptr() - pptr())) {
      if (!Flush()) return 0;
      if (size >= buffer_.size()) return Put(reinterpret_cast<const std::uint8_t*>(bytes), size) ? count : 0;
    }
    std::memcpy(pptr(), bytes, size);
    pbump(static_cast<int>(size));
    return count;
  }

  int sync() override { return Flush() ? 0 : -1; }

  pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override {
    const pos_type failed(off_type(-1));
    if ((which & std::ios_base::out) == 0) return failed;
    const std::uint64_t here = position_ + static_cast<std::uint64_t>(pptr() - pbase());
    std::int64_t base = 0;
    if (direction == std::ios_base::cur) base = static_cast<std::int64_t>(here);
    if (direction == std::ios_base::end) base = static_cast<std::int64_t>(std::max(size_, here));
    const std::int64_t target = base + offset;
    if (target < 0) return failed;
    if (static_cast<std::uint64_t>(target) == here) return pos_type(off_type(target));  // tellp
    if (!Flush()) return failed;
    position_ = static_cast<std::uint64_t>(target);
    moved_ = true;
    return pos_type(off_type(target));
  }

  pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
    return seekoff(off_type(position), std::ios_base::beg, which);
  }

 private:
  bool Flush() {
    const auto count = static_cast<std::size_t>(pptr() - pbase());
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return count == 0 || Put(reinterpret_cast<const std::uint8_t*>(buffer_.data()), count);
  }

  bool Put(const std::uint8_t* bytes, std::size_t count) {
    if (failed_ || !WriteAt(file_, bytes, count, position_)) {
      failed_ = true;
      return false;
    }
    if (sink_ != nullptr && !moved_) sink_->Append({bytes, count});
    position_ += count;
    size_ = std::max(size_, position_);
    return true;
  }

  NativeFile file_;
  WrittenFileSink* sink_;
  std::vector<char> buffer_;
  std::uint64_t position_ = 0;  // of the buffer's first byte in the file
  std::uint64_t size_ = 0;
  bool moved_ = false;
  bool failed_ = false;
};

// Hands the finished file to a fresh sink, front to back.
bool ReadBack(NativeFile file, std::uint64_t size, WrittenFileSink& sink) {
  std::vector<std::uint8_t> piece(std::min<std::uint64_t>(size, kPiece));
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - at));
    const std::int64_t read = ReadAt(file, piece.data(), want, at);
    if (read <= 0) return false;
    sink.Append({piece.data(), static_cast<std::size_t>(read)});
    at += static_cast<std::uint64_t>(read);
  }
  return true;
}

}  // namespace

void WriteFileAtomically(const std::filesystem::path& path, const AtomicWriteMessages& messages,
                         const std::function<void(std::ostream&)>& write) {
  WriteFileAtomically(path, messages, write, SinkFactory());
}

void WriteFileAtomically(const std::filesystem::path& path, const AtomicWriteMessages& messages,
                         const std::function<void(std::ostream&)>& write, const SinkFactory& sinks) {
  EnsureInterruptHandlers();
  TemporaryFile temporary(path, messages.cannotCreate);
  std::unique_ptr<WrittenFileSink> sink = sinks ? sinks() : nullptr;

  FileStreamBuffer buffer(temporary.file(), sink.get());
  std::ostream out(&buffer);
  write(out);
  bool complete = !out.fail() && buffer.Finish();
  if (complete && sinks && !buffer.Sequential()) {
    sink.reset();
    sink = sinks();
    if (sink != nullptr) complete = ReadBack(temporary.file(), buffer.Size(), *sink);
  }
  complete = temporary.Close() && complete;
  if (!complete || !temporary.RenameTo(path)) throw std::runtime_error(messages.writeFailed);
  if (sink != nullptr) sink->Committed(path, buffer.Size());
}

void WriteFileAtomically(const std::filesystem::path& path, const AtomicWriteMessages& messages,
                         std::span<const std::uint8_t> bytes) {
  WriteFileAtomically(path, messages, [&](std::ostream& out) {
    for (std::size_t at = 0; at < bytes.size() && out; at += kPiece) {
      const std::size_t count = std::min(kPiece, bytes.size() - at);
      out.write(reinterpret_cast<const char*>(bytes.data() + at), static_cast<std::streamsize>(count));
    }
  });
}

}  // namespace lumo
