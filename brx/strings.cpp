// Length-prefixed strings. Console levels store them as single-byte text or, in localized
// releases, as UTF-16; the PC format stores every one as UTF-8 with a byte count.

#include "brx/strings.h"

#include "common/message.h"
#include "brx/rebuild_plan.h"
#include "brx/walker.h"

namespace lumo {

std::vector<std::uint8_t> PcStringForm(std::string_view text, std::string_view tooLongMessage) {
  if (text.size() > 0xFFFF) Fail(tooLongMessage);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(2 + text.size());
  AppendU16(bytes, static_cast<std::uint16_t>(text.size()));
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

template <class Build>
std::string BasicWalker<Build>::ReadAndConvertString(CBinaryInputStream& stream) {
  const std::uint64_t start = stream.GetOffset();
  std::string text = stream.ReadStringSw();
  // Without localization tables every string is single-byte text, already in its PC form.
  if constexpr (kConverts) {
    if (localization_)
      RecordReplacement(start, stream.GetOffset(),
                        PcStringForm(text, "converted PAL UTF-8 string exceeds the BRX string limit"));
  }
  return text;
}

template <class Build>
std::string BasicWalker<Build>::ReadAndConvertUtf16String(CBinaryInputStream& stream) {
  const std::uint64_t start = stream.GetOffset();
  std::string text = stream.ReadUtf16StringSw();
  if constexpr (kConverts)
    RecordReplacement(start, stream.GetOffset(),
                      PcStringForm(text, "converted Japanese UTF-8 string exceeds the BRX string limit"));
  return text;
}

#define LUMO_INSTANTIATE(Build)                                                            \
  template std::string BasicWalker<Build>::ReadAndConvertString(CBinaryInputStream&);      \
  template std::string BasicWalker<Build>::ReadAndConvertUtf16String(CBinaryInputStream&);
LUMO_FOR_BOTH_BUILDS(LUMO_INSTANTIATE)
#undef LUMO_INSTANTIATE

}  // namespace lumo
