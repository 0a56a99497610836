// Symbol tables read straight from a module's file: the COFF table of a PE image and the ELF
// symbol table. Both readers check every offset against the bytes they were given; sizes are
// computed in 64 bits, and a name counts only when it ends inside its string table.

#include <cxxabi.h>

#include <cstring>

#include "common/endian.h"
#include "crash/state.h"
#include "crash/symbols.h"

namespace lumo::crash::detail {

namespace {

// The terminated name at offset in a string table, or null when it does not end inside it.
const char* tableString(const std::uint8_t* table, std::uint64_t size, std::uint64_t offset) {
  // This test must come first: past it, size - offset cannot wrap, and memchr stays inside the
  // table.
  if (offset >= size) return nullptr;
  const void* end = std::memchr(table + offset, 0, size - offset);
  return end ? reinterpret_cast<const char*>(table + offset) : nullptr;
}

// The best symbol so far: the highest address not above the target; at an equal address a
// function beats anything else.
struct Best {
  bool found = false;
  std::uint64_t address = 0;
  const char* name = nullptr;
  const std::uint8_t* shortName = nullptr;  // an inline name of up to eight bytes

  // Takes candidates in any order, so the tables need not be sorted. With target 0x1234, offers of
  // 0x1000, 0x1200 and 0x1300 leave 0x1200. At an equal address a later function replaces whatever
  // is held, even another function, while a non-function changes nothing.
  void offer(std::uint64_t candidate, std::uint64_t target, bool isFunction, const char* longName,
             const std::uint8_t* inlineName) {
    if (candidate > target || (found && candidate < address)) return;
    if (found && candidate == address && !isFunction) return;
    found = true;
    address = candidate;
    name = longName;
    shortName = inlineName;
  }

  // An inline name that fills all eight bytes has no terminator in the file, so it is copied into
  // the hit and ended there. hit.name then points into that same hit, and a copy of the struct
  // would still point at the original. A long name stays in the file's bytes, which must remain
  // mapped while it is used.
  bool result(std::uint64_t target, SymbolHit& hit) const {
    if (!found) return false;
    if (shortName) {
      std::memcpy(hit.shortName, shortName, 8);
      hit.shortName[8] = '\0';
      hit.name = hit.shortName;
    } else {
      hit.name = name;
    }
    hit.offset = target - address;
    return true;
  }
};

// "$" names are assembler markers; "." names (sections, local labels) never name a frame.
bool usable(const char* name, std::size_t length) { return length > 0 && name[0] != '$' && name[0] != '.'; }

}  // namespace

const char* demangle(const char* name) {
  if (name[0] != '_' || name[1] != 'Z') return name;
  State& s = state();
  int status = -1;
  // The demangler may reallocate the buffer and update its size, so the buffer has to come from
  // malloc and the returned pointer must replace the stored one. The next successful call
  // overwrites this result.
  char* readable = abi::__cxa_demangle(name, s.demangleBuffer, &s.demangleSize, &status);
  if (status != 0 || !readable) return name;
  s.demangleBuffer = readable;
  return readable;
}

// ---- COFF ----------------------------------------------------------------------------------

bool Symbols::load(std::span<const std::uint8_t> file) {
  *this = Symbols{};
  const std::uint64_t size = file.size();
  const std::uint8_t* bytes = file.data();
  if (size < 64 || bytes[0] != 'M' || bytes[1] != 'Z') return false;
  const std::uint64_t pe = LoadLe32(bytes + 0x3C);
  if (pe + 24 > size || std::memcmp(bytes + pe, "PE\0\0", 4) != 0) return false;
  const std::uint8_t* header = bytes + pe + 4;
  const std::uint16_t sectionCount = LoadLe16(header + 2);
  const std::uint64_t symbolOffset = LoadLe32(header + 8);
  const std::uint32_t symbolCount = LoadLe32(header + 12);
  const std::uint64_t optionalSize = LoadLe16(header + 16);
  if (symbolOffset == 0 || symbolCount == 0) return false;

  const std::uint64_t sectionTable = pe + 24 + optionalSize;
  const std::uint16_t kept = sectionCount < 96 ? sectionCount : 96;
  if (sectionTable + 40ull * kept > size) return false;
  for (std::uint16_t i = 0; i < kept; ++i) {
    const std::uint8_t* section = bytes + sectionTable + 40ull * i;
    sections_[i] = {LoadLe32(section + 12), LoadLe32(section + 36)};
  }

  if (symbolOffset >= size || size - symbolOffset > 0xFFFFFFF) return false;
  const std::uint64_t tail = size - symbolOffset;
  const std::uint64_t symbolBytes = 18ull * symbolCount;
  if (symbolBytes + 4 > tail) return false;
  const std::uint8_t* strings = bytes + symbolOffset + symbolBytes;
  const std::uint64_t left = tail - symbolBytes;
  const std::uint64_t stored = LoadLe32(strings);

  sectionCount_ = kept;
  symbols_ = bytes + symbolOffset;
  symbolCount_ = symbolCount;
  strings_ = strings;
  stringSize_ = static_cast<std::uint32_t>(stored < left ? stored : left);
  return true;
}

bool Symbols::find(std::uint64_t rva, SymbolHit& hit) const {
  Best best;
  for (std::uint64_t i = 0; i < symbolCount_; ++i) {
    const std::uint8_t* record = symbols_ + 18 * i;
    const std::uint8_t auxiliary = record[17];
    const std::uint16_t sectionNumber = LoadLe16(record + 12);
    const std::uint8_t storage = record[16];
    const bool isFunction = (LoadLe16(record + 14) & 0xF0) == 0x20;
    i += auxiliary;
    if (sectionNumber < 1 || sectionNumber > sectionCount_) continue;
    // GNU ld gives many static functions an auxiliary record; their type still marks them.
    if (storage != 2 && !(storage == 3 && (auxiliary == 0 || isFunction))) continue;
    const Section& section = sections_[sectionNumber - 1];
    if (!(section.characteristics & 0x20)) continue;

    const char* longName = nullptr;
    const std::uint8_t* inlineName = nullptr;
    std::size_t nameLength;
    if (LoadLe32(record) == 0) {
      longName = tableString(strings_, stringSize_, LoadLe32(record + 4));
      if (!longName) continue;
      nameLength = std::strlen(longName);
      if (!usable(longName, nameLength)) continue;
    } else {
      inlineName = record;
      const void* end = std::memchr(record, 0, 8);
      nameLength = end ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - record) : 8;
      if (!usable(reinterpret_cast<const char*>(record), nameLength)) continue;
    }
    best.offer(static_cast<std::uint64_t>(LoadLe32(record + 8)) + section.virtualAddress, rva, isFunction, longName,
               inlineName);
  }
  return best.result(rva, hit);
}

