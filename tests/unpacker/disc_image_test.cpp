// The reader, the executable mapping and the release query on images authored by xorriso with
// executables from the MIPS cross toolchain, checked against isoinfo and readelf.

#include <gtest/gtest.h>

#include <cstring>

#include "builders/test_disc.h"
#include "tests/support/expect_failure.h"
#include "unpacker/decompress.h"
#include "unpacker/elf_mapping.h"
#include "unpacker/extractor.h"
#include "unpacker/iso_reader.h"
#include "unpacker/level_tables.h"
#include "unpacker/releases.h"

namespace lumo::pal {
namespace {

using test::DirectoryRecordOffset;
using test::LittleEndian;
using test::PatchBytes;
using test::SharedTestDisc;
using test::TestDisc;

// The common form in which the listings of the reader, isoinfo and xorriso's manifest are
// compared. The defaulted equality covers name, sector and size, so a right name at a wrong place
// still fails.
struct Listed {
  std::string name;
  std::uint32_t sector, size;
  bool operator==(const Listed&) const = default;
};

// Lets gtest print an entry when a comparison fails, for example "README.@290+11" for sector 290
// and 11 bytes. It must stay in the namespace of Listed, where gtest finds it by
// argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const Listed& f) {
  return out << f.name << "@" << f.sector << "+" << f.size;
}

// Keeps the order of the input, so comparing two results also checks the directory order.
std::vector<Listed> Listing(const std::vector<IsoFile>& files) {
  std::vector<Listed> out;
  for (const IsoFile& f : files) out.push_back({f.name, f.sector, f.size});
  return out;
}

// The root's files as isoinfo lists them, version suffixes cut. A line reads
// "----------   0    0    0      11 Dec 16 2026 [    290 00]  README.;1 ".
std::vector<Listed> IsoinfoRootFiles(const std::filesystem::path& image) {
  // The -l option lists every directory of the image, not just the root, so the loop below has to
  // pick out the root's part.
  std::istringstream in(test::RunCommand("isoinfo -l -i " + test::Quote(image)));
  std::string line;
  bool inRoot = false;
  std::vector<Listed> files;
  while (std::getline(in, line)) {
    // Each directory heading switches the flag on or off. The comparison is for the whole line, so
    // the heading of a subdirectory, which has more text after the slash, ends the root's part.
    if (line.starts_with("Directory listing of ")) inRoot = line == "Directory listing of /";
    const std::size_t open = line.find('[');
    const std::size_t close = line.find("]  ");
    // A mode starting with '-' marks a plain file, while directories start with 'd'. Headings,
    // blank lines and lines without the bracketed sector are dropped here too, before the
    // positions are used for cutting.
    if (!inRoot || line.empty() || line[0] != '-' || open == std::string::npos || close == std::string::npos) continue;
    // Only the text before the bracket is split into fields: the size is the fifth, 11 in the
    // sample line. The date after it is left unread.
    std::istringstream attributes(line.substr(0, open));
    std::string mode, links, user, group;
    std::uint32_t size = 0, sector = 0;
    attributes >> mode >> links >> user >> group >> size;
    // Extraction skips the blanks that pad the number, so "[    290 00]" gives 290 and stops
    // before the 00.
    std::istringstream(line.substr(open + 1)) >> sector;
    std::string name = line.substr(close + 3);
    // Cuts at the version suffix or, for identifiers stored without one, at the trailing blank.
    // With neither present, find_first_of gives npos and the whole name stays.
    name = name.substr(0, name.find_first_of("; "));
    files.push_back({name, sector, size});
  }
  return files;
}

// Checks the root listing three ways: against isoinfo for names, places and order, against a fixed
// list of names, and against the sectors and sizes in xorriso's manifest.
TEST(DiscImage, RootFilesAgreeWithIsoinfo) {
  struct Case {
    const char* region;
    std::string options;
    std::vector<std::string> names;
  };
  // The names stand in directory order, because the vectors are compared element by element. The
  // last case has two executables in the root and identifiers without version suffixes.
  const Case cases[] = {
      {"europe", "", {"README.", std::string(kPalRelease.executable), "SYSTEM.CNF"}},
      {"japan", "", {"README.", std::string(kJapaneseRelease.executable), "SYSTEM.CNF"}},
      {"korea", "", {"README.", std::string(kKoreanRelease.executable), "SYSTEM.CNF"}},
      {"usa", "", {"README.", std::string(kUsaExecutable), "SYSTEM.CNF"}},
      {"europe", "--omit-version --also " + std::string(kKoreanRelease.executable), {"README.", std::string(kPalRelease.executable), std::string(kKoreanRelease.executable), "SYSTEM.CNF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.region) + " " + c.options);
    // The shared disc is only read here. Tests that change bytes do so on a copy from
    // CopyTestDisc, so the other tests keep seeing an intact image.
    const TestDisc& disc = SharedTestDisc(c.region, c.options);
    const IsoReader reader(disc.image);
    const std::vector<Listed> files = Listing(RootFiles(reader));
    EXPECT_EQ(files, IsoinfoRootFiles(disc.image));
    std::vector<std::string> names;
    for (const Listed& f : files) names.push_back(f.name);
    EXPECT_EQ(names, c.names);  // no subdirectory, nothing from inside one
    for (const Listed& f : files) {
      const auto manifest = std::find_if(disc.files.begin(), disc.files.end(), [&](const test::DiscFile& m) {
        // xorriso reports "README." as "/README"
        return m.path == "/" + f.name || (f.name.ends_with('.') && m.path == "/" + f.name.substr(0, f.name.size() - 1));
      });
      // This has to be an ASSERT: the next two checks dereference the iterator, which must not be
      // the end.
      ASSERT_NE(manifest, disc.files.end()) << f;
      EXPECT_EQ(f.sector, manifest->sector) << f;
      EXPECT_EQ(f.size, manifest->size) << f;
    }
  }
  // Identifiers stored without a version suffix come out unchanged.
  EXPECT_NO_THROW(
      DirectoryRecordOffset(SharedTestDisc("europe", "--omit-version --also " + std::string(kKoreanRelease.executable)).image, "README."));
  // The counterpart of the lookup above: on the default disc the stored identifier does carry
  // ";1". The two discs therefore differ in what is stored, though the reader gives "README." for
  // both.
  EXPECT_NO_THROW(DirectoryRecordOffset(SharedTestDisc("europe").image, "README.;1"));
}

// Fields of the primary volume descriptor and of the root directory record inside it.
constexpr std::uint64_t kDescriptor = 32768;
// The root's directory record starts at byte 156 of the descriptor and holds its extent at byte 2,
// hence 158. The field stores the number in both byte orders, with the little-endian half first.
constexpr std::uint64_t kRootExtent = kDescriptor + 158;
// The data length is at byte 10 of the same record: 156 + 10 = 166. Like the extent, it begins
// with the little-endian half.
constexpr std::uint64_t kRootLength = kDescriptor + 166;

// Reads a little-endian number: the bytes 22 01 00 00 (hex) give 0x122 = 290. Going through
// uint8_t keeps a byte of 0x80 or more from being sign-extended into the higher bits. Four bytes
// must exist at the offset.
std::uint32_t U32In(const std::filesystem::path& image, std::uint64_t offset) {
  const std::string b = test::ReadBytes(image, offset, 4);
  return std::uint32_t(std::uint8_t(b[0])) | std::uint32_t(std::uint8_t(b[1])) << 8 |
         std::uint32_t(std::uint8_t(b[2])) << 16 | std::uint32_t(std::uint8_t(b[3])) << 24;
}

// Each case damages its own copy of the image and then expects either one exact error from
// RootFiles or a given list of names. The offsets are measured once on the intact image and hold
// for the copies. Many cases come in pairs, one on each side of a limit.
TEST(DiscImage, DamagedVolumesAndDirectories) {
  const TestDisc& europe = SharedTestDisc("europe");
  const std::uint64_t imageSize = std::filesystem::file_size(europe.image);
  // The extent counts blocks of 2048 bytes. It is widened to 64 bits before the multiplication,
  // which could otherwise overflow for a large block number.
  const std::uint64_t root = std::uint64_t{U32In(europe.image, kRootExtent)} * 2048;
  const std::uint64_t readme = DirectoryRecordOffset(europe.image, "README.;1");
  const std::uint64_t system = DirectoryRecordOffset(europe.image, "SYSTEM.CNF;1");
  // The first byte of a directory record is the record's own length. The cases below use it to end
  // the directory exactly after SYSTEM.CNF and to stretch its identifier to the limit.
  const std::uint64_t systemLength = std::uint8_t(test::ReadBytes(europe.image, system, 1)[0]);
  // A record takes 33 bytes plus its identifier, padded to an even length: 33 + 1 = 34 for "." and
  // "..", and 33 + 6 = 39, padded to 40, for the two folders. Extra data in the records would
  // break this sum.
  ASSERT_EQ(readme - root, 34u + 34 + 40 + 40);  // ".", "..", "LEVELS" and "MOVIES" come first

  // The damage gets the path of the copy and changes the file in place, before a reader is opened
  // on it.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
    std::string error;  // empty: RootFiles succeeds and lists `names`
    std::vector<std::string> names;
  };
  // Returns a function that runs later, so offset and value are captured by copy. Only the
  // little-endian half of a two-order field changes; the cases that succeed after such a patch
  // show that the reader goes by that half.
  const auto patch32 = [](std::uint64_t at, std::uint64_t v) {
    return [=](const std::filesystem::path& p) { PatchBytes(p, at, LittleEndian(v, 4)); };
  };
  const auto patch8 = [](std::uint64_t at, std::uint8_t v) {
    return [=](const std::filesystem::path& p) { PatchBytes(p, at, std::string(1, char(v))); };
  };
  const auto cutTo = [](std::uint64_t size) {
    return [=](const std::filesystem::path& p) { std::filesystem::resize_file(p, size); };
  };
  // A root directory moved to an area of zeros appended to the image: all padding. The image
  // need not end on a block boundary (the last sound bank ends it), so the area starts at the
  // first whole block past the end.
  const std::uint64_t firstBlockPastEnd = (imageSize + 2047) / 2048;
  // For an image of 5000 bytes the first whole block past the end is 3, so the area starts at
  // 6144. Growing the file fills it with zeros, and its 1048576 bytes hold the longest root
  // accepted below exactly.
  const auto zeroRoot = [=](std::uint64_t length) {
    return [=](const std::filesystem::path& p) {
      std::filesystem::resize_file(p, firstBlockPastEnd * 2048 + 1048576);
      PatchBytes(p, kRootExtent, LittleEndian(firstBlockPastEnd, 4));
      PatchBytes(p, kRootLength, LittleEndian(length, 4));
    };
  };
  // The descriptor is block 16, so 17 blocks (34816 bytes) are the least that contain it. Its
  // identifier "CD001" takes bytes 1 to 5 and the version byte 6. The block size starts at byte
  // 128: 2048 is 0x0800, and 0x10 in its high byte makes 0x1000 = 4096. The README record is 33 +
  // 9 = 42 bytes long, so a directory ending 41 bytes after its start cuts it.
  const Case cases[] = {
      {"17 blocks: the descriptor is there, the root is not", cutTo(34816), "Invalid ISO root directory", {}},
      {"one byte less than 17 blocks", cutTo(34815), "Not an ISO9660 image", {}},
      {"descriptor type", patch8(kDescriptor, 2), "Not an ISO9660 image", {}},
      {"standard identifier", patch8(kDescriptor + 5, '2'), "Not an ISO9660 image", {}},
      {"descriptor version", patch8(kDescriptor + 6, 2), "Not an ISO9660 image", {}},
      {"logical block size 4096", patch8(kDescriptor + 129, 0x10), "Not an ISO9660 image", {}},
      {"root of 1048576 bytes", zeroRoot(1048576), "", {}},
      {"root of 1048577 bytes", zeroRoot(1048577), "Invalid ISO root directory", {}},
      {"root of 33 bytes", patch32(kRootLength, 33), "Invalid ISO root directory", {}},
      {"root of 34 bytes: only the record of the folder itself", patch32(kRootLength, 34), "", {}},
      {"root beyond the image", patch32(kRootExtent, firstBlockPastEnd), "Invalid ISO root directory", {}},
      {"root running past the image end", patch32(kRootLength, imageSize - root + 1), "Invalid ISO root directory", {}},
      {"directory ends after the README record", patch32(kRootLength, readme - root + 42), "", {"README."}},
      {"directory ends inside the README record",
       patch32(kRootLength, readme - root + 41),
       "Invalid ISO directory record",
       {}},
      {"record shorter than 34 bytes", patch8(system, 33), "Invalid ISO directory record", {}},
      {"last record longer than the rest of the directory",
       [=](const std::filesystem::path& p) {
         // Ending the directory right after SYSTEM.CNF leaves no room behind its record, so the
         // two bytes added next reach past the directory's end.
         PatchBytes(p, kRootLength, LittleEndian(system - root + systemLength, 4));
         PatchBytes(p, system, std::string(1, char(systemLength + 2)));
       },
       "Invalid ISO directory record",
       {}},
      {"directory ends with the last record",
       patch32(kRootLength, system - root + systemLength),
       "",
       {"README.", std::string(kPalRelease.executable), "SYSTEM.CNF"}},
      {"identifier as long as the record allows",
       patch8(system + 32, std::uint8_t(systemLength - 33)),
       "",
       {"README.", std::string(kPalRelease.executable), std::string("SYSTEM.CNF", 10)}},
      {"identifier longer than the record allows",
       patch8(system + 32, std::uint8_t(systemLength - 32)),
       "Invalid ISO filename",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder and copy for each case keep one case's damage out of the next.
    test::TempDir dir;
    const TestDisc disc = test::CopyTestDisc(europe, dir / "damaged.iso");
    c.damage(disc.image);
    // Opening the damaged image is expected to work. The error has to come from RootFiles, which
    // is why the construction stands outside EXPECT_FAILURE.
    const IsoReader reader(disc.image);
    if (!c.error.empty()) {
      EXPECT_FAILURE(RootFiles(reader), c.error);
      continue;
    }
    std::vector<std::string> names;
    for (const IsoFile& f : RootFiles(reader)) names.push_back(f.name);
    if (std::string(c.name).starts_with("identifier as long")) {
      // The name runs into the record's padding byte (the ";1" suffix is cut): compare its start.
      ASSERT_EQ(names.size(), 3u);
      EXPECT_TRUE(names[2].starts_with("SYSTEM.CNF")) << names[2];
      names[2] = names[2].substr(0, 10);
    }
    EXPECT_EQ(names, c.names);
  }
}

// Covers the step from the end of one block's records to the start of the next block, which the
// short root directory of the test discs does not need.
TEST(DiscImage, ZeroPaddingSkipsToTheNextBlock) {
  // The LEVELS folder spans two blocks with zero padding at the end of the first; listed as
  // the root, it gives every level file with the sector and size xorriso reported.
  const TestDisc& europe = SharedTestDisc("europe");
  // Directory identifiers have no version suffix, so the plain name is looked up.
  const std::uint64_t levels = DirectoryRecordOffset(europe.image, "LEVELS");
  // Extent and length are at bytes 2 and 10 of this record, as in the root's record. Copying both
  // into the descriptor turns the folder into the root.
  const std::uint32_t extent = U32In(europe.image, levels + 2);
  const std::uint32_t length = U32In(europe.image, levels + 10);
  // Records do not cross a block boundary, so only a directory longer than 2048 bytes can have the
  // padding this test is about.
  ASSERT_GT(length, 2048u);
  test::TempDir dir;
  const TestDisc disc = test::CopyTestDisc(europe, dir / "levels-as-root.iso");
  PatchBytes(disc.image, kRootExtent, LittleEndian(extent, 4));
  PatchBytes(disc.image, kRootLength, LittleEndian(length, 4));
  const IsoReader reader(disc.image);
  std::vector<Listed> expected;
  // The prefix "/LEVELS/" is 8 characters long, and substr(8) leaves the bare file name that the
  // reader returns.
  for (const test::DiscFile& f : europe.files)
    if (f.path.starts_with("/LEVELS/")) expected.push_back({f.path.substr(8), f.sector, f.size});
  // Guards against a manifest filter that matches nothing, or too little, which would weaken the
  // comparison below.
  EXPECT_EQ(expected.size(), 230u);
  EXPECT_EQ(Listing(RootFiles(reader)), expected);
}

// A loadable segment as readelf prints it. The offset counts from the start of the executable, not
// of the image, and fileSize leaves out memory that has no bytes in the file.
struct Segment {
  std::uint64_t offset, address, fileSize;
};

// Copies the executable out of the image into its own file, since readelf works on an ELF file,
// and reads the LOAD lines of its program header table.
std::vector<Segment> ReadelfLoadSegments(const TestDisc& disc, const std::filesystem::path& scratch) {
  {
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before readelf opens it.
    std::ofstream(scratch, std::ios::binary)
        << test::ReadBytes(disc.image, disc.ExecutableOffset(), disc.executableSize);
  }
  // The -W option keeps each program header on one line, which the parsing by line depends on.
  std::istringstream in(test::RunCommand("mipsel-linux-gnu-readelf -lW " + test::Quote(scratch)));
  std::vector<Segment> segments;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string type, offset, vaddr, paddr, filesz;
    // Headings and the section mapping lack the word LOAD in first place and are skipped. The
    // physical address is read only to get to the file size behind it.
    if (fields >> type >> offset >> vaddr >> paddr >> filesz && type == "LOAD")
      segments.push_back(
          {std::stoull(offset, nullptr, 16), std::stoull(vaddr, nullptr, 16), std::stoull(filesz, nullptr, 16)});
  }
  return segments;
}

// Compares the mapping with readelf at the edges of each segment: first byte, last byte and the
// first address behind it.
TEST(DiscImage, AddressesMapAsReadelfSays) {
  for (const char* region : {"europe", "japan", "korea"}) {
    SCOPED_TRACE(region);
    const TestDisc& disc = SharedTestDisc(region);
    test::TempDir dir;
    const auto segments = ReadelfLoadSegments(disc, dir / "game.elf");
    ASSERT_EQ(segments.size(), 2u);
    const IsoReader reader(disc.image);
    // Built from what the disc builder recorded, not from RootFiles, so a fault in directory
    // reading cannot disturb this test.
    const IsoFile executable{disc.executable, disc.executableSector, disc.executableSize};
    for (const Segment& s : segments) {
      const auto address = static_cast<std::uint32_t>(s.address);
      EXPECT_EQ(VaToIsoOffset(reader, executable, address), disc.ExecutableOffset() + s.offset);
      // The end is exclusive: a segment at 0x1000 with 0x100 file bytes has its last one at
      // 0x10FF.
      EXPECT_EQ(VaToIsoOffset(reader, executable, address + static_cast<std::uint32_t>(s.fileSize) - 1),
                disc.ExecutableOffset() + s.offset + s.fileSize - 1);
      // One address further has no file byte behind it, even where the segment goes on in memory,
      // so the mapping must refuse it.
      EXPECT_FAILURE(VaToIsoOffset(reader, executable, address + static_cast<std::uint32_t>(s.fileSize)),
                     "Virtual address is not backed by an ELF segment");
    }
    // The table's place from the section headers, as the builder found it.
    EXPECT_EQ(VaToIsoOffset(reader, executable, disc.levelTableAddress), disc.levelTable);
  }
}

// Follows the chain from the level table through a descriptor and the compressed bytes to the
// level header, for each level the builder recorded.
TEST(DiscImage, LevelDescriptorsPointAtTheLevelFiles) {
  for (const char* region : {"europe", "japan", "korea"}) {
    SCOPED_TRACE(region);
    const TestDisc& disc = SharedTestDisc(region);
    const IsoReader reader(disc.image);
    ProgressReporter progress;
    // The table is divided into 46 equal entries, each with descriptors of 32 bytes. Slot 3 of
    // level 2 is therefore at levelTable + 2 * entrySize + 96.
    const std::uint64_t entrySize = disc.levelTableBytes / 46;
    for (const test::DiscLevel& level : disc.levels) {
      const LevelDescriptor d =
          ReadLevelDescriptor(reader, disc.levelTable + level.level * entrySize + level.slot * 32);
      EXPECT_EQ(d.sector, level.sector);
      EXPECT_EQ(d.size, level.size);
      EXPECT_EQ(d.identity, level.identity);
      // Stops before the read below, which relies on the descriptor's sector and size.
      ASSERT_TRUE(d.IsUsable(reader));
      // Each names a compressed level, which starts with the level header.
      const std::vector<std::byte> bytes = Decompress(reader.Read(std::uint64_t{d.sector} * 2048, d.size), progress);
      // The comparison reads 8 bytes straight from the buffer, so a shorter result must end the
      // test first.
      ASSERT_GE(bytes.size(), 8u);
      // The length 8 is given on both sides because the header contains zero bytes; a string built
      // from the literal alone would stop at the first of them.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), 8), std::string(" BRX\x10\0\0\0", 8));
    }
  }
}

// Covers one disc per region and two discs with a second executable name in the root.
TEST(DiscImage, DetectRegion) {
  struct Case {
    const char* region;
    std::string options;
    DiscRegion expected;
  };
  // In the last case the added Korean name precedes the USA name in the directory, so the result
  // differs from the region the disc was built for.
  const Case cases[] = {
      {"usa", "", DiscRegion::Usa},
      {"europe", "", DiscRegion::Europe},
      {"japan", "", DiscRegion::Japan},
      {"korea", "", DiscRegion::Korea},
      // The first of the four names in directory order decides.
      {"europe", "--omit-version --also " + std::string(kKoreanRelease.executable), DiscRegion::Europe},
      {"usa", "--also " + std::string(kKoreanRelease.executable), DiscRegion::Korea},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.region) + " " + c.options);
    EXPECT_EQ(PalIsoExtractor::DetectRegion(SharedTestDisc(c.region, c.options).image), c.expected);
  }
}

