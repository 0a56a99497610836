// The crash reporter's reader of a PE file's COFF symbol table (it names the frames of Windows
// reports), over one file held in memory.

#include "fuzz/symbol_lookups.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumo::fuzz::LoadAndLookUp<lumo::crash::detail::Symbols>(data, size);
  return 0;
}
