// Level references and the level identity map.
//
// The map is the unpacker's ".pal-level-identities.txt": records of an unsigned decimal level
// identity and a double-quoted file name (backslash escapes the next character), separated by
// white space, normally one record per line.

#include <fstream>
#include <iterator>

#include "brx/message.h"
#include "brx/text.h"
#include "brx/walker.h"

namespace lumo {

namespace {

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
  std::ifstream file(path, std::ios::binary);
  if (!file) Fail("could not open PAL level identity map ", PathToUtf8(path));
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) Fail("invalid PAL level identity map ", PathToUtf8(path));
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

template void BasicWalker<ConverterBuild>::LoadLevelIdentityMap(const std::filesystem::path&);
template void BasicWalker<ConverterBuild>::LoadLevelIdentityMapText(std::string_view, std::string_view);

}  // namespace lumo
