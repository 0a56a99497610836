#pragma once
// The names the unpacker, the converter and the port agree on. The unpacker writes its files
// under these names and the converter rewrites the level's references to the same names, so
// each exists here once: the level and world titles, the sound-bank names, the audio, music and
// cutscene file names, the folders of the output layout, the identity map's name, where a
// converted level goes, and the stream descriptor that every such reference is stored as.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumo {

inline constexpr std::size_t kLevelCount = 46;
inline constexpr std::size_t kWorldCount = 5;

// Display titles, indexed by level index. Each is at most 23 characters and valid as a file
// name on Windows and Linux.
extern const std::array<std::string_view, kLevelCount> kLevelNames;
extern const std::array<std::string_view, kWorldCount> kWorldNames;

// The level's file name: its title followed by ".brx".
std::string LevelFileName(std::size_t levelIndex);

// The seven sound banks, in the order of the executable's bank tables and of a world's bank
// index.
inline constexpr std::array<std::string_view, 7> kSoundBankNames = {
    "Common.bnk", "Intro.bnk", "Underwater.bnk", "Brindle.bnk", "Voodoo.bnk", "Snow.bnk", "Ferrule.bnk"};

// A reference to a stream on the disc, in 32 bytes: eight little-endian words, each value stored
// split over two of them and joined by exclusive or. Audio, music, cutscene and level
// references inside levels, the executable's level slot records and the Korean bank table all
// use it.
struct StreamDescriptor {
  std::array<std::uint32_t, 8> words{};
  std::uint32_t Sector() const { return words[0] ^ words[5]; }
  std::uint32_t Size() const { return words[1] ^ words[7]; }
  std::uint32_t Identity() const { return words[2] ^ words[6]; }
  bool Empty() const { return words == std::array<std::uint32_t, 8>{}; }
};

// One dialogue, commentary or music stream on the disc: its first 2048-byte sector, its length
// in bytes, and the sound or music number its file is named after.
struct AudioDescriptor {
  std::uint32_t sector = 0;
  std::uint32_t size = 0;
  std::uint32_t id = 0;
  friend bool operator==(const AudioDescriptor&, const AudioDescriptor&) = default;
};

// "VAG_<id, 4+ upper-case hex digits>_<sector, 6+ hex digits>.wav"
std::string AudioFileName(const AudioDescriptor& descriptor);
// "MUSID_<id, 2+ upper-case hex digits>.mus"
std::string MusicFileName(std::uint32_t id);
// "Cutscene_<number, 2+ decimal digits>": the video adds ".m2v", each audio track ".wav"; the
// tracks have the same name in the folder of their language, inside the cutscenes folder.
std::string CutsceneBaseName(std::uint64_t number);
std::string CutsceneVideoName(std::uint64_t number);
std::string CutsceneAudioName(std::uint64_t number);

// The output layout: the folders under the output folder.
inline constexpr std::string_view kWorldsFolder = "Worlds";           // the levels, by world and title
inline constexpr std::string_view kSoundBanksFolder = "Sound Banks";  // inside Worlds
inline constexpr std::string_view kMusicFolder = "Music";             // inside Worlds
inline constexpr std::string_view kDialogsFolder = "Dialogs";         // inside a level's slot folder
inline constexpr std::string_view kCommentaryFolder = "Commentary";   // inside a level's slot folder
inline constexpr std::string_view kCutscenesFolder = "Cutscenes";     // videos; the tracks by language
// The level identity map, in the root of the output folder: which level file each identity is.
inline constexpr std::string_view kLevelIdentityMapName = ".pal-level-identities.txt";

// Where a converted level goes: beside its source, named by the source's stem and "_Rebuilt.brx".
std::filesystem::path RebuiltPath(const std::filesystem::path& level);

}  // namespace lumo
