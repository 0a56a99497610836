#pragma once
// Symbol tables read straight from a module's file (PE/COFF and ELF), and the demangler.

#include <cstddef>
#include <cstdint>
#include <span>

namespace lumo::crash::detail {

// A symbol found for an address: its name (terminated) and the address's offset from it.
struct SymbolHit {
  const char* name;
  std::uint64_t offset;
  char shortName[9];  // holds an eight-byte inline name with its terminator
};

// The readable form of a mangled name ("_Z..."), in the reporter's demangling buffer; other
// names, and names that do not demangle, as they are.
const char* demangle(const char* name);

// The symbol table of a PE file (COFF records of 18 bytes and the long-name table after them),
// read from the file's bytes. Lookups take addresses relative to the image base.
class Symbols {
 public:
  bool load(std::span<const std::uint8_t> file);
  bool find(std::uint64_t rva, SymbolHit& hit) const;

 private:
  struct Section {
    std::uint32_t virtualAddress;
    std::uint32_t characteristics;
  };
  Section sections_[96] = {};
  std::uint16_t sectionCount_ = 0;
  const std::uint8_t* symbols_ = nullptr;
  std::uint32_t symbolCount_ = 0;
  const std::uint8_t* strings_ = nullptr;
  std::uint32_t stringSize_ = 0;
};

// The symbol table of an ELF64 file (.symtab, or .dynsym when the file was stripped), read from
// the file's bytes. Lookups take addresses relative to the load bias (st_value space).
class ElfSymbols {
 public:
  bool load(std::span<const std::uint8_t> file);
  bool find(std::uint64_t rva, SymbolHit& hit) const;

 private:
  std::span<const std::uint8_t> file_;
  const std::uint8_t* symbols_ = nullptr;
  std::uint64_t symbolCount_ = 0;
  const std::uint8_t* strings_ = nullptr;
  std::uint64_t stringSize_ = 0;
  std::uint64_t sectionOffset_ = 0;  // section header table
  std::uint32_t sectionCount_ = 0;
};

}  // namespace lumo::crash::detail