// Damages either the executable's header, its directory record or the volume, and checks which of
// three errors DetectRegion gives, or that the disc still counts as European.
TEST(DiscImage, DetectRegionChecksTheExecutable) {
  const TestDisc& europe = SharedTestDisc("europe");
  const std::uint64_t exe = europe.ExecutableOffset();
  const std::uint64_t record = DirectoryRecordOffset(europe.image, std::string(kPalRelease.executable) + ";1");
  const std::uint64_t imageSize = std::filesystem::file_size(europe.image);
  // The position is an absolute offset in the image, so one table can patch the ELF header, the
  // directory record and the volume descriptor.
  struct Case {
    const char* name;
    std::uint64_t at;
    std::string bytes;
    std::string error;
  };
  // A 32-bit ELF header is 52 bytes long, so a size of 51 is refused and 52 is enough: the program
  // headers are not needed here. In the directory record the extent is at byte 2, the size at byte
  // 10 and the identifier at byte 33. Record + 33 + 1 is thus the second letter of the name, and a
  // change of case alone makes it unknown.
  const Case cases[] = {
      {"64-bit class", exe + 4, "\x02", "Invalid game executable"},
      {"big-endian data", exe + 5, "\x02", "Invalid game executable"},
      {"no magic", exe + 1, "X", "Invalid game executable"},
      {"relocatable object", exe + 16, LittleEndian(1, 2), "Invalid game executable"},
      {"another machine", exe + 18, LittleEndian(3, 2), "Invalid game executable"},
      {"51 bytes", record + 10, LittleEndian(51, 4), "Invalid game executable"},
      {"52 bytes", record + 10, LittleEndian(52, 4), ""},
      {"size ends at the image end", record + 10, LittleEndian(imageSize - exe, 4), ""},
      {"size runs past the image end", record + 10, LittleEndian(imageSize - exe + 1, 4), "Invalid game executable"},
      {"extent at the image end", record + 2, LittleEndian(imageSize / 2048, 4), "Invalid game executable"},
      {"no executable name", record + 33 + 10, "X", "Select a USA, European, Japanese or Korean Wexley Tarn ISO"},
      {"lower-case name", record + 33 + 1, "c", "Select a USA, European, Japanese or Korean Wexley Tarn ISO"},
      {"damaged volume", 32769, "X", "Not an ISO9660 image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const TestDisc disc = test::CopyTestDisc(europe, dir / "damaged.iso");
    PatchBytes(disc.image, c.at, c.bytes);
    if (c.error.empty()) {
      EXPECT_EQ(PalIsoExtractor::DetectRegion(disc.image), DiscRegion::Europe);
    } else {
      EXPECT_FAILURE(PalIsoExtractor::DetectRegion(disc.image), c.error);
    }
  }
  test::TempDir dir;
  // The folder is new and empty, so the path names no file and the failure comes from opening it.
  EXPECT_FAILURE(PalIsoExtractor::DetectRegion(dir / "absent.iso"), "Could not open ISO");
}

}  // namespace
}  // namespace lumo::pal
