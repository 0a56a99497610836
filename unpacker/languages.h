#pragma once
// The language names of each release, in the order the disc uses them. One list per release
// serves both the level slots (one folder per slot) and the cutscene audio (sub-stream k goes to
// language k's folder).

#include <array>
#include <string_view>

namespace lumo::pal {

// European language slots 0 to 4, and the order of a European movie's audio sub-streams.
inline constexpr std::array<std::string_view, 5> kLanguageNames = {"English", "French", "German", "Spanish",
                                                                   "Italian"};
// Japanese voice slots 0 and 1, and the order of a Japanese movie's audio sub-streams.
inline constexpr std::array<std::string_view, 2> kJapaneseSlotNames = {"Japanese", "English"};
// The Korean release's one slot and one audio sub-stream.
inline constexpr std::array<std::string_view, 1> kKoreanLanguageNames = {"Korean"};

}  // namespace lumo::pal
