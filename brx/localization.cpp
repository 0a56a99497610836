// The localization tables near the start of a world. The PC format keeps none of them in place:
// the primary localization table moves to the trailer at the end of the file, and references
// into it become the text itself.

#include "brx/class_bodies.h"
#include "common/message.h"
#include "brx/strings.h"
#include "brx/walker.h"

namespace lumo {

namespace {

// A plausible first string of a localization table is short and starts with printable units.
constexpr std::uint16_t kMaxDetectedUnits = 4095;
constexpr std::uint16_t kDetectedUnitsChecked = 4;

}  // namespace

bool HasPalLocalizationTable(CBinaryInputStream& stream) {
  const std::uint64_t start = stream.GetOffset();
  if (stream.Remaining() < 6) return false;
  const std::uint16_t stringCount = stream.U16Read();
  const std::uint16_t units = stream.U16Read();
  bool plausible = stringCount != 0 && stringCount <= kMaxDetectedUnits && units != 0 && units <= kMaxDetectedUnits &&
                   stream.Remaining() >= 2u * units;
  for (std::uint16_t i = 0; plausible && i < std::min(units, kDetectedUnitsChecked); ++i) {
    const std::uint16_t unit = stream.U16Read();
    plausible = unit >= 0x0020 && unit != 0xFFFF;
  }
  stream.Seek(start);
  return plausible;
}

template <class Build>
void BasicWalker<Build>::RemovePalLocalizationTable(CBinaryInputStream& stream)
  requires Build::kConverts
{
  const std::uint64_t start = stream.GetOffset();
  const std::uint16_t count = stream.U16Read();
  auto& table = state_.primaryLocalization;
  table.clear();
  const StringEncoding previous = stream.encoding;
  stream.encoding = StringEncoding::Utf16;
  for (std::uint16_t i = 0; i < count; ++i) table.push_back(stream.ReadStringSw());
  stream.encoding = previous;
  RecordReplacement(start, stream.GetOffset(), {});
}

template <class Build>
void BasicWalker<Build>::RemoveJapaneseLocalizationTables(CBinaryInputStream& stream)
  requires Build::kConverts
{
  // The trailer carries the first table; references resolve into the second.
  RemovePalLocalizationTable(stream);
  std::vector<std::string> first = std::move(state_.primaryLocalization);
  RemovePalLocalizationTable(stream);
  state_.secondaryLocalization = std::move(state_.primaryLocalization);
  state_.primaryLocalization = std::move(first);
}

namespace {

// Skips one table's strings: a u16 count of UTF-16 units each, then the units. A string whose
// units run past the data fails with the caller's message for that string's index.
template <class Failure>
void SkipUtf16Strings(CBinaryInputStream& stream, std::uint16_t count, Failure fail) {
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t bytes = std::uint64_t{stream.U16Read()} * 2;
    if (bytes > stream.Remaining()) fail(i);
    stream.Skip(bytes);
  }
}

// More strings than this cannot be a Japanese table: the level is damaged.
constexpr std::uint16_t kMaxJapaneseStrings = 4095;

}  // namespace

template <class Build>
void BasicWalker<Build>::SkipLocalizationTables(CBinaryInputStream& stream)
  requires(!Build::kConverts)
{
  // The read-only walk needs no text: it checks that the tables fit and steps over them. The
  // encoding of later strings stays as the walker was given it.
  const std::uint64_t start = stream.GetOffset();
  localization_ = true;
  if (region_ == BrxSourceRegion::Pal) {
    const std::uint16_t count = stream.U16Read();
    SkipUtf16Strings(stream, count, [](std::uint32_t i) { Fail("PAL UTF-16 string exceeds the file at index ", i); });
    Trace("PAL localization/subtitle table", start, stream.GetOffset());
    return;
  }
  for (int table = 0; table < 2; ++table) {
    const std::uint16_t count = stream.U16Read();
    if (count > kMaxJapaneseStrings) Fail("Implausible Japanese localization string count ", count, " in table ", table);
    SkipUtf16Strings(stream, count, [table](std::uint32_t i) {
      Fail("Japanese UTF-16 string exceeds the file at index ", i, " in table ", table);
    });
  }
  Trace("Japanese localization tables", start, stream.GetOffset());
}

template <class Build>
void BasicWalker<Build>::ConvertLocalizationReference(CBinaryInputStream& stream) {
  const std::uint64_t start = stream.GetOffset();
  const std::int16_t index = stream.S16Read();
  if constexpr (kConverts) {
    std::string_view text;  // a negative index stands for no text
    if (index >= 0) {
      const bool secondTable = (region_ == BrxSourceRegion::Japanese || region_ == BrxSourceRegion::Korean) &&
                               !state_.secondaryLocalization.empty();
      const auto& table = secondTable ? state_.secondaryLocalization : state_.primaryLocalization;
      if (static_cast<std::size_t>(index) >= table.size())
        Fail("PAL localization index ", index, " is outside the level string table");
      text = table[static_cast<std::size_t>(index)];
    }
    RecordReplacement(start, stream.GetOffset(),
                      PcStringForm(text, "PAL localized subtitle exceeds the PCBRX string limit"));
  }
}

#define LUMO_INSTANTIATE(Build)                                                        \
  template void BasicWalker<Build>::ConvertLocalizationReference(CBinaryInputStream&);
LUMO_FOR_BOTH_BUILDS(LUMO_INSTANTIATE)
#undef LUMO_INSTANTIATE
template void BasicWalker<ConverterBuild>::RemovePalLocalizationTable(CBinaryInputStream&);
template void BasicWalker<ConverterBuild>::RemoveJapaneseLocalizationTables(CBinaryInputStream&);
template void BasicWalker<HarvestBuild>::SkipLocalizationTables(CBinaryInputStream&);

}  // namespace lumo
