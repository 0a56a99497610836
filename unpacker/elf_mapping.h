#pragma once
// The game executable is a 32-bit little-endian MIPS ELF in the image's root directory. Its
// level, sound bank and cutscene tables are found by their virtual addresses, which the
// program headers turn into offsets in the disc image.

#include <cstdint>
#include <vector>

#include "unpacker/iso_reader.h"

namespace lumo::pal {

// The first root file whose name begins with a European ("SCES", "SCED") or Japanese ("SCPS")
// executable prefix, with "_" or "-" after it.
const IsoFile& FindGameElf(const std::vector<IsoFile>& files);
// The same, or nullptr when there is none.
const IsoFile* FindGameElfOrNone(const std::vector<IsoFile>& files);
// Whether an executable name (as FindGameElf returns it) is the Japanese release's.
bool IsJapaneseExecutable(const IsoFile& executable);

// Whether the image bytes at `offset` start with the ELF magic 7F "ELF".
bool HasElfMagic(const IsoReader& reader, std::uint64_t offset);

// The image offset of the byte at `address` of the executable, through its first loadable
// segment whose file bytes hold the address.
std::uint64_t VaToIsoOffset(const IsoReader& reader, const IsoFile& executable, std::uint32_t address);

}  // namespace lumo::pal
