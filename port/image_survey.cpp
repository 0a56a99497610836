#include "port/image_survey.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "common/message.h"
#include "common/text.h"
#include "unpacker/cutscenes.h"
#include "unpacker/iso_reader.h"
#include "unpacker/level_tables.h"
#include "unpacker/sound_banks.h"

namespace lumo::port {

namespace {

// Enough of the file's start for every signature below and the ISO9660 volume descriptor.
constexpr std::size_t kHeadBytes = 64 * 1024;
constexpr std::uint64_t kDescriptorOffset = 16 * pal::kIsoBlockSize;
// A raw CD sector: 12 sync bytes, a 4-byte header, then the user data and error correction.
constexpr std::uint64_t kRawSectorBytes = 2352;
constexpr std::uint8_t kRawSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

bool StartsWith(std::string_view head, std::string_view magic) { return head.substr(0, magic.size()) == magic; }

// The standard identifier of a primary volume descriptor in 2048-byte blocks.
bool HasVolumeDescriptor(std::string_view head) {
  return head.size() > kDescriptorOffset + 6 && head[kDescriptorOffset] == 1 &&
         head.substr(kDescriptorOffset + 1, 5) == "CD001";
}

// The words of one line of a cue sheet; a double-quoted word may hold blanks.
std::vector<std::string_view> CueWords(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (at < line.size()) {
    if (blank(line[at])) {
      ++at;
    } else if (line[at] == '"') {
      const std::size_t close = line.find('"', at + 1);
      if (close == std::string_view::npos) return {};  // an open quote: not a cue sheet's line
      words.push_back(line.substr(at + 1, close - at - 1));
      at = close + 1;
    } else {
      std::size_t stop = at;
      while (stop < line.size() && !blank(line[stop])) ++stop;
      words.push_back(line.substr(at, stop - at));
      at = stop;
    }
  }
  return words;
}

bool SameWord(std::string_view word, std::string_view keyword) {
  return word.size() == keyword.size() &&
         std::equal(word.begin(), word.end(), keyword.begin(),
                    [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
}

// A cue sheet is short text with a FILE line (`FILE <name> <type>`) and a TRACK line
// (`TRACK <number> <mode>`); the name its first FILE line gives.
std::optional<std::string> CueSheetImage(std::string_view head) {
  if (head.find('\0') != std::string_view::npos) return std::nullopt;
  std::optional<std::string> file;
  bool track = false;
  for (std::size_t at = 0; at <= head.size();) {
    std::size_t end = head.find('\n', at);
    if (end == std::string_view::npos) end = head.size();
    const std::vector<std::string_view> words = CueWords(head.substr(at, end - at));
    if (words.size() >= 3 && SameWord(words[0], "FILE") && !file) file = std::string(words[1]);
    if (words.size() >= 3 && SameWord(words[0], "TRACK") && !words[1].empty() &&
        std::all_of(words[1].begin(), words[1].end(), [](char c) { return c >= '0' && c <= '9'; }))
      track = true;
    at = end + 1;
  }
  if (!file || !track) return std::nullopt;
  return file;
}

constexpr const char* kUnpack = "unpack it and choose the .iso file it holds";
constexpr const char* kConvertBack = "convert it back to an .iso with the tool that made it";

}  // namespace

std::optional<std::string> RecogniseInput(const std::filesystem::path& image) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(image, error)) return std::nullopt;
  std::ifstream in(image, std::ios::binary);
  if (!in) return std::nullopt;
  std::string head(kHeadBytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  const std::uintmax_t size = std::filesystem::file_size(image, error);

  if (HasVolumeDescriptor(head)) return std::nullopt;
  const std::string shown = PathToUtf8(image);
  struct Signature {
    std::string_view magic;
    const char* what;
    const char* todo;
  };
  static const std::array<Signature, 9> kSignatures = {{
      {"PK\x03\x04", "a zip archive", kUnpack},
      {"PK\x05\x06", "a zip archive", kUnpack},
      {std::string_view("7z\xBC\xAF\x27\x1C", 6), "a 7z archive", kUnpack},
      {"\x1F\x8B", "a gzip-compressed file", kUnpack},
      {"Rar!\x1A\x07", "a RAR archive", kUnpack},
      {"MComprHD", "a CHD compressed image", kConvertBack},
      {"CISO", "a CSO compressed image", kConvertBack},
      {"ZISO", "a ZSO compressed image", kConvertBack},
      {"\xFD" "7zXZ", "an xz-compressed file", kUnpack},
  }};
  for (const Signature& signature : kSignatures)
    if (StartsWith(head, signature.magic)) return Message(shown, " is ", signature.what, ", not a disc image: ", signature.todo);
  if (head.size() >= sizeof kRawSync && std::memcmp(head.data(), kRawSync, sizeof kRawSync) == 0 &&
      size % kRawSectorBytes == 0)
    return Message(shown, " is a raw CD image of 2352-byte sectors, not an .iso of 2048-byte sectors: convert it "
                          "to an .iso with the tool that made it");
  if (const std::optional<std::string> named = CueSheetImage(head))
    return Message(shown, " is a cue sheet, not a disc image: choose the image it names (", *named, ") instead");
  return Message(shown, " is not a disc image: it holds no ISO9660 volume; choose the .iso file of the disc");
}

namespace {

// The release, its identity map and the items its tables name, into `survey`.
void SurveyTables(const pal::IsoReader& reader, pal::ReleaseChoice choice, ImageSurvey& survey) {
  const pal::IdentifiedRelease identified = pal::IdentifyRelease(pal::RootFiles(reader), choice);
  const pal::Release& release = *identified.release;
  survey.release = &release;

  // The level table must be readable: without it nothing of the disc can be found.
  const std::uint64_t table = pal::LocateLevelTable(reader, identified.executable, release.levelTable);
  // The identity map is made from the same table; one that cannot be made ends the run here.
  if (release.writeIdentityRecords != nullptr) {
    std::ostringstream map;
    release.writeIdentityRecords(reader, table, release.levelTable, map);
  }
  for (std::uint32_t slot = 0; slot < release.slots.size(); ++slot) {
    for (std::size_t level = 0; level < kLevelCount; ++level) {
      const pal::LevelDescriptor descriptor = pal::ReadLevelDescriptor(
          reader, table + level * release.levelTable.entrySize + slot * pal::kLevelDescriptorSize);
      survey.items.push_back({pal::LevelItemName(release, level, slot),
                              std::uint64_t{descriptor.sector} * pal::kIsoBlockSize, descriptor.size});
      survey.levelBytes += descriptor.size;
    }
  }
  // The banks and cutscenes as far as their tables can be read; the extraction names the rest.
  try {
    for (const pal::SoundBankLocation& bank : pal::SoundBanksOf(release, reader, identified.executable)) {
      const pal::SoundBankRange claimed = pal::ClaimedSoundBank(reader, bank);
      survey.items.push_back({pal::SoundBankItemName(bank.name), claimed.offset, claimed.size});
      survey.bankBytes += claimed.size;
    }
  } catch (const std::runtime_error&) {
  }
  try {
    const pal::CutsceneTable& cutscenes = release.cutscenes;
    const std::uint64_t at = pal::LocateCutsceneTable(reader, identified.executable, cutscenes.address,
                                                      cutscenes.disc, cutscenes.extraCount);
    for (std::uint64_t i = 0; i < pal::kForwardCutscenes + cutscenes.extraCount; ++i) {
      const pal::CutsceneLocation claimed = pal::ClaimedCutscene(reader, at, i);
      survey.items.push_back({pal::CutsceneItemName(i), claimed.offset, claimed.size});
      survey.cutsceneBytes += claimed.size;
    }
  } catch (const std::runtime_error&) {
  }
}

}  // namespace

std::uint64_t ImageSurvey::Needed() const {
  std::uint64_t needed = declared;
  for (const pal::DiscItem& item : items) needed = std::max(needed, item.End());
  return needed;
}

std::vector<pal::DiscItem> ImageSurvey::BeyondEnd() const {
  std::vector<pal::DiscItem> beyond;
  for (const pal::DiscItem& item : items)
    if (item.End() > size) beyond.push_back(item);
  return beyond;
}

ImageSurvey SurveyImage(const std::filesystem::path& image, pal::ReleaseChoice choice) {
  if (const std::optional<std::string> line = RecogniseInput(image)) Fail(*line);
  const pal::IsoReader reader(image);
  ImageSurvey survey;
  survey.size = reader.Size();
  survey.declared = pal::DeclaredVolumeBytes(reader);
  try {
    SurveyTables(reader, choice, survey);
  } catch (const std::runtime_error&) {
    // An image that ends before its volume may have lost its tables too: it is named as cut
    // short, whatever else failed.
    if (survey.size < survey.declared) return survey;
    throw;
  }
  return survey;
}

std::string CutShortMessage(const ImageSurvey& survey) {
  std::uint64_t itemsEnd = 0;
  for (const pal::DiscItem& item : survey.items) itemsEnd = std::max(itemsEnd, item.End());
  // A bank whose header lies beyond the end counts with its header alone: what the items need
  // is then a lower bound.
  const std::string what = itemsEnd > survey.declared ? Message("its items need at least ", itemsEnd)
                                                      : Message("its volume declares ", survey.declared);
  return Message("The image is cut short: it holds ", survey.size, " bytes, but ", what,
                 "; copy or download it again");
}

}  // namespace lumo::port

