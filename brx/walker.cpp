#include "brx/walker.h"

#include <optional>

#include "brx/class_bodies.h"
#include "common/message.h"
#include "brx/objects.h"
#include "common/text.h"

namespace lumo {

namespace {

// The walk keeps one region type: the unpacker's two settings are the releases they stand for.
BrxSourceRegion WalkRegion(BrxSourceRegion region) { return region; }
BrxSourceRegion WalkRegion(BrxRegion region) {
  return region == BrxRegion::Japanese ? BrxSourceRegion::Japanese : BrxSourceRegion::Pal;
}

}  // namespace

template <class Build>
BasicWalker<Build>::BasicWalker(StringEncoding encoding, Region region, bool trace, TraceSink traceSink)
    : trace_(trace && traceSink), encoding_(encoding), region_(WalkRegion(region)), traceSink_(std::move(traceSink)) {}

void ConverterBuild::State::ResetPerFile() {
  primaryLocalization.clear();
  secondaryLocalization.clear();
  operations.clear();
  outputGrowth = 0;
}

void ConverterBuild::State::Record(std::uint64_t start, std::uint64_t end, std::uint64_t alignment, Bytes bytes) {
  operations.push_back({start, end, alignment, std::move(bytes)});
  outputGrowth += OutputGrowth(operations.back());
}

void ConverterBuild::State::RequireOutputRoom(std::uint64_t sourceSize, std::uint64_t replaced,
                                              std::uint64_t added) const {
  // Every term stays far below 2^63: the source is in memory, `added` is at most a few MiB
  // per record, and the growth passed 4 GiB never, or a check would have failed.
  const std::int64_t size = static_cast<std::int64_t>(sourceSize) + outputGrowth -
                            static_cast<std::int64_t>(replaced) + static_cast<std::int64_t>(added);
  if (size > static_cast<std::int64_t>(kMaxOutputSize)) FailOutputTooLarge();
}

void HarvestBuild::State::ResetPerFile() {
  clutBlocks.clear();
  bitmapBlocks.clear();
  dialogue.clear();
  commentary.clear();
  music.clear();
}

template <class Build>
void BasicWalker<Build>::ResetPerFileState() {
  localization_ = false;
  shaders_ = {};
  state_.ResetPerFile();
}

template <class Build>
void BasicWalker<Build>::RecordReplacement(std::uint64_t start, std::uint64_t end, Bytes bytes) {
  state_.Record(start, end, 0, std::move(bytes));
}

template <class Build>
void BasicWalker<Build>::RecordAlignment(std::uint64_t start, std::uint64_t end, std::uint64_t alignment) {
  state_.Record(start, end, alignment, {});
}

template <class Build>
void BasicWalker<Build>::RequireOutputRoom(const CBinaryInputStream& stream, std::uint64_t replaced,
                                           std::uint64_t added) const {
  state_.RequireOutputRoom(stream.Size(), replaced, added);
}

template <class Build>
std::vector<std::uint8_t> BasicWalker<Build>::RebuildData(std::span<const std::uint8_t> source) const
  requires Build::kConverts
{
  return AssembleRebuild(source, state_.operations, localization_ ? &state_.primaryLocalization : nullptr);
}

template <class Build>
void BasicWalker<Build>::Trace(std::string_view label, std::uint64_t start, std::uint64_t end) const {
  if (!trace_) return;
  std::string line(label);
  if (line.size() < 36) line.resize(36, ' ');
  line += Message("  ", HexRange(start, end), " (", end - start, " bytes)\n");
  // A large level traces a line per collision record: written line by line, the console
  // would cost more than the walk.
  if (!bufferTrace_) return traceSink_(line);
  traceBuffer_ += line;
  if (traceBuffer_.size() >= 64 * 1024) FlushTrace();
}

template <class Build>
void BasicWalker<Build>::FlushTrace() const {
  if (traceBuffer_.empty()) return;
  traceSink_(traceBuffer_);
  traceBuffer_.clear();
}

template <class Build>
void BasicWalker<Build>::LoadSwFromBrx(CBinaryInputStream& stream) {
  // The world's trace lines are collected while it is walked and written when the walk ends.
  bufferTrace_ = true;
  try {
    LoadSwFromBrx(stream, 0);
  } catch (...) {
    bufferTrace_ = false;
    FlushTrace();  // the lines up to the failure come before its message
    throw;
  }
  bufferTrace_ = false;
  FlushTrace();
}

template <class Build>
void BasicWalker<Build>::LoadSwFromBrx(CBinaryInputStream& stream, unsigned depth) {
  // A world's objects form the list at `depth`; a world nested that deep could never walk them.
  if (depth > kMaxHierarchyDepth) Fail("object hierarchy exceeds ", kMaxHierarchyDepth, " levels");
  const std::uint64_t worldStart = stream.GetOffset();

  // A nested world's texture blocks are checked against its own texture section; the enclosing
  // world's, read before its objects, are set aside meanwhile like the rest of its shader state.
  std::optional<BlockLists> enclosingBlocks;
  if constexpr (!kConverts) {
    if (depth > 0) enclosingBlocks = BlockLists{std::move(state_.clutBlocks), std::move(state_.bitmapBlocks)};
  }

  // The debug-name flag says whether the name table below carries names.
  const bool hasNames = stream.U8Read() != 0;
  RecordReplacement(worldStart, stream.GetOffset(), {});

  ConvertSoundBank(stream);

  const std::uint64_t namesStart = stream.GetOffset();
  RemoveNameTableFromBrx(stream, hasNames);
  RecordReplacement(namesStart, stream.GetOffset(), {});

  LoadLocalizationTables(stream);
  LoadSwSpliceFromBrx(stream);
  LoadOptionsFromBrx(stream);
  ConvertAudioDescriptor(stream, AudioUse::WorldCommentary);
  ReadAndConvertString(stream);  // the world's header string; its text is not needed
  ConvertMusicDescriptor(stream);
  if (localization_) LoadFixedLocalizationAssets(stream);

  LoadShadersFromBrx(stream);
  LoadSwObjectsFromBrx(stream, depth);

  // The textures start at a 16-byte boundary in both formats, so the source padding gives way
  // to padding of the output.
  const std::uint64_t paddingStart = stream.GetOffset();
  stream.Align(16);
  RecordAlignment(paddingStart, stream.GetOffset(), 16);

  LoadTexturesFromBrx(stream);
  Trace("LoadSwFromBrx", worldStart, stream.GetOffset());

  if constexpr (!kConverts) {
    if (enclosingBlocks) {
      state_.clutBlocks = std::move(enclosingBlocks->cluts);
      state_.bitmapBlocks = std::move(enclosingBlocks->bitmaps);
    }
  }
}

// The debug-name table: dropped from the PC level.
template <class Build>
void BasicWalker<Build>::RemoveNameTableFromBrx(CBinaryInputStream& stream, bool hasNames) {
  const std::uint64_t start = stream.GetOffset();
  const std::uint32_t count = stream.U32Read();
  // The count includes an unnamed first entry; names are stored only in levels built with them.
  if (hasNames && count >= 2) {
    for (std::uint32_t i = 1; i < count; ++i) {
      const std::uint16_t length = stream.U16Read();
      if constexpr (kConverts) {
        if (length > stream.Remaining()) Fail("BRX debug-name table exceeds the input file");
      }
      stream.Skip(length);
    }
  }
  if constexpr (!kConverts) Trace("LoadNameTableFromBrx", start, stream.GetOffset());
}

template <class Build>
void BasicWalker<Build>::LoadLocalizationTables(CBinaryInputStream& stream) {
  if constexpr (kConverts) {
    bool tables = false;
    switch (region_) {
      case BrxSourceRegion::Ntsc: break;
      case BrxSourceRegion::Pal: tables = true; break;
      case BrxSourceRegion::Japanese:
      case BrxSourceRegion::Korean:
        RemoveJapaneseLocalizationTables(stream);
        localization_ = true;
        stream.encoding = StringEncoding::Detect;
        return;
      case BrxSourceRegion::Unspecified:
        // A nested world decides again from its own bytes.
        tables = HasPalLocalizationTable(stream);
        localization_ = tables;
        break;
    }
    if (tables) {
      RemovePalLocalizationTable(stream);
      localization_ = true;
      // Localized releases store later strings as UTF-16 or single-byte text, string by string.
      stream.encoding = StringEncoding::Detect;
    }
  } else {
    SkipLocalizationTables(stream);
  }
}

template <class Build>
void BasicWalker<Build>::LoadFixedLocalizationAssets(CBinaryInputStream& stream) {
  // Fourteen 32-byte file names the console loads for localized levels; the PC build has its own.
  constexpr std::uint64_t kTableBytes = 14 * 32;
  const std::uint64_t start = stream.GetOffset();
  if constexpr (kConverts) {
    if (stream.Remaining() < kTableBytes) Fail("truncated PAL fixed localization asset table");
    stream.Skip(kTableBytes);
    RecordReplacement(start, stream.GetOffset(), {});
  } else {
    for (int name = 0; name < 14; ++name) stream.ReadFixedString32();
    Trace(region_ == BrxSourceRegion::Japanese ? "Japanese fixed localization assets" : "PAL fixed localization assets",
          start, stream.GetOffset());
  }
}

void RequireWalkAtEnd(const CBinaryInputStream& stream) {
  if (stream.Remaining() != 0)
    Fail("BRX walk ended before EOF at offset ", stream.GetOffset(), " of ", stream.Size());
}

template <class Build>
RebuiltLevel BasicWalker<Build>::RebuildFile(const std::filesystem::path& input)
  requires Build::kConverts
{
  ResetPerFileState();
  // A level larger than the largest output is refused before its bytes are read into memory.
  std::error_code sizeError;
  const std::uintmax_t inputSize = std::filesystem::file_size(input, sizeError);
  if (!sizeError && inputSize > kMaxOutputSize) FailOutputTooLarge();
  CBinaryInputStream stream(input, encoding_);
  RebuiltLevel rebuilt = WalkAndRebuild(stream);
  rebuilt.KeepSource(stream.TakeBuffer());
  return rebuilt;
}

template <class Build>
RebuiltLevel BasicWalker<Build>::WalkFile(std::span<const std::uint8_t> source)
  requires Build::kConverts
{
  ResetPerFileState();
  CBinaryInputStream stream(source, encoding_);
  return WalkAndRebuild(stream);
}

template <class Build>
RebuiltLevel BasicWalker<Build>::WalkAndRebuild(CBinaryInputStream& stream)
  requires Build::kConverts
{
  // The two header words are not interpreted; the PC header replaces them.
  stream.U32Read();
  stream.U32Read();
  std::vector<std::uint8_t> header = {'P', 'C', 'B', 'R'};
  AppendU32(header, 17);
  RecordReplacement(0, 8, std::move(header));
  Trace("CTransition::Execute header", 0, 8);

  LoadSwFromBrx(stream);

  RequireWalkAtEnd(stream);
  // The edits move into the level; the next level starts from none.
  return RebuiltLevel(stream.Data(), std::move(state_.operations),
                      localization_ ? &state_.primaryLocalization : nullptr);
}

template <class Build>
void BasicWalker<Build>::Walk(CBinaryInputStream& stream)
  requires(!Build::kConverts)
{
  ResetPerFileState();
  // The two header words are not interpreted.
  stream.U32Read();
  stream.U32Read();
  Trace("CTransition::Execute header", 0, 8);
  LoadSwFromBrx(stream);
  // The texture check skips to the end of the data, so this cannot fail; it guards the walk.
  RequireWalkAtEnd(stream);
}

template <class Build>
void BasicWalker<Build>::WalkData(std::span<const std::uint8_t> bytes)
  requires(!Build::kConverts)
{
  CBinaryInputStream stream(bytes, encoding_);
  Walk(stream);
}

#define LUMO_INSTANTIATE(Build)                                                                                       \
  template BasicWalker<Build>::BasicWalker(StringEncoding, Build::Region, bool, TraceSink);                                      \
  template void BasicWalker<Build>::ResetPerFileState();                                                              \
  template void BasicWalker<Build>::RecordReplacement(std::uint64_t, std::uint64_t, Build::Bytes);                    \
  template void BasicWalker<Build>::RecordAlignment(std::uint64_t, std::uint64_t, std::uint64_t);                     \
  template void BasicWalker<Build>::RequireOutputRoom(const CBinaryInputStream&, std::uint64_t, std::uint64_t) const; \
  template void BasicWalker<Build>::Trace(std::string_view, std::uint64_t, std::uint64_t) const;                      \
  template void BasicWalker<Build>::FlushTrace() const;                                                               \
  template void BasicWalker<Build>::LoadSwFromBrx(CBinaryInputStream&);                                               \
  template void BasicWalker<Build>::LoadSwFromBrx(CBinaryInputStream&, unsigned);                                     \
  template void BasicWalker<Build>::RemoveNameTableFromBrx(CBinaryInputStream&, bool);                                \
  template void BasicWalker<Build>::LoadLocalizationTables(CBinaryInputStream&);                                      \
  template void BasicWalker<Build>::LoadFixedLocalizationAssets(CBinaryInputStream&);
LUMO_FOR_BOTH_BUILDS(LUMO_INSTANTIATE)
#undef LUMO_INSTANTIATE
template std::vector<std::uint8_t> BasicWalker<ConverterBuild>::RebuildData(std::span<const std::uint8_t>) const;
template RebuiltLevel BasicWalker<ConverterBuild>::RebuildFile(const std::filesystem::path&);
template RebuiltLevel BasicWalker<ConverterBuild>::WalkFile(std::span<const std::uint8_t>);
template RebuiltLevel BasicWalker<ConverterBuild>::WalkAndRebuild(CBinaryInputStream&);
template void BasicWalker<HarvestBuild>::Walk(CBinaryInputStream&);
template void BasicWalker<HarvestBuild>::WalkData(std::span<const std::uint8_t>);

}  // namespace lumo
