// The symbol readers over small PE and ELF images built here, byte by byte.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crash/symbols.h"

namespace lumo::crash::detail {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low byte first and drops bits above the sixteenth, which put32 relies on when it
// splits its value. The buffer must already reach past the position, as the index is not checked.
void put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = (v >> 8) & 0xFF;
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}
void put64(Bytes& b, std::size_t at, std::uint64_t v) {
  put32(b, at, static_cast<std::uint32_t>(v));
  put32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}

// A PE image with sections (virtual address, characteristics) and COFF symbols.
struct CoffImage {
  struct Symbol {
    std::string name;  // longer than eight bytes: goes to the string table
    std::uint32_t value;
    // Counts from 1, so section 1 is the first entry of sections; 0 means the symbol belongs to
    // none.
    std::uint16_t section;
    std::uint16_t type;
    std::uint8_t storage;
    // The number of further 18-byte records that follow this one. build leaves them zeroed, and a
    // reader has to step over them to reach the next symbol.
    std::uint8_t auxiliary = 0;
  };
  // A code section at 0x1000 and a data section at 0x5000. Symbol values are relative to these
  // addresses, so value 0x10 in section 1 lies at 0x1010.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sections = {{0x1000, 0x60000020}, {0x5000, 0xC0000040}};
  std::vector<Symbol> symbols;
  std::uint32_t declaredCount = 0;  // 0: the real count
  std::uint32_t extraStringSize = 0;

  // Lays out a 64-byte DOS header, 24 bytes of signature and file header, the optional header, 40
  // bytes for each section, the symbol records and then the string table. With the two default
  // sections the symbol table starts at 64 + 24 + 240 + 80 = 408. The contents of the optional
  // header stay zero, as do the fields not set here.
  Bytes build() const {
    const std::size_t pe = 64, optionalSize = 240;
    const std::size_t table = pe + 24 + optionalSize + 40 * sections.size();
    std::size_t records = 0;
    for (const Symbol& s : symbols) records += 1 + s.auxiliary;
    // The last 4 bytes hold the string table's size; the strings themselves are appended at the
    // end.
    Bytes b(table + 18 * records + 4, 0);
    b[0] = 'M';
    b[1] = 'Z';
    put32(b, 0x3C, pe);
    std::memcpy(&b[pe], "PE\0\0", 4);
    put16(b, pe + 4, 0x8664);
    put16(b, pe + 6, sections.size());
    put32(b, pe + 12, table);
    put32(b, pe + 16, declaredCount ? declaredCount : records);
    put16(b, pe + 20, optionalSize);
    for (std::size_t i = 0; i < sections.size(); ++i) {
      const std::size_t at = pe + 24 + optionalSize + 40 * i;
      std::memcpy(&b[at], ".sect", 5);
      put32(b, at + 12, sections[i].first);
      put32(b, at + 36, sections[i].second);
    }
    std::string strings;
    std::size_t at = table;
    for (const Symbol& s : symbols) {
      if (s.name.size() > 8) {
        // Offsets count from the start of the string table including its 4-byte size, so the first
        // long name is at 4. The record's first four bytes stay zero, which marks the name as an
        // offset.
        put32(b, at + 4, 4 + strings.size());
        strings += s.name + '\0';
      } else {
        // A name of exactly eight bytes fills the field and has no terminator, so a reader must
        // stop at eight.
        std::memcpy(&b[at], s.name.data(), s.name.size());
      }
      put32(b, at + 8, s.value);
      put16(b, at + 12, s.section);
      put16(b, at + 14, s.type);
      b[at + 16] = s.storage;
      b[at + 17] = s.auxiliary;
      at += 18 * (1 + s.auxiliary);
    }
    // After the loop the position is just past the last record, where the string table begins. Its
    // size counts these four bytes too.
    put32(b, at, 4 + strings.size() + extraStringSize);
    b.insert(b.end(), strings.begin(), strings.end());
    return b;
  }
};

constexpr std::uint16_t kFunction = 0x20;
constexpr std::uint8_t kExternal = 2, kStatic = 3;

// Gives "name+offset" with the offset in decimal, or "-" when nothing is found, so a lookup can be
// checked with one comparison.
std::string lookUp(const Symbols& symbols, std::uint64_t rva) {
  SymbolHit hit{};
  if (!symbols.find(rva, hit)) return "-";
  return std::string(hit.name) + "+" + std::to_string(hit.offset);
}

