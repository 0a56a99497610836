/*
 * Recognises a MIPS executable inside the disc image and maps its virtual addresses to image
 * offsets. Both functions start from the file's first sector and read header fields relative to
 * that base. The mapping checks that the program header table fits the file before walking it, and
 * the first loadable segment whose file bytes hold the address decides the result.
 */
#include "unpacker/elf_mapping.h"

#include "common/message.h"

namespace lumo::pal {

namespace {

constexpr std::uint64_t kElfHeaderSize = 52;
constexpr std::uint32_t kLoadableSegment = 1;
constexpr std::uint16_t kSmallestProgramHeader = 32;

// ELF header fields (offsets from the executable's first byte) and the values the game's
// executable has.
constexpr std::uint64_t kClass = 4;
constexpr std::uint8_t kClass32 = 1;
constexpr std::uint64_t kData = 5;
constexpr std::uint8_t kLittleEndian = 1;
constexpr std::uint64_t kType = 16;
constexpr std::uint16_t kExecutableType = 2;
constexpr std::uint64_t kMachine = 18;
constexpr std::uint16_t kMipsMachine = 8;
constexpr std::uint64_t kProgramHeaderOffset = 28;
constexpr std::uint64_t kProgramHeaderEntrySize = 42;
constexpr std::uint64_t kProgramHeaderCount = 44;

// Whether the image bytes at `offset` start with the ELF magic 7F "ELF".
bool HasElfMagic(const IsoReader& reader, std::uint64_t offset) {
  return reader[offset] == 0x7F && reader[offset + 1] == 'E' && reader[offset + 2] == 'L' && reader[offset + 3] == 'F';
}

}  // namespace

bool IsMipsExecutable(const IsoReader& reader, const IsoFile& file) {
  const std::uint64_t base = std::uint64_t{file.sector} * kIsoBlockSize;
  // The base is compared with the image size first, so the subtraction cannot wrap; the minimum
  // size keeps the header reads below inside the file.
  if (file.size < kElfHeaderSize || base >= reader.Size() || file.size > reader.Size() - base) return false;
  return HasElfMagic(reader, base) && reader[base + kClass] == kClass32 && reader[base + kData] == kLittleEndian &&
         reader.U16At(base + kType) == kExecutableType && reader.U16At(base + kMachine) == kMipsMachine;
}

std::uint64_t VaToIsoOffset(const IsoReader& reader, const IsoFile& executable, std::uint32_t address) {
  const std::uint64_t base = std::uint64_t{executable.sector} * kIsoBlockSize;
  if (base + kElfHeaderSize > reader.Size() || !HasElfMagic(reader, base))
    Fail("PAL executable is not a 32-bit little-endian ELF");

  const std::uint32_t headerOffset = reader.U32At(base + kProgramHeaderOffset);
  const std::uint16_t entrySize = reader.U16At(base + kProgramHeaderEntrySize);
  const std::uint16_t count = reader.U16At(base + kProgramHeaderCount);
  // Dividing the room left avoids multiplying count by entry size, and the minimum entry size
  // rules out division by zero. With 1000 bytes, offset 52 and entries of 32, at most 29 fit.
  if (entrySize < kSmallestProgramHeader || headerOffset > executable.size ||
      (executable.size - headerOffset) / entrySize < count)
    Fail("Invalid ELF program headers");

  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t header = base + headerOffset + std::uint64_t{i} * entrySize;
    const std::uint32_t type = reader.U32At(header);
    const std::uint32_t fileOffset = reader.U32At(header + 4);
    const std::uint32_t virtualAddress = reader.U32At(header + 8);
    const std::uint32_t fileSize = reader.U32At(header + 16);
    // Testing the lower bound first keeps the subtraction from wrapping. The file size is the
    // limit, so addresses that exist only in memory, such as zero-filled data, do not match.
    if (type != kLoadableSegment || address < virtualAddress || address - virtualAddress >= fileSize) continue;

    if (fileOffset > executable.size || fileSize > executable.size - fileOffset)
      Fail("ELF segment lies outside the executable");
    // For example, address 0x100020 in a segment at 0x100000 with file offset 0x1000 gives base +
    // 0x1020.
    return base + fileOffset + (address - virtualAddress);
  }
  Fail("Virtual address is not backed by an ELF segment");
}

}  // namespace lumo::pal