// ---- ELF -----------------------------------------------------------------------------------

namespace {
constexpr std::uint32_t kSymtab = 2;
constexpr std::uint32_t kDynsym = 11;
constexpr std::uint64_t kExecutable = 0x4;  // SHF_EXECINSTR
}  // namespace

bool ElfSymbols::load(std::span<const std::uint8_t> file) {
  *this = ElfSymbols{};
  const std::uint64_t size = file.size();
  const std::uint8_t* bytes = file.data();
  if (size < 64 || std::memcmp(bytes, "\x7F" "ELF", 4) != 0 || bytes[4] != 2 || bytes[5] != 1) return false;
  const std::uint64_t sectionOffset = LoadLe64(bytes + 0x28);
  const std::uint16_t entrySize = LoadLe16(bytes + 0x3A);
  const std::uint16_t sectionCount = LoadLe16(bytes + 0x3C);
  if (entrySize != 64 || sectionOffset >= size || (size - sectionOffset) / 64 < sectionCount) return false;

  auto header = [&](std::uint32_t index) { return bytes + sectionOffset + 64ull * index; };
  const std::uint8_t* table = nullptr;
  for (std::uint32_t wanted : {kSymtab, kDynsym}) {
    for (std::uint32_t i = 0; i < sectionCount && !table; ++i) {
      if (LoadLe32(header(i) + 4) == wanted) table = header(i);
    }
    if (table) break;
  }
  if (!table) return false;
  const std::uint64_t offset = LoadLe64(table + 24);
  const std::uint64_t bytesOfSymbols = LoadLe64(table + 32);
  const std::uint32_t link = LoadLe32(table + 40);
  if (offset > size || bytesOfSymbols > size - offset || link >= sectionCount) return false;
  const std::uint8_t* strings = header(link);
  const std::uint64_t stringOffset = LoadLe64(strings + 24);
  const std::uint64_t stringSize = LoadLe64(strings + 32);
  if (stringOffset > size || stringSize > size - stringOffset) return false;

  file_ = file;
  symbols_ = bytes + offset;
  symbolCount_ = bytesOfSymbols / 24;
  strings_ = bytes + stringOffset;
  stringSize_ = stringSize;
  sectionOffset_ = sectionOffset;
  sectionCount_ = sectionCount;
  return true;
}

bool ElfSymbols::find(std::uint64_t rva, SymbolHit& hit) const {
  Best best;
  for (std::uint64_t i = 0; i < symbolCount_; ++i) {
    const std::uint8_t* record = symbols_ + 24 * i;
    const std::uint8_t type = record[4] & 0xF;
    const std::uint16_t sectionIndex = LoadLe16(record + 6);
    // No type, function, or indirect function; defined in an ordinary section.
    if ((type != 0 && type != 2 && type != 10) || sectionIndex == 0 || sectionIndex >= sectionCount_) continue;
    const std::uint8_t* section = file_.data() + sectionOffset_ + 64ull * sectionIndex;
    if (!(LoadLe64(section + 8) & kExecutable)) continue;
    const char* name = tableString(strings_, stringSize_, LoadLe32(record));
    if (!name || !usable(name, std::strlen(name))) continue;
    best.offer(LoadLe64(record + 8), rva, type == 2, name, nullptr);
  }
  return best.result(rva, hit);
}

}  // namespace lumo::crash::detail