TEST(Symbols, Lookups) {
  CoffImage image;
  image.symbols = {
      {".text", 0, 1, 0, kStatic, 1},                          // section symbol: never a frame's name
      {"main", 0x10, 1, kFunction, kExternal},
      {"helper_with_a_long_name", 0x40, 1, kFunction, kStatic, 1},  // GNU ld's static function
      {"label", 0x60, 1, 0, kStatic, 1},                       // static with auxiliary record, no function
      {"$marker", 0x70, 1, 0, kStatic},
      {"alias", 0x80, 1, 0, kExternal},
      {"exactly8", 0x80, 1, kFunction, kExternal},             // same address: the function wins
      {"later", 0x80, 1, 0, kExternal},
      {"data", 0x90, 2, 0, kExternal},                         // not in a code section
      {"nosect", 0xA0, 0, 0, kExternal},
      {"toofar", 0xA0, 3, 0, kExternal},
  };
  Symbols symbols;
  const Bytes bytes = image.build();
  ASSERT_TRUE(symbols.load(bytes));
  // A lookup takes the nearest accepted symbol at or below the address. 0x100f lies before "main"
  // and the section symbol does not count, so nothing is found. 0x1065 is 37 past the helper at
  // 0x1040. There is no upper bound: 0x5090 is in the data section but still gives the last
  // function, 0x5090 - 0x1080 = 16400 bytes back.
  const struct {
    std::uint64_t rva;
    const char* expected;
  } cases[] = {
      {0x100f, "-"},  {0x1010, "main+0"}, {0x103f, "main+47"}, {0x1040, "helper_with_a_long_name+0"},
      {0x1065, "helper_with_a_long_name+37"},  // neither "label" nor "$marker"
      {0x1080, "exactly8+0"}, {0x5090, "exactly8+16400"},
  };
  for (const auto& c : cases) EXPECT_EQ(lookUp(symbols, c.rva), c.expected) << std::hex << c.rva;
}

TEST(Symbols, NamesMustEndInsideTheStringTable) {
  CoffImage image;
  image.symbols = {{"first_function", 0x10, 1, kFunction, kExternal}, {"second_function", 0x20, 1, kFunction, kExternal}};
  Bytes bytes = image.build();
  bytes.pop_back();  // the last name loses its terminator at the end of the file
  Symbols symbols;
  // Loading must still succeed: only the symbol with the damaged name is dropped. 0x1024 would be
  // "second_function+4", but now falls to the first function at 0x1010, 20 bytes back.
  ASSERT_TRUE(symbols.load(bytes));
  EXPECT_EQ(lookUp(symbols, 0x1024), "first_function+20");
}

TEST(Symbols, RejectsBrokenHeaders) {
  CoffImage image;
  image.symbols = {{"main", 0x10, 1, kFunction, kExternal}};
  const Bytes good = image.build();
  Symbols symbols;
  ASSERT_TRUE(symbols.load(good));

  Bytes noMz = good;
  noMz[0] = 'X';
  EXPECT_FALSE(symbols.load(noMz));
  Bytes noTable = good;
  // The file header's pointer to the symbol table; zero there means the file has none.
  put32(noTable, 64 + 12, 0);
  EXPECT_FALSE(symbols.load(noTable));
  Bytes tableOutside = good;
  // The table would start exactly at the end of the file, so not even one record fits.
  put32(tableOutside, 64 + 12, good.size());
  EXPECT_FALSE(symbols.load(tableOutside));
  image.declaredCount = 0xFFFFFFFF;  // 18 × count overflows 32 bits
  EXPECT_FALSE(symbols.load(image.build()));
  image.declaredCount = 0;
  // 100 bytes keep the file header, which ends at 88, but cut off the section headers and the
  // symbol table it points to.
  EXPECT_FALSE(symbols.load(Bytes(good.begin(), good.begin() + 100)));
  // This reader loaded the good image first, so entries kept from then would still answer "main"
  // here.
  SymbolHit hit{};
  EXPECT_FALSE(symbols.find(0x1010, hit));  // a failed load finds nothing
}

// An ELF64 file with .text (executable), .data, a symbol table and its strings.
struct ElfImage {
  struct Symbol {
    std::string name;
    std::uint8_t info;  // binding << 4 | type
    std::uint16_t section;
    std::uint64_t value;
  };
  std::vector<Symbol> symbols;
  std::uint32_t tableType = 2;  // SHT_SYMTAB; 11 for SHT_DYNSYM

