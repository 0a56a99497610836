/*
 * Checks how the game executable is chosen from a root listing and how virtual addresses become
 * byte offsets in the image. The choice is tested on plain lists of names. For the mapping,
 * MakeElf builds a small ELF from a list of segments, ImageWithExecutable places it at a given
 * sector, and a reader is opened on those bytes in memory. Damage is done to the ELF bytes before
 * the image is built, while the size the directory claims is set separately in the IsoFile.
 */
#include "unpacker/elf_mapping.h"

#include <gtest/gtest.h>

#include "builders/memory_image.h"
#include "tests/support/expect_failure.h"
#include "unpacker/releases.h"

namespace lumo::pal {
namespace {

using test::ElfSegment;
using test::ImageWithExecutable;
using test::MakeElf;
using test::OpenBytes;

// Gives the names consecutive sectors from 20 and a size of 100; the expectations look only at the
// names and the position in the list.
std::vector<IsoFile> Files(std::initializer_list<const char*> names) {
  std::vector<IsoFile> files;
  std::uint32_t sector = 20;
  for (const char* name : names) files.push_back({name, sector++, 100});
  return files;
}

// A name counts when it starts with SCES, SCED or SCPS in capitals, followed by '_' or '-'. The
// first such entry wins, whichever prefix it has.
TEST(FindGameElf, FirstExecutableNameInDirectoryOrder) {
  struct Case {
    std::vector<IsoFile> files;
    std::string found;  // empty: none
    bool japanese;
  };
  // "SCES-2" before "SCED-3" shows that the list order decides, not the alphabet. "SCES_" shows
  // that nothing need follow the separator, while "SCES" and "SCESX527" fail for lack of one.
  const Case cases[] = {
      {Files({"SYSTEM.CNF", "SCED_X.Y", "SCES_527.03"}), "SCED_X.Y", false},
      {Files({"SCES_527.03", "SCPS_163.81"}), "SCES_527.03", false},
      {Files({"README.", "SCPS_163.81", "SCES_527.03"}), "SCPS_163.81", true},
      {Files({"SCPS-1"}), "SCPS-1", true},
      {Files({"SCES-2", "SCED-3"}), "SCES-2", false},
      {Files({"SCES_"}), "SCES_", false},
      {Files({"SCES", "SCESX527", "sces_527.03", "SCUS_914.62", "SCKA_208.57", " SCES_1"}), "", false},
      {{}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.found);
    if (c.found.empty()) {
      EXPECT_FAILURE(FindGameElf(c.files), "PAL/Japanese executable (SCES/SCED/SCPS) was not found");
      continue;
    }
    // The result refers to an element of the vector passed in, so that vector must outlive it.
    const IsoFile& found = FindGameElf(c.files);
    EXPECT_EQ(found.name, c.found);
    // The pointer difference is the element's index. It equals the index of the first entry with
    // that name only if the function returned the element itself and not a copy.
    EXPECT_EQ(&found - c.files.data(), std::find_if(c.files.begin(), c.files.end(), [&](const IsoFile& f) {
                                         return f.name == c.found;
                                       }) - c.files.begin());
    EXPECT_EQ(IsJapaneseExecutable(found), c.japanese);
  }
}

constexpr std::uint32_t kSector = 3;
// 3 * 2048 = 6144, the image offset of the executable's first byte. File offset 0x100 is thus at
// 6400 in the image.
constexpr std::uint64_t kBase = kSector * 2048;

TEST(VaToIsoOffset, MapsThroughTheFirstLoadableSegmentHoldingTheAddress) {
  // Segment 0: not loadable (register information) but covering everything; segment 1 holds
  // 0x1000..0x10FF from file offset 0x100; segment 2 overlaps it from 0x1080 and is never used
  // there; segment 3 holds 0x5000.. with a memory-only tail beyond its file bytes.
  const std::vector<ElfSegment> segments = {
      {0x70000006, 0x0, 0x0, 0xFFFFFFFF},
      {1, 0x100, 0x1000, 0x100},
      {1, 0x200, 0x1080, 0x100},
      {1, 0x300, 0x5000, 0x10},
  };
  // A 32-bit program header is 32 bytes long. The run with 56 shows that the table is walked by
  // the entry size in the ELF header, not by a fixed step.
  for (std::uint16_t entrySize : {32, 56}) {
    SCOPED_TRACE(entrySize);
    const auto elf = MakeElf(segments, 0x400, entrySize);
    const IsoReader reader(OpenBytes(ImageWithExecutable(elf, kSector)));
    const IsoFile file{std::string(kPalRelease.executable), kSector, 0x400};
    EXPECT_EQ(VaToIsoOffset(reader, file, 0x1000), kBase + 0x100);
    EXPECT_EQ(VaToIsoOffset(reader, file, 0x10FF), kBase + 0x1FF);  // last file byte of segment 1
    // Segment 1 gives 0x1080 - 0x1000 + 0x100 = 0x180, where segment 2 would give 0x200.
    EXPECT_EQ(VaToIsoOffset(reader, file, 0x1080), kBase + 0x180);  // lower header index wins
    // Segment 2 gives 0x1100 - 0x1080 + 0x200 = 0x280.
    EXPECT_EQ(VaToIsoOffset(reader, file, 0x1100), kBase + 0x280);  // past segment 1: segment 2
    EXPECT_EQ(VaToIsoOffset(reader, file, 0x500F), kBase + 0x30F);
    EXPECT_FAILURE(VaToIsoOffset(reader, file, 0x5010), "Virtual address is not backed by an ELF segment");
    // Only segment 0 covers this address, and it is passed over because its type is not loadable.
    // Its size far beyond the file raises no error either.
    EXPECT_FAILURE(VaToIsoOffset(reader, file, 0xFFF), "Virtual address is not backed by an ELF segment");
  }
}

TEST(VaToIsoOffset, DamagedExecutables) {
  // The damage changes the ELF bytes, and fileSize changes only what the directory says about
  // them, so a table can be cut off without shortening the image.
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    std::uint32_t fileSize;  // as the directory says
    std::string error;
  };
  using test::PutU16;
  using test::PutU32;
  // In the ELF header the table offset is at byte 28, the entry size at 42 and the entry count at
  // 44. The second program header starts at 52 + 32 = 84, with its file offset at +4 and file size
  // at +16. Two headers end at 116, so a file of 115 bytes cuts the table, while one of 116 passes
  // that check and fails on the segment. A segment at 0x100 may hold 0x300 bytes in a file of
  // 0x400.
  const Case cases[] = {
      {"no magic", [](auto& e) { e[1] = 'e'; }, 0x400, "PAL executable is not a 32-bit little-endian ELF"},
      {"class and byte order are not checked here", [](auto& e) { e[4] = 2, e[5] = 2; }, 0x400, ""},
      {"entry size 31", [](auto& e) { PutU16(e, 42, 31); }, 0x400, "Invalid ELF program headers"},
      {"header table offset beyond the file", [](auto& e) { PutU32(e, 28, 0x401); }, 0x400,
       "Invalid ELF program headers"},
      {"header table offset at the file end, no headers", [](auto& e) { PutU32(e, 28, 0x400), PutU16(e, 44, 0); },
       0x400, "Virtual address is not backed by an ELF segment"},
      {"header table runs past the file", [](auto&) {}, 52 + 2 * 32 - 1, "Invalid ELF program headers"},
      {"header table ends at the file end", [](auto&) {}, 52 + 2 * 32, "ELF segment lies outside the executable"},
      {"no headers", [](auto& e) { PutU16(e, 44, 0); }, 0x400, "Virtual address is not backed by an ELF segment"},
      {"segment offset beyond the file", [](auto& e) { PutU32(e, 52 + 32 + 4, 0x401); }, 0x400,
       "ELF segment lies outside the executable"},
      {"segment bytes run past the file", [](auto& e) { PutU32(e, 52 + 32 + 16, 0x301); }, 0x400,
       "ELF segment lies outside the executable"},
      {"segment bytes end at the file end", [](auto& e) { PutU32(e, 52 + 32 + 16, 0x300); }, 0x400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto elf = MakeElf({{1, 0, 0x100, 0x40}, {1, 0x100, 0x2000, 0x100}}, 0x400);
    c.damage(elf);
    const IsoReader reader(OpenBytes(ImageWithExecutable(elf, kSector)));
    const IsoFile file{std::string(kPalRelease.executable), kSector, c.fileSize};
    if (c.error.empty()) {
      // The address is 0x10 into the second segment, whose bytes start at file offset 0x100.
      EXPECT_EQ(VaToIsoOffset(reader, file, 0x2010), kBase + 0x110);
    } else {
      EXPECT_FAILURE(VaToIsoOffset(reader, file, 0x2010), c.error);
    }
  }
}

TEST(VaToIsoOffset, ExecutableAtTheImageEnd) {
  // The image ends right after the 52-byte ELF header: the header passes, and the program
  // header that the directory's size allows is read beyond the image end.
  const auto elf = MakeElf({{1, 0, 0x100, 0x34}}, 52);
  const IsoReader reader(OpenBytes(ImageWithExecutable(elf, kSector)));
  // The claimed size of 100 leaves room for one header, 52 + 32 = 84, so the check against the
  // file size passes and the read itself fails.
  EXPECT_FAILURE(VaToIsoOffset(reader, {std::string(kPalRelease.executable), kSector, 100}, 0x100), "Unexpected end of ISO");
  // The image ends at 6144 + 52 = 6196, before sector 4 starts at 8192. An ELF header that cannot
  // be read is reported as a wrong format, not as the end of the image.
  EXPECT_FAILURE(VaToIsoOffset(reader, {std::string(kPalRelease.executable), kSector + 1, 100}, 0x100),
                 "PAL executable is not a 32-bit little-endian ELF");
  // With 51 bytes the ELF header itself is incomplete, which gives the same format error although
  // its magic is intact.
  const IsoReader shorter(OpenBytes(ImageWithExecutable({elf.begin(), elf.end() - 1}, kSector)));
  EXPECT_FAILURE(VaToIsoOffset(shorter, {std::string(kPalRelease.executable), kSector, 100}, 0x100),
                 "PAL executable is not a 32-bit little-endian ELF");
}

}  // namespace
}  // namespace lumo::pal
