#pragma once
// The game executable is a 32-bit little-endian MIPS ELF in the image's root directory (which
// name it has is the table of releases', releases.h). Its level, sound bank and cutscene tables
// are found by their virtual addresses, which the program headers turn into offsets in the disc
// image.

#include <cstdint>

#include "unpacker/iso_reader.h"

namespace lumo::pal {

// Whether `file` is a 32-bit little-endian MIPS executable whose bytes all lie inside the image:
// the ELF magic, class 1 (32-bit), data 1 (little-endian), type 2 (executable), machine 8 (MIPS).
bool IsMipsExecutable(const IsoReader& reader, const IsoFile& file);

// The image offset of the byte at `address` of the executable, through its first loadable
// segment whose file bytes hold the address.
std::uint64_t VaToIsoOffset(const IsoReader& reader, const IsoFile& executable, std::uint32_t address);

}  // namespace lumo::pal