  // Lays out the 64-byte file header, the symbol table, its strings and five section headers of 64
  // bytes each. Section header 0 stays zeroed, as ELF reserves it. Symbol sizes are left at zero,
  // so a reader cannot rely on them to find where a function ends.
  Bytes build() const {
    // Starts with a terminator so that offset 0 is the empty name, as ELF string tables require.
    std::string strings(1, '\0');
    // One record more than the symbols, because entry 0 is the reserved null symbol. That is why
    // the loop writes symbol i at record i + 1.
    Bytes table(24 * (symbols.size() + 1), 0);
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      const std::size_t at = 24 * (i + 1);
      put32(table, at, strings.size());
      strings += symbols[i].name + '\0';
      table[at + 4] = symbols[i].info;
      put16(table, at + 6, symbols[i].section);
      put64(table, at + 8, symbols[i].value);
    }
    const std::size_t tableAt = 64, stringsAt = tableAt + table.size(), headersAt = stringsAt + strings.size();
    Bytes b(headersAt + 5 * 64, 0);
    for (std::size_t i = 0; i < table.size(); ++i) b[tableAt + i] = table[i];
    for (std::size_t i = 0; i < strings.size(); ++i) b[stringsAt + i] = static_cast<std::uint8_t>(strings[i]);
    std::memcpy(&b[0], "\x7F" "ELF", 4);
    // Marks the file as 64-bit, and the next byte as little-endian, which is the order the put
    // functions write.
    b[4] = 2;
    b[5] = 1;
    put64(b, 0x28, headersAt);
    put16(b, 0x3A, 64);
    put16(b, 0x3C, 5);
    auto section = [&](int index, std::uint32_t type, std::uint64_t flags, std::uint64_t offset, std::uint64_t size,
                       std::uint32_t link) {
      const std::size_t at = headersAt + 64 * index;
      put32(b, at + 4, type);
      put64(b, at + 8, flags);
      put64(b, at + 24, offset);
      put64(b, at + 32, size);
      put32(b, at + 40, link);
    };
    section(1, 1, 0x6, 0, 0, 0);  // .text: allocated, executable
    section(2, 1, 0x3, 0, 0, 0);  // .data
    // The link 4 is the index of the section that holds this table's names, so it must follow if
    // the sections are reordered.
    section(3, tableType, 0, tableAt, table.size(), 4);
    section(4, 3, 0, stringsAt, strings.size(), 0);
    return b;
  }
};

std::string lookUp(const ElfSymbols& symbols, std::uint64_t rva) {
  SymbolHit hit{};
  if (!symbols.find(rva, hit)) return "-";
  return std::string(hit.name) + "+" + std::to_string(hit.offset);
}

TEST(ElfSymbols, Lookups) {
  // The low four bits are the type and the high ones the binding: 0x12 is a global (1) function
  // (2), and 0x22 a weak one.
  constexpr std::uint8_t kLocalFunction = 0x02, kGlobalFunction = 0x12, kWeakFunction = 0x22, kNoType = 0x10,
                         kObject = 0x11, kSection = 0x03;
  // Both kinds of symbol table must give the same answers.
  for (std::uint32_t tableType : {2u, 11u}) {
    ElfImage image;
    image.tableType = tableType;
    // Unlike the COFF values above, these are full addresses and not offsets into a section.
    image.symbols = {
        {"", kSection, 1, 0x1000},
        {"_start", kNoType, 1, 0x1000},
        {"main", kGlobalFunction, 1, 0x1010},
        {"main_alias", kNoType, 1, 0x1010},  // same address: the function wins
        {"inline_helper", kWeakFunction, 1, 0x1040},
        {"static_helper", kLocalFunction, 1, 0x1080},
        {"table", kObject, 1, 0x1090},      // data in the code section is not a frame
        {"variable", kGlobalFunction, 2, 0x10A0},  // not an executable section
        {"undefined", kGlobalFunction, 0, 0x10B0},
    };
    ElfSymbols symbols;
    const Bytes bytes = image.build();
    ASSERT_TRUE(symbols.load(bytes));
    EXPECT_EQ(lookUp(symbols, 0x0fff), "-");
    EXPECT_EQ(lookUp(symbols, 0x1001), "_start+1");
    EXPECT_EQ(lookUp(symbols, 0x1010), "main+0");
    EXPECT_EQ(lookUp(symbols, 0x1041), "inline_helper+1");
    // The three symbols after static_helper are all rejected, so 0x10B5 falls back to it: 0x10B5 -
    // 0x1080 = 53.
    EXPECT_EQ(lookUp(symbols, 0x10B5), "static_helper+53");

    Bytes cut = bytes;
    cut[0] = 0;
    EXPECT_FALSE(symbols.load(cut));
  }
}

}  // namespace
}  // namespace lumo::crash::detail
