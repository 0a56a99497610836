#include "common/temporary_files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "common/message.h"

namespace lumo {

namespace {

using system::NativeChar;
using system::NativeString;

// A fixed table of fixed buffers: a signal handler may neither allocate nor lock. A slot is free
// (0), being filled (1), registered (2) or taken by the handler (3); whoever moves it out of
// "registered" first owns the name, so the handler never reads a name that is being replaced.
constexpr std::size_t kSlots = 64;
constexpr std::size_t kSlotChars = 4096;

static_assert(std::atomic<int>::is_always_lock_free, "the interrupt handler needs lock-free slots");

struct Slot {
  std::atomic<int> state{0};
  system::NativeHandle folder = system::kNoHandle;
  NativeChar name[kSlotChars];
};
Slot gSlots[kSlots];

enum : int { kFree = 0, kFilling = 1, kRegistered = 2, kTaken = 3 };

void RemoveRegistered() {
  for (Slot& slot : gSlots) {
    int expected = kRegistered;
    if (slot.state.compare_exchange_strong(expected, kTaken)) system::RemoveForInterrupt(slot.folder, slot.name);
  }
}

// Writers wait here for a free slot.
std::mutex gSlotsMutex;
std::condition_variable gSlotFreed;

// Held while a temporary file is registered and created, and by the cancel for good: once the
// cancel holds it no new temporary file can appear, so every one there is is registered and
// removed. Without it a writer on another thread could create a file just after the removal
// and leave it behind when the process ends.
std::mutex gCreation;
std::atomic<bool> gCancelling{false};

std::mutex gNoticeMutex;
std::function<void()> gNotice;

[[noreturn]] void WaitForTheEnd() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void Cancel() {
  if (gCancelling.exchange(true)) WaitForTheEnd();  // a second cancel leaves the end to the first
  gCreation.lock();  // held until the process ends
  RemoveRegistered();
  const std::lock_guard lock(gNoticeMutex);
  if (gNotice) gNotice();
}

constexpr std::size_t kNamePartLimit = 200;
constexpr std::size_t kLongestFileName = 255;

// The final name's part of a temporary name, shortened so that the whole name stays within the
// 255 units a file name may have; never cut inside a character. A final name that is itself too
// long is kept whole: its temporary file cannot be created, which is the failure to report.
NativeString NamePart(const NativeString& name) {
  if (name.size() <= kNamePartLimit || name.size() > kLongestFileName) return name;
  std::size_t cut = kNamePartLimit;
#ifdef _WIN32
  while (cut > 0 && name[cut] >= 0xDC00 && name[cut] <= 0xDFFF) --cut;  // a surrogate pair's second half
#else
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // a UTF-8 continuation
#endif
  return name.substr(0, cut);
}

bool IsHexDigit(NativeChar c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

void EnsureInterruptHandlers() {
  static std::once_flag once;
  std::call_once(once, [] { system::InstallInterruptHandler(Cancel, RemoveRegistered); });
}

void PrepareProcessSignals() {
  system::IgnoreWriteSignals();
  EnsureInterruptHandlers();
}

NativeString TemporaryName(const NativeString& finalName) {
  std::uint64_t word = system::RandomWord();
  NativeString digits(16, NativeChar('0'));
  for (int i = 15; i >= 0; --i, word >>= 4) digits[static_cast<std::size_t>(i)] = NativeChar(kHexDigits[word & 0xF]);
  NativeString name(1, NativeChar('.'));
  name += NamePart(finalName);
  name += NativeChar('.');
  name += digits;
  for (const char c : std::string(".tmp")) name += NativeChar(c);
  return name;
}

bool IsTemporaryName(const NativeString& name) {
  // "." + at least one unit + "." + 16 hex digits + ".tmp"
  constexpr std::size_t kTail = 1 + 16 + 4;
  if (name.size() < 2 + kTail || name[0] != NativeChar('.')) return false;
  const std::size_t dot = name.size() - kTail;
  if (name[dot] != NativeChar('.')) return false;
  for (std::size_t i = dot + 1; i < dot + 17; ++i) {
    if (!IsHexDigit(name[i])) return false;
  }
  return name.compare(dot + 17, 4, NativeString{NativeChar('.'), NativeChar('t'), NativeChar('m'), NativeChar('p')}) == 0;
}

CreationGate::CreationGate() {
  if (gCancelling.load()) WaitForTheEnd();
  gCreation.lock();
}

CreationGate::~CreationGate() { gCreation.unlock(); }

int RegisterTemporary(const system::Folder& folder, const NativeString& name) {
  const NativeString removable = system::RemovableName(folder, name);
  if (removable.size() >= kSlotChars) return -1;
  // Every slot in use (more writers at once than slots): wait for one to be freed rather than
  // write a file that an interrupt would leave behind.
  std::unique_lock lock(gSlotsMutex);
  for (;;) {
    for (std::size_t i = 0; i < kSlots; ++i) {
      int expected = kFree;
      if (!gSlots[i].state.compare_exchange_strong(expected, kFilling)) continue;
      gSlots[i].folder = folder.handle.get();
      std::copy(removable.begin(), removable.end(), gSlots[i].name);
      gSlots[i].name[removable.size()] = 0;
      gSlots[i].state.store(kRegistered, std::memory_order_release);
      return static_cast<int>(i);
    }
    gSlotFreed.wait_for(lock, std::chrono::milliseconds(100));
  }
}

void UnregisterTemporary(int slot) {
  if (slot < 0) return;
  int expected = kRegistered;
  if (gSlots[slot].state.compare_exchange_strong(expected, kFree)) {
    { const std::lock_guard lock(gSlotsMutex); }
    gSlotFreed.notify_one();
  }
}

bool Cancelling() { return gCancelling.load(); }

void WaitIfCancelling() {
  if (gCancelling.load()) WaitForTheEnd();
}

CancelNotice::CancelNotice(std::function<void()> notice) {
  const std::lock_guard lock(gNoticeMutex);
  gNotice = std::move(notice);
}

CancelNotice::~CancelNotice() {
  const std::lock_guard lock(gNoticeMutex);
  gNotice = nullptr;
}

}  // namespace lumo
