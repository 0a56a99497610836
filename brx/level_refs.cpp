// Level references and the level identity map.
//
// A level reference is a stream descriptor whose identity is a level search key. North American
// and Japanese keys follow fixed tables, European keys a rule (each level owns five keys from
// 27 on); a European disc's own mapping comes with the identity map.
//
// The map is the unpacker's ".pal-level-identities.txt": records of an unsigned decimal level
// identity and a double-quoted file name (backslash escapes the next character), separated by
// white space, normally one record per line.

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <optional>

#include "common/names.h"
#include "common/message.h"
#include "brx/stream_descriptor.h"
#include "common/text.h"
#include "brx/walker.h"

namespace lumo {

namespace {

// Search keys by level index.
constexpr std::array<std::uint32_t, kLevelCount> kNorthAmericanLevelKeys = {
    21, 10, 9,  37, 38, 33, 36, 32, 31, 39, 40, 34, 12, 15, 14, 18, 19, 16, 17, 20, 13, 41, 45,
    49, 44, 47, 48, 46, 43, 42, 22, 25, 27, 23, 28, 30, 26, 29, 24, 8,  7,  6,  2,  5,  4,  3,
};
// Level i also answers to its key minus one.
constexpr std::array<std::uint32_t, kLevelCount> kJapaneseLevelKeys = {
    29, 31, 33, 35, 37, 39, 49, 43, 41, 47,  45, 51,  53,  55,  57,  65,  67,  59,  61,  63,  69,  71,  73,
    77, 75, 83, 79, 81, 85, 87, 89, 91, 97, 93, 99, 103, 95, 101, 105, 107, 109, 111, 113, 115, 117, 119,
};
constexpr std::uint32_t kFirstEuropeanKey = 27;
constexpr std::uint32_t kLastEuropeanKey = 256;
constexpr std::uint32_t kEuropeanKeysPerLevel = 5;
// A real identity map is a few kilobytes.
constexpr std::size_t kLargestLevelIdentityMap = std::size_t{1} << 20;

std::optional<std::size_t> NorthAmericanLevel(std::uint32_t key) {
  const auto* found = std::find(kNorthAmericanLevelKeys.begin(), kNorthAmericanLevelKeys.end(), key);
  if (found == kNorthAmericanLevelKeys.end()) return std::nullopt;
  return static_cast<std::size_t>(found - kNorthAmericanLevelKeys.begin());
}

std::optional<std::size_t> JapaneseLevel(std::uint32_t key) {
  for (std::size_t level = 0; level < kLevelCount; ++level)
    if (kJapaneseLevelKeys[level] == key || kJapaneseLevelKeys[level] - 1 == key) return level;
  return std::nullopt;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

class MapParser {
 public:
  explicit MapParser(std::string_view text) : text_(text) {}

  bool AtEnd() {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
    return pos_ == text_.size();
  }

  // An unsigned 32-bit decimal number, or false.
  bool Identity(std::uint32_t& value) {
    if (AtEnd() || text_[pos_] < '0' || text_[pos_] > '9') return false;
    std::uint64_t number = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      number = number * 10 + static_cast<unsigned>(text_[pos_++] - '0');
      if (number > 0xFFFFFFFFu) return false;
    }
    value = static_cast<std::uint32_t>(number);
    return true;
  }

  enum class NameResult { Whole, Missing, Unterminated, Invalid };

  NameResult Name(std::string& name) {
    if (AtEnd()) return NameResult::Missing;
    if (text_[pos_] != '"') return NameResult::Invalid;
    ++pos_;
    name.clear();
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return NameResult::Whole;
      if (c == '\\') {
        if (pos_ == text_.size()) break;
        c = text_[pos_++];
      }
      name += c;
    }
    return NameResult::Unterminated;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

template <class Build>
void BasicWalker<Build>::LoadLevelIdentityMap(const std::filesystem::path& path)
  requires Build::kConverts
{
  // Only a regular file is opened: a FIFO would block the open, and a device would never end.
  // A real map is a few kilobytes; anything above the bound is refused before it is read.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) Fail("could not open PAL level identity map ", PathToUtf8(path));
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (!error && size > kLargestLevelIdentityMap) Fail("invalid PAL level identity map ", PathToUtf8(path));
  std::ifstream file(path, std::ios::binary);
  if (!file) Fail("could not open PAL level identity map ", PathToUtf8(path));
  std::string text(kLargestLevelIdentityMap + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (file.bad()) Fail("invalid PAL level identity map ", PathToUtf8(path));
  text.resize(static_cast<std::size_t>(file.gcount()));
  // Grown past the bound since it was measured.
  if (text.size() > kLargestLevelIdentityMap) Fail("invalid PAL level identity map ", PathToUtf8(path));
  LoadLevelIdentityMapText(text, PathToUtf8(path));
}

template <class Build>
void BasicWalker<Build>::LoadLevelIdentityMapText(std::string_view text, std::string_view source)
  requires Build::kConverts
{
  MapParser parser(text);
  while (!parser.AtEnd()) {
    std::uint32_t identity = 0;
    if (!parser.Identity(identity)) Fail("invalid PAL level identity map ", source);
    std::string name;
    const auto result = parser.Name(name);
    // An identity whose name never starts ends the map like the end of the file. A name cut
    // off inside its quotes is a damaged map: loading the shortened name would send a level
    // reference to a file that does not exist.
    if (result == MapParser::NameResult::Missing) break;
    if (result != MapParser::NameResult::Whole) Fail("invalid PAL level identity map ", source);

    const auto [entry, inserted] = state_.levelIdentityMap.emplace(identity, name);
    if (!inserted && entry->second != name) Fail("conflicting PAL level identity ", identity);
  }
  if (state_.levelIdentityMap.empty()) Fail("PAL level identity map is empty");
}

template <class Build>
void BasicWalker<Build>::ConvertLevelDescriptor(CBinaryInputStream& stream) {
  const std::uint64_t start = stream.GetOffset();
  const StreamDescriptor descriptor = ReadStreamDescriptor(stream);
  if constexpr (kConverts) {
    std::string name;  // no level: 32 zero bytes
    if (!descriptor.Empty()) {
      const std::uint32_t key = descriptor.Identity();
      std::optional<std::size_t> level;
      bool mapped = false;
      if (region_ == BrxSourceRegion::Japanese) {
        level = JapaneseLevel(key);
      } else if (localization_ && !state_.levelIdentityMap.empty()) {
        // The disc's own map replaces the rule: a key it lacks is not a level of that disc.
        if (const auto entry = state_.levelIdentityMap.find(key); entry != state_.levelIdentityMap.end()) {
          name = entry->second;
          mapped = true;
        }
      } else if (localization_ && key >= kFirstEuropeanKey && key <= kLastEuropeanKey) {
        level = (key - kFirstEuropeanKey) / kEuropeanKeysPerLevel;
      } else {
        level = NorthAmericanLevel(key);
      }
      if (level) name = LevelFileName(*level);
      if (!level && !mapped) Fail("unknown level search key ", key, " at offset ", start);
      if (name.size() >= 32) Fail("level filename does not fit the fixed 32-byte field");
    }
    RecordReplacement(start, stream.GetOffset(), NameField(name));
  }
}

#define LUMO_INSTANTIATE(Build)                                                  \
  template void BasicWalker<Build>::ConvertLevelDescriptor(CBinaryInputStream&);
LUMO_FOR_BOTH_BUILDS(LUMO_INSTANTIATE)
#undef LUMO_INSTANTIATE
template void BasicWalker<ConverterBuild>::LoadLevelIdentityMap(const std::filesystem::path&);
template void BasicWalker<ConverterBuild>::LoadLevelIdentityMapText(std::string_view, std::string_view);

}  // namespace lumo
