// The symbol reader against the toolchain's nm on this test program's own file: every text
// symbol that nm lists is found at its address and one byte past it. The build writes the nm
// listing (and, for PE files, a stripped copy) next to the program.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "crash/symbols.h"

namespace lumo::crash::detail {
namespace {

std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ownFile() {
#ifdef _WIN32
  char path[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  return std::string(path, n);
#else
  return "/proc/self/exe";
#endif
}

// Text symbols by address, from "address type name" lines. Weak symbols ("W") may lie in any
// section, so they only add names to addresses that a text symbol has.
std::map<std::uint64_t, std::set<std::string>> nmTextSymbols(std::uint64_t imageBase) {
  std::ifstream in(LUMO_NM_LISTING);
  std::map<std::uint64_t, std::set<std::string>> text, weak;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (!(fields >> address >> type >> name) || name[0] == '.' || name[0] == '$') continue;
    const std::uint64_t rva = std::stoull(address, nullptr, 16) - imageBase;
    if (type == "T" || type == "t") text[rva].insert(name);
    if (type == "W") weak[rva].insert(name);
  }
  for (auto& [rva, names] : text) {
    if (weak.count(rva)) names.insert(weak[rva].begin(), weak[rva].end());
  }
  return text;
}

template <class Reader>
void compareWithNm(const Reader& reader, std::uint64_t imageBase) {
  const auto symbols = nmTextSymbols(imageBase);
  ASSERT_GT(symbols.size(), 100u);
  int mismatches = 0;
  for (const auto& [rva, names] : symbols) {
    for (std::uint64_t offset : {0, 1}) {
      if (offset == 1 && symbols.count(rva + 1)) continue;
      SymbolHit hit{};
      const bool found = reader.find(rva + offset, hit);
      if (!found || !names.count(hit.name) || hit.offset != offset) {
        if (++mismatches <= 10) {
          ADD_FAILURE() << std::hex << "at 0x" << rva + offset << " nm has " << *names.begin() << ", reader has "
                        << (found ? hit.name : "nothing") << "+" << hit.offset;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

#ifdef _WIN32
TEST(SymbolsAgainstNm, CoffTableOfThisProgram) {
  const auto file = readFile(ownFile());
  Symbols reader;
  ASSERT_TRUE(reader.load(file));
  // nm shows addresses with the image base that the file's optional header asks for.
  const std::size_t pe = file[0x3C] | file[0x3D] << 8;
  std::uint64_t imageBase = 0;
  for (int i = 7; i >= 0; --i) imageBase = imageBase << 8 | file[pe + 48 + i];
  compareWithNm(reader, imageBase);
}

TEST(SymbolsAgainstNm, StrippedCopyFindsNothing) {
  const auto file = readFile(LUMO_STRIPPED_COPY);
  ASSERT_GT(file.size(), 0u);
  Symbols reader;
  reader.load(file);
  SymbolHit hit{};
  EXPECT_FALSE(reader.find(0x1000, hit));
}
#else
TEST(SymbolsAgainstNm, ElfTableOfThisProgram) {
  const auto file = readFile(ownFile());
  ElfSymbols reader;
  ASSERT_TRUE(reader.load(file));
  compareWithNm(reader, 0);
}
#endif

}  // namespace
}  // namespace lumo::crash::detail
