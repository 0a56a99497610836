// The crash reporter's reader of an ELF64 file's symbol table (its Linux layer names frames with
// it), over one file held in memory.

#include "fuzz/symbol_lookups.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumo::fuzz::LoadAndLookUp<lumo::crash::detail::ElfSymbols>(data, size);
  return 0;
}
