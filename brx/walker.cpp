#include "brx/walker.h"

#include <iostream>

#include "brx/atomic_file.h"
#include "brx/message.h"
#include "brx/text.h"

namespace lumo {

template <class Build>
BasicWalker<Build>::BasicWalker(StringEncoding encoding, Region region, bool trace)
    : trace_(trace), encoding_(encoding), region_(region) {}

template <class Build>
void BasicWalker<Build>::ResetPerFileState() {
  localization_ = false;
  ClearShaderState();
  if constexpr (kConverts) {
    state_.primaryLocalization.clear();
    state_.secondaryLocalization.clear();
    state_.operations.clear();
  }
}

template <class Build>
void BasicWalker<Build>::RecordReplacement(std::uint64_t start, std::uint64_t end, std::vector<std::uint8_t> bytes) {
  if constexpr (kConverts) state_.operations.push_back({start, end, 0, std::move(bytes)});
}

template <class Build>
void BasicWalker<Build>::RecordAlignment(std::uint64_t start, std::uint64_t end, std::uint64_t alignment) {
  if constexpr (kConverts) state_.operations.push_back({start, end, alignment, {}});
}

template <class Build>
std::vector<std::uint8_t> BasicWalker<Build>::RebuildData(std::span<const std::uint8_t> source) const
  requires kConverts
{
  return AssembleRebuild(source, state_.operations, localization_ ? &state_.primaryLocalization : nullptr);
}

template <class Build>
void BasicWalker<Build>::Trace(std::string_view label, std::uint64_t start, std::uint64_t end) const {
  if (!trace_) return;
  std::string line(label);
  if (line.size() < 36) line.resize(36, ' ');
  line += Message("  0x", Hex(start), "..0x", Hex(end), " (", end - start, " bytes)\n");
  std::cout << line;
}

template <class Build>
void BasicWalker<Build>::LoadSwFromBrx(CBinaryInputStream&) {
  // The world's sections are not walked yet: the walk stops right after the header.
}

template <class Build>
std::vector<std::uint8_t> BasicWalker<Build>::RebuildFile(const std::filesystem::path& input)
  requires kConverts
{
  ResetPerFileState();
  CBinaryInputStream stream(input, encoding_);

  // The two header words are not interpreted; the PC header replaces them.
  stream.U32Read();
  stream.U32Read();
  std::vector<std::uint8_t> header = {'P', 'C', 'B', 'R'};
  AppendU32(header, 17);
  RecordReplacement(0, 8, std::move(header));
  Trace("CTransition::Execute header", 0, 8);

  LoadSwFromBrx(stream);

  if (stream.Remaining() != 0)
    Fail("BRX walk ended before EOF at offset ", stream.GetOffset(), " of ", stream.Size());
  return RebuildData(stream.Data());
}

template <class Build>
void BasicWalker<Build>::WalkFile(const std::filesystem::path& input)
  requires kConverts
{
  const std::vector<std::uint8_t> output = RebuildFile(input);
  std::filesystem::path outputPath = input;
  outputPath.replace_filename(input.stem());
  outputPath += "_Rebuilt.brx";
  WriteFileAtomically(outputPath, {"could not create rebuilt BRX output", "failed while writing rebuilt BRX output"},
                      output);
  if (trace_) std::cout << "Rebuilt file: " << PathToUtf8(outputPath) << '\n';
}

// Instantiates the members defined in this file; other loader files instantiate their own
// members for both builds at their end.
template class BasicWalker<ConverterBuild>;
template class BasicWalker<HarvestBuild>;

}  // namespace lumo
