// Writes the levels of a whole release for the disc builder, compressed in the disc's scheme,
// and the streams they refer to, and lists the files the unpacker is expected to write for
// them. A host tool, built and run by make_test_disc.sh.
//
//   make_release_levels <europe|japan|korea> <levels-folder> <first-stream-sector> <streams-file>
//                       [<scale> [<large-level MiB> [<unconvertible level>]]]
//
// Scale 0 (the default) makes small levels and streams. Scale n gives every level n MiB more
// texture data and the dialogue pool 100 x n streams of a few seconds; a large level size puts
// that many MiB of texture data into level 0 of slot 0. An unconvertible level index gives that
// level of slot 0 a texture the converter refuses (the unpacker still extracts it).
//
// Level l of slot s goes to <levels-folder>/LllSs.LVL. The streams file holds every stream at
// (its sector - first sector) x 2048; the builder writes it into the image at the first sector.
// Standard output gets one line per expected output file, relative to the output folder, the
// identity of every level table record, and the cutscene identities in table order:
//   expect <size> <hash> <path>
//   identity <level> <slot> <identity>
//   cutscenes <identity>...

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "builders/level_compressor.h"
#include "builders/release_level_builder.h"
#include "common/names.h"
#include "unpacker/releases.h"

namespace {

using namespace lumo;
using namespace lumo::test;

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string Hex(const char* format, std::uint32_t value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Where the unpacker puts a level's folder: written out here on its own, as the layout says.
std::string LevelFolder(std::size_t level) {
  std::string folder = "Worlds/";
  if (level >= 3) folder += std::string(kWorldNames[(level - 3) / 9]) + "/";
  return folder + std::string(kLevelNames[level]);
}

void Expect(std::map<std::string, std::string>& expected, const std::string& path,
            const std::vector<std::uint8_t>& bytes) {
  expected[path] = std::to_string(bytes.size()) + " " + std::to_string(ContentHash(bytes.data(), bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 8) {
    std::cerr << "usage: make_release_levels <europe|japan|korea> <levels-folder> <first-sector> <streams-file>"
                 " [<scale> [<large-level MiB> [<unconvertible level>]]]\n";
    return 2;
  }
  const std::string region = argv[1];
  const Release release = region == "japan" ? Release::Japan : region == "korea" ? Release::Korea : Release::Europe;
  const std::filesystem::path levels = argv[2];
  const auto firstSector = static_cast<std::uint32_t>(std::stoul(argv[3]));

  const std::size_t scale = argc > 5 ? std::stoul(argv[5]) : 0;
  const std::size_t largeLevelMiB = argc > 6 ? std::stoul(argv[6]) : 0;
  const long unconvertibleLevel = argc > 7 ? std::stol(argv[7]) : -1;
  const ReleaseStreams streams(firstSector, scale);
  std::vector<std::uint8_t> blob(std::size_t{streams.EndSector() - firstSector} * 2048);
  for (const ReleaseStream& s : streams.All())
    std::copy(s.bytes.begin(), s.bytes.end(), blob.begin() + std::size_t{s.sector - firstSector} * 2048);
  WriteBytes(argv[4], blob);

  std::vector<std::string_view> slotNames;
  if (release == Release::Europe) slotNames.assign(pal::kLanguageNames.begin(), pal::kLanguageNames.end());
  if (release == Release::Japan) slotNames.assign(pal::kJapaneseSlotNames.begin(), pal::kJapaneseSlotNames.end());
  if (release == Release::Korea) slotNames.assign(pal::kKoreanLanguageNames.begin(), pal::kKoreanLanguageNames.end());

  const auto wavFor = [&](const ReleaseReference& r) {
    for (const ReleaseStream& s : streams.All())
      if (s.sector == r.sector) return ExpectedWav(s.samples, s.sampleRate);
    throw std::runtime_error("no stream at a referenced sector");
  };
  std::map<std::string, std::string> expected;
  for (std::size_t level = 0; level < kReleaseLevels; ++level) {
    for (std::size_t slot = 0; slot < slotNames.size(); ++slot) {
      const std::size_t textureMiB = level == 0 && slot == 0 && largeLevelMiB > 0 ? largeLevelMiB : scale;
      const bool unconvertible = slot == 0 && static_cast<long>(level) == unconvertibleLevel;
      const ReleaseLevel made = MakeReleaseLevel(release, level, slot, streams, textureMiB << 20, unconvertible);
      LevelStreamWriter writer;
      writer.Compress(made.bytes);
      char name[32];
      std::snprintf(name, sizeof name, "L%02zuS%zu.LVL", level, slot);
      WriteBytes(levels / name, writer.Stream());

      const std::string folder = LevelFolder(level) + "/" + std::string(slotNames[slot]);
      Expect(expected, folder + "/" + LevelFileName(level), made.bytes);
      for (const auto& [list, sub] : {std::pair{&made.dialogue, "Dialogs"}, std::pair{&made.commentary, "Commentary"}})
        for (const ReleaseReference& r : *list)
          Expect(expected, folder + "/" + sub + "/VAG_" + Hex("%04X", r.id) + "_" + Hex("%06X", r.sector) + ".wav",
                 wavFor(r));
      for (const ReleaseReference& r : made.music)
        for (const ReleaseStream& s : streams.All())
          if (s.sector == r.sector) Expect(expected, "Worlds/Music/MUSID_" + Hex("%02X", r.id) + ".mus", s.bytes);
    }
  }
  for (const auto& [path, facts] : expected) std::cout << "expect " << facts << " " << path << "\n";
  for (std::size_t level = 0; level < kReleaseLevels; ++level)
    for (std::size_t slot = 0; slot < slotNames.size(); ++slot)
      std::cout << "identity " << level << " " << slot << " " << ReleaseLevelIdentity(level, slot, slotNames.size()) << "\n";
  std::cout << "cutscenes";
  for (std::uint32_t identity : ReleaseCutsceneIdentities(release)) std::cout << " " << identity;
  std::cout << "\n";
  return 0;
}
