#include "common/temporary_files.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "common/message.h"

namespace lumo {

namespace {

using system::NativeChar;
using system::NativeString;

// A fixed table of fixed buffers: a signal handler may neither allocate nor lock. A slot is free
// (0), being filled (1), registered (2) or taken by the handler (3); whoever moves it out of
// "registered" first owns the name, so the handler never reads a name that is being replaced.
constexpr std::size_t kSlots = 32;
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
  std::call_once(once, [] { system::InstallInterruptHandler(RemoveRegistered); });
}

void PrepareProcessSignals() {
  system::IgnoreBrokenPipe();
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

int RegisterTemporary(const system::Folder& folder, const NativeString& name) {
  const NativeString removable = system::RemovableName(folder, name);
  if (removable.size() >= kSlotChars) return -1;
  for (std::size_t i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!gSlots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    gSlots[i].folder = folder.handle.get();
    std::copy(removable.begin(), removable.end(), gSlots[i].name);
    gSlots[i].name[removable.size()] = 0;
    gSlots[i].state.store(kRegistered, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

void UnregisterTemporary(int slot) {
  if (slot < 0) return;
  int expected = kRegistered;
  gSlots[slot].state.compare_exchange_strong(expected, kFree);
}

}  // namespace lumo
