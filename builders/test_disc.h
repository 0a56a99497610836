#pragma once
// Disc images of each release built by make_test_disc.sh (xorriso and the MIPS cross
// toolchain), with the facts the builder recorded about them. Linux only: the tools exist
// only on the build host.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "builders/temp_dir.h"

#ifndef LUMO_MAKE_TEST_DISC
#error "LUMO_MAKE_TEST_DISC must name the disc builder script"
#endif

namespace lumo::test {

struct DiscFile {
  std::string path;  // "/SCES_527.03", "/LEVELS/L00S0.LVL"
  std::uint32_t sector = 0;
  std::uint32_t size = 0;
};

struct DiscLevel {
  std::uint32_t level = 0, slot = 0, sector = 0, size = 0, identity = 0;
};

// A sound bank the builder wrote outside the file system.
struct DiscBank {
  std::string name;
  std::uint32_t sector = 0;
  std::uint32_t size = 0;
};

struct TestDisc {
  std::filesystem::path image;
  std::vector<DiscFile> files;
  std::string executable;
  std::uint32_t executableSector = 0;
  std::uint32_t executableSize = 0;
  std::uint32_t levelTableAddress = 0;
  std::uint64_t levelTable = 0;  // image offset
  std::uint64_t levelTableBytes = 0;
  std::vector<DiscLevel> levels;  // level by level, slot by slot
  std::vector<DiscBank> banks;    // in table order
  std::uint32_t bankTableAddress = 0;  // Korean only
  std::uint64_t bankTable = 0;         // image offset; Korean only

  std::uint64_t ExecutableOffset() const { return std::uint64_t{executableSector} * 2048; }
};

// Runs a shell command and returns its standard output; throws when it fails.
inline std::string RunCommand(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  if (pclose(pipe.release()) != 0) throw std::runtime_error("command failed: " + command);
  return out;
}

// A path as one shell word.
inline std::string Quote(const std::filesystem::path& path) {
  std::string quoted = "'";
  for (char c : path.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += '\'';
  return quoted;
}

inline TestDisc ReadManifest(const std::filesystem::path& image) {
  TestDisc disc;
  disc.image = image;
  std::ifstream manifest(image.string() + ".manifest");
  std::string line;
  while (std::getline(manifest, line)) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "file") {
      DiscFile file;
      in >> file.path >> file.sector >> file.size;
      disc.files.push_back(file);
    } else if (kind == "exe") {
      in >> disc.executable >> disc.executableSector >> disc.executableSize;
    } else if (kind == "table") {
      std::string table;
      in >> table >> disc.levelTableAddress >> disc.levelTable >> disc.levelTableBytes;
    } else if (kind == "level") {
      DiscLevel level;
      in >> level.level >> level.slot >> level.sector >> level.size >> level.identity;
      disc.levels.push_back(level);
    } else if (kind == "bank") {
      DiscBank bank;
      in >> bank.name >> bank.sector >> bank.size;
      disc.banks.push_back(bank);
    } else if (kind == "banktable") {
      in >> disc.bankTableAddress >> disc.bankTable;
    }
  }
  if (disc.executable.empty()) throw std::runtime_error("no manifest beside " + image.string());
  return disc;
}

// Builds an image of "europe", "japan", "korea" or "usa"; `options` go to the builder as they
// are ("--omit-version", "--also NAME").
inline TestDisc BuildTestDisc(const std::string& region, const std::filesystem::path& image,
                              const std::string& options = "") {
  RunCommand("bash " + Quote(LUMO_MAKE_TEST_DISC) + " " + region + " " + Quote(image) + " " + options);
  return ReadManifest(image);
}

// The disc builder's cache folder and helper programs as the build configured them, unless the
// environment names others.
inline std::string DiscBuilderEnvironment() {
  std::string environment;
#ifdef LUMO_TEST_DISC_CACHE
  if (!std::getenv("LUMO_TEST_DISC_CACHE")) environment += "LUMO_TEST_DISC_CACHE=" + Quote(LUMO_TEST_DISC_CACHE) + " ";
#endif
#ifdef LUMO_TEST_DISC_TOOLS
  if (!std::getenv("LUMO_TEST_DISC_TOOLS")) environment += "LUMO_TEST_DISC_TOOLS=" + Quote(LUMO_TEST_DISC_TOOLS) + " ";
#endif
  return environment;
}

// One image per release and option set, built once for every test program of every build
// flavour: the disc builder keeps it in its cache and builds it there only when it is missing.
// Tests read it and never write it; CopyTestDisc gives a copy to damage.
inline const TestDisc& SharedTestDisc(const std::string& region, const std::string& options = "") {
  static std::map<std::string, TestDisc> built;
  const std::string key = region + " " + options;
  auto found = built.find(key);
  if (found == built.end()) {
    std::string image = RunCommand(DiscBuilderEnvironment() + "bash " + Quote(LUMO_MAKE_TEST_DISC) + " --cached " +
                                   region + " " + options);
    while (!image.empty() && image.back() == '\n') image.pop_back();
    found = built.emplace(key, ReadManifest(image)).first;
  }
  return found->second;
}

// A copy of a shared image that a test may damage. The copy stays sparse: the images reach
// about 1.7 GB, nearly all of it holes.
inline TestDisc CopyTestDisc(const TestDisc& disc, const std::filesystem::path& image) {
  RunCommand("cp --sparse=always " + Quote(disc.image) + " " + Quote(image));
  TestDisc copy = disc;
  copy.image = image;
  return copy;
}

inline void PatchBytes(const std::filesystem::path& image, std::uint64_t offset, const std::string& bytes) {
  std::fstream file(image, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot patch " + image.string());
}

inline std::string LittleEndian(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

inline std::string ReadBytes(const std::filesystem::path& image, std::uint64_t offset, std::size_t count) {
  std::ifstream file(image, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(count, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  return bytes;
}

// The image offset of the directory record whose identifier is `identifier` (as stored, with
// any version suffix), searched among the first directory blocks.
inline std::uint64_t DirectoryRecordOffset(const std::filesystem::path& image, const std::string& identifier) {
  const std::string head = ReadBytes(image, 0, 200 * 2048);
  std::size_t at = 0;
  while ((at = head.find(identifier, at + 1)) != std::string::npos) {
    if (at >= 33 && static_cast<unsigned char>(head[at - 1]) == identifier.size()) return at - 33;
  }
  throw std::runtime_error("no directory record " + identifier);
}

}  // namespace lumo::test
