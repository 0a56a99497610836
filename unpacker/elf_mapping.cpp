/*
 * Finds the game executable among the root files by its name prefix and translates its virtual
 * addresses into image offsets. FindGameElf wraps FindGameElfOrNone and turns a missing file into
 * a failure. VaToIsoOffset takes the chosen file and walks its program headers afresh on each
 * call, so no state is kept between calls. Bytes come through the IsoReader, which itself fails on
 * a read past the end of the image.
 */
#include "unpacker/elf_mapping.h"

#include <array>
#include <string_view>

#include "common/message.h"

namespace lumo::pal {

namespace {

constexpr std::uint64_t kElfHeaderSize = 52;
constexpr std::uint32_t kLoadableSegment = 1;
constexpr std::uint16_t kSmallestProgramHeader = 32;

// ELF header fields (offsets from the executable's first byte).
constexpr std::uint64_t kProgramHeaderOffset = 28;
constexpr std::uint64_t kProgramHeaderEntrySize = 42;
constexpr std::uint64_t kProgramHeaderCount = 44;

}  // namespace

bool HasElfMagic(const IsoReader& reader, std::uint64_t offset) {
  return reader[offset] == 0x7F && reader[offset + 1] == 'E' && reader[offset + 2] == 'L' && reader[offset + 3] == 'F';
}

// Directory order decides, not the order of the prefixes. The result points into `files`, so that
// vector has to outlive it.
const IsoFile* FindGameElfOrNone(const std::vector<IsoFile>& files) {
  static constexpr std::array<std::string_view, 6> kPrefixes = {"SCES_", "SCES-", "SCED_", "SCED-", "SCPS_", "SCPS-"};
  for (const IsoFile& file : files)
    for (std::string_view prefix : kPrefixes)
      if (std::string_view(file.name).starts_with(prefix)) return &file;
  return nullptr;
}

const IsoFile& FindGameElf(const std::vector<IsoFile>& files) {
  const IsoFile* const found = FindGameElfOrNone(files);
  if (found == nullptr) Fail("PAL/Japanese executable (SCES/SCED/SCPS) was not found");
  return *found;
}

bool IsJapaneseExecutable(const IsoFile& executable) {
  const std::string_view name = executable.name;
  return name.starts_with("SCPS_") || name.starts_with("SCPS-");
}

std::uint64_t VaToIsoOffset(const IsoReader& reader, const IsoFile& executable, std::uint32_t address) {
  const std::uint64_t base = std::uint64_t{executable.sector} * kIsoBlockSize;
  if (base + kElfHeaderSize > reader.Size() || !HasElfMagic(reader, base))
    Fail("PAL executable is not a 32-bit little-endian ELF");

  const std::uint32_t headerOffset = reader.U32At(base + kProgramHeaderOffset);
  const std::uint16_t entrySize = reader.U16At(base + kProgramHeaderEntrySize);
  const std::uint16_t count = reader.U16At(base + kProgramHeaderCount);
  // The offset is tested first so that the subtraction cannot wrap. With a size of 1000, an offset
  // of 52 and 32-byte entries, at most (1000 - 52) / 32 = 29 headers fit.
  if (entrySize < kSmallestProgramHeader || headerOffset > executable.size ||
      (executable.size - headerOffset) / entrySize < count)
    Fail("Invalid ELF program headers");

  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t header = base + headerOffset + std::uint64_t{i} * entrySize;
    const std::uint32_t type = reader.U32At(header);
    const std::uint32_t fileOffset = reader.U32At(header + 4);
    const std::uint32_t virtualAddress = reader.U32At(header + 8);
    const std::uint32_t fileSize = reader.U32At(header + 16);
    // The size in the file is compared, not the size in memory, so an address in a segment's
    // zero-filled tail finds no match.
    if (type != kLoadableSegment || address < virtualAddress || address - virtualAddress >= fileSize) continue;

    if (fileOffset > executable.size || fileSize > executable.size - fileOffset)
      Fail("ELF segment lies outside the executable");
    // With the executable at sector 100 and a segment at 0x100000 stored at file offset 4096,
    // address 0x100010 gives 204800 + 4096 + 16 = 208912.
    return base + fileOffset + (address - virtualAddress);
  }
  Fail("Virtual address is not backed by an ELF segment");
}

}  // namespace lumo::pal
