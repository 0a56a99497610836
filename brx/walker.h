#pragma once
// The level walker. A level file is a stream of sections without a table of contents, so the
// walker reads every section with the loader that knows its layout, from the first byte to the
// last.
//
// Two programs walk levels and share every loader: the converter, which records the edits
// that turn the level into its PC form, and the unpacker, which walks each level it extracts
// read-only to check it and to collect its audio references. They differ in a short list of
// steps, and that list is the `Build` policy of BasicWalker:
//   - ConverterBuild records rebuild operations and converts strings and colours; it removes
//     the localization tables into string tables, deletes the fixed asset table and encodes the
//     texture section. It alone checks what only the PC form needs: that the output stays
//     addressable with u32 offsets, that a debug name does not run past the file (the name-table
//     overflow check), and that sound-bank, cutscene, level and localization references name
//     something the PC build has a file or a string for.
//   - HarvestBuild records nothing: its replacement bytes are NoBytes, whose appends do nothing.
//     It skips the localization tables with their own checks, reads the fixed asset table,
//     bulk-checks the texture section and collects dialogue, commentary and music references.
//     It alone traces the debug-name table and the fixed asset table.
// Loaders are written once, in .cpp files that instantiate their members for both builds. They
// build replacement bytes the same way for both builds; the few divergent steps listed above
// test `Build::kConverts` with `if constexpr`.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brx/binary_input_stream.h"
#include "brx/rebuild_plan.h"
#include "brx/regions.h"
#include "brx/shaders.h"
#include "common/atomic_file.h"
#include "common/names.h"

namespace lumo {

// Where a walker's trace lines go: called with one or more whole lines.
using TraceSink = std::function<void(std::string_view text)>;

// What a GEOM record hands to the BSP that follows it and to its caller.
struct GeometrySummary {
  std::uint16_t positionCount = 0;
  std::uint16_t surfaceCount = 0;
  std::uint16_t edgeTotal = 0;
};

// The replacement bytes of the read-only build, which records nothing: the byte-appending
// helpers accept them and do nothing, so a loader builds its bytes the same way for both builds
// and the read-only walk pays nothing for them.
struct NoBytes {
  void reserve(std::size_t) {}
};
inline void AppendU16(NoBytes&, std::uint16_t) {}
inline void AppendU32(NoBytes&, std::uint32_t) {}
inline void AppendF32(NoBytes&, float) {}
inline void AppendVec3(NoBytes&, const Vec3&) {}

// What the converter keeps for one run beyond the shared walk state.
struct ConverterBuild {
  static constexpr bool kConverts = true;
  using Region = BrxSourceRegion;
  using Bytes = std::vector<std::uint8_t>;
  struct State {
    std::unordered_map<std::uint32_t, std::string> levelIdentityMap;  // kept across files
    std::vector<std::string> primaryLocalization;
    std::vector<std::string> secondaryLocalization;
    std::vector<RebuildOperation> operations;
    // How much longer than the source the output will be, from the operations recorded so far
    // (alignment padding counted at its most).
    std::int64_t outputGrowth = 0;

    void ResetPerFile();
    void Record(std::uint64_t start, std::uint64_t end, std::uint64_t alignment, Bytes bytes);
    std::size_t EditCount() const { return operations.size(); }
    // Fails when the output of a source of `sourceSize` bytes would pass 4 GiB - 1.
    void RequireOutputRoom(std::uint64_t sourceSize, std::uint64_t replaced, std::uint64_t added) const;
  };
};

// What the unpacker's read-only walk collects.
struct HarvestBuild {
  static constexpr bool kConverts = false;
  using Region = BrxRegion;
  using Bytes = NoBytes;
  // One texture payload inside the texture section, offset counted from the section's start.
  struct DataBlock {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  struct State {
    std::vector<DataBlock> clutBlocks;
    std::vector<DataBlock> bitmapBlocks;
    std::vector<AudioDescriptor> dialogue;
    std::vector<AudioDescriptor> commentary;
    std::vector<AudioDescriptor> music;

    void ResetPerFile();
    void Record(std::uint64_t, std::uint64_t, std::uint64_t, Bytes) {}
    std::size_t EditCount() const { return 0; }
    void RequireOutputRoom(std::uint64_t, std::uint64_t, std::uint64_t) const {}
  };
};

template <class Build>
class BasicWalker {
 public:
  static constexpr bool kConverts = Build::kConverts;
  using Region = typename Build::Region;
  using Bytes = typename Build::Bytes;
  using RebuildOperation = lumo::RebuildOperation;

  // With `trace` set, the walk's trace lines (Trace) go to `traceSink`, which the program's
  // entry gives: the converter's writes them to standard output, the unpacker's the same while
  // it prints its progress. A walker without a sink writes no trace.
  BasicWalker(StringEncoding encoding, Region region, bool trace, TraceSink traceSink = {});

  // ---- converter run over one level ------------------------------------------------------
  // Walks a level's bytes and returns the PC level as the pieces of its output, which point into
  // `source`: the caller keeps the bytes alive until it has written the level.
  RebuiltLevel WalkFile(std::span<const std::uint8_t> source)
    requires Build::kConverts;
  // The same over a level file, read whole into memory; the level keeps the file's bytes.
  RebuiltLevel RebuildFile(const std::filesystem::path& input)
    requires Build::kConverts;
  // Loads the unpacker's ".pal-level-identities.txt"; the map is kept for the walker's life.
  void LoadLevelIdentityMap(const std::filesystem::path& path)
    requires Build::kConverts;
  // The same over the map's text; `source` names the map in failure messages.
  void LoadLevelIdentityMapText(std::string_view text, std::string_view source)
    requires Build::kConverts;

  // ---- the rebuild plan ------------------------------------------------------------------
  // The converter's replacement bytes are a std::vector<std::uint8_t>; the read-only build's are
  // NoBytes, and it records nothing.
  void RecordReplacement(std::uint64_t start, std::uint64_t end, Bytes bytes);
  void RecordAlignment(std::uint64_t start, std::uint64_t end, std::uint64_t alignment);
  std::vector<std::uint8_t> RebuildData(std::span<const std::uint8_t> source) const
    requires Build::kConverts;
  // A PC level addresses its contents with u32 offsets. Called before building large
  // replacement bytes: fails with "rebuilt BRX output exceeds 4 GiB" when replacing `replaced`
  // bytes of the source by `added` bytes would take the output past 4 GiB - 1. Nothing to check
  // in the read-only build.
  void RequireOutputRoom(const CBinaryInputStream& stream, std::uint64_t replaced, std::uint64_t added) const;

  // ---- the walk --------------------------------------------------------------------------
  // One trace line: the label padded to 36 characters, then the range and its length.
  void Trace(std::string_view label, std::uint64_t start, std::uint64_t end) const;
  // Walks one world from the current offset to the end of its texture section.
  void LoadSwFromBrx(CBinaryInputStream& stream);

  // ---- world sections: names, localization, splice, options, media references, objects --
  // A nested world (an object of class CID_SW): the same walk, its objects one level deeper
  // than the list that holds it, so worlds nested in worlds count into the hierarchy limit.
  void LoadSwFromBrx(CBinaryInputStream& stream, unsigned depth);

  // Debug names and localization tables near the start of a world. The tables a world carries
  // depend on the source release; a file of unknown release is looked at.
  void LoadLocalizationTables(CBinaryInputStream& stream);
  void LoadFixedLocalizationAssets(CBinaryInputStream& stream);  // after the world's music
  void RemoveNameTableFromBrx(CBinaryInputStream& stream, bool hasNames);
  void RemovePalLocalizationTable(CBinaryInputStream& stream)
    requires Build::kConverts;
  void RemoveJapaneseLocalizationTables(CBinaryInputStream& stream)
    requires Build::kConverts;
  void ConvertLocalizationReference(CBinaryInputStream& stream);

  // Length-prefixed strings, rewritten into the PC form (u16 byte count, UTF-8).
  std::string ReadAndConvertString(CBinaryInputStream& stream);
  std::string ReadAndConvertUtf16String(CBinaryInputStream& stream);

  // The world splice: a table of serialized pairs, kept byte for byte.
  void LoadSwSpliceFromBrx(CBinaryInputStream& stream);

  // One option list, through its terminator.
  void LoadOptionsFromBrx(CBinaryInputStream& stream);
  const auto& OptionListDiagnostics() const { return optionDiagnostics_; }
  // Emitter and explosion objects capture the emitter kind from their first kind option.
  void BeginEmitterKindCapture();
  void EndEmitterKindCapture() { captureEmitterKind_ = false; }
  bool EmitterKindCaptured() const { return emitterKindCaptured_; }
  std::int16_t CapturedEmitterKind() const { return capturedEmitterKind_; }

  // Sound bank, dialogue, music and cutscene references, rewritten to 32-byte file names.
  void ConvertSoundBank(CBinaryInputStream& stream);
  // Objects and animation events name dialogue; the read-only walk collects it.
  void ConvertAudioDescriptor(CBinaryInputStream& stream);
  // The world's own audio descriptor: the read-only walk files it as commentary instead.
  enum class AudioUse { Dialogue, WorldCommentary };
  void ConvertAudioDescriptor(CBinaryInputStream& stream, AudioUse use);
  void ConvertMusicDescriptor(CBinaryInputStream& stream);
  void ConvertCutsceneDescriptor(CBinaryInputStream& stream);

  // Object hierarchy lists and the class-id dispatch.
  void LoadSwObjectsFromBrx(CBinaryInputStream& stream, unsigned depth);
  void DispatchObject(CBinaryInputStream& stream, short cid, short oid, short splice, unsigned depth);
  // Drops the walked record [start, end) from the output together with the edits recorded
  // inside it. Edits recorded before the record began end at or before its start, so only
  // those from `firstEdit` on (the plan's length when the record began) are looked at.
  void CutObjectRecord(std::uint64_t start, std::uint64_t end, std::size_t firstEdit = 0)
    requires Build::kConverts;

  // ---- object records: LO, ALO, SO, collision geometry, per-class bodies, animation ------
  // The base records most classes extend: LO (an option list), ALO (matrix, options, globset,
  // extension, pose entries, children) and SO (collision geometry around an ALO).
  void LoadLo(CBinaryInputStream& stream);
  void LoadAlo(CBinaryInputStream& stream, unsigned depth);
  void LoadSo(CBinaryInputStream& stream, unsigned depth);
  void LoadAlox(CBinaryInputStream& stream);
  // Collision geometry, validated: a BSP refers into the GEOM record read just before it.
  GeometrySummary ReadGeom(CBinaryInputStream& stream);
  void ReadBspc(CBinaryInputStream& stream, const GeometrySummary& geometry);

  // A level reference (a stream descriptor keyed by a level search key), rewritten to the
  // 32-byte file name of the level.
  void ConvertLevelDescriptor(CBinaryInputStream& stream);

  // An emitter decides on its mesh from the kind option of its own option list; an emitter
  // among its children captures for itself, so each emitter body sets the capture aside on
  // entry and puts it back on leaving.
  struct EmitterKindCapture {
    bool on = false;
    bool captured = false;
    std::int16_t kind = 0;
  };
  EmitterKindCapture SaveEmitterKindCapture() const {
    return {captureEmitterKind_, emitterKindCaptured_, capturedEmitterKind_};
  }
  void RestoreEmitterKindCapture(const EmitterKindCapture& saved) {
    captureEmitterKind_ = saved.on;
    emitterKindCaptured_ = saved.captured;
    capturedEmitterKind_ = saved.kind;
  }

  // Dialog subtitles are UTF-16 in every Japanese and Korean level, whatever the encoding.
  bool SubtitlesAreUtf16() const {
    return region_ == BrxSourceRegion::Japanese || region_ == BrxSourceRegion::Korean;
  }

  // Within the walk of a level, trace lines are collected and written in large pieces, the
  // last when the walk ends or fails; outside one, each line is written as it comes.
  void FlushTrace() const;

  // ---- meshes ----------------------------------------------------------------------------
  // One globset (the geometry of an ALO record); returns its pose count.
  std::uint8_t LoadGlobset(CBinaryInputStream& stream);

  // ---- shaders and textures --------------------------------------------------------------
  // The shader table (CLUTs, bitmaps, shaders, fonts) and the texture section at the end of
  // the world.
  void LoadShadersFromBrx(CBinaryInputStream& stream);
  void LoadTexturesFromBrx(CBinaryInputStream& stream);
  // The read-only walk's list of texture payloads, from the tables just read.
  void CollectDataBlocks()
    requires(!Build::kConverts);
  // One colour per shader of the last shader section read; its length is the number of shaders.
  const std::vector<ShaderColor>& ShaderColors() const { return shaders_.colors; }

  // ---- the unpacker's read-only walk ------------------------------------------------------
  // Walks a whole level from its header to its last byte and collects its audio references.
  void Walk(CBinaryInputStream& stream)
    requires(!Build::kConverts);
  // The same over the level's bytes in place, read with the walker's string encoding.
  void WalkData(std::span<const std::uint8_t> bytes)
    requires(!Build::kConverts);
  // Skips the localization tables the release carries, with their own checks.
  void SkipLocalizationTables(CBinaryInputStream& stream)
    requires(!Build::kConverts);
  const std::vector<AudioDescriptor>& Dialogue() const
    requires(!Build::kConverts)
  {
    return state_.dialogue;
  }
  const std::vector<AudioDescriptor>& Commentary() const
    requires(!Build::kConverts)
  {
    return state_.commentary;
  }
  const std::vector<AudioDescriptor>& Music() const
    requires(!Build::kConverts)
  {
    return state_.music;
  }

  // ---- state -----------------------------------------------------------------------------
  bool LocalizationFlag() const { return localization_; }
  // The release as the walk treats it; the unpacker's BrxRegion::Japanese (Japanese and Korean
  // levels alike) is BrxSourceRegion::Japanese here.
  BrxSourceRegion SourceRegion() const { return region_; }
  StringEncoding Encoding() const { return encoding_; }
  typename Build::State& BuildState() { return state_; }
  const typename Build::State& BuildState() const { return state_; }

 private:
  void ResetPerFileState();
  // Walks an opened level from its header to its last byte and assembles the PC level.
  RebuiltLevel WalkAndRebuild(CBinaryInputStream& stream)
    requires Build::kConverts;

  // Option-list diagnostics, rewritten by every option list and quoted by later failures.
  struct OptionDiagnostics {
    std::uint64_t listStart = 0;
    std::uint64_t listEnd = 0;
    std::uint64_t terminator = 0;
    std::uint64_t lastOptionStart = 0;
    std::uint64_t lastOptionEnd = 0;
    std::int16_t lastId = -1;
    bool anyOption = false;
  };

  OptionDiagnostics optionDiagnostics_;
  bool trace_;
  StringEncoding encoding_;
  BrxSourceRegion region_;
  bool localization_ = false;
  typename Build::State state_;

  // ---- world-section state ----------------------------------------------------------------
  bool captureEmitterKind_ = false;
  bool emitterKindCaptured_ = false;
  std::int16_t capturedEmitterKind_ = 0;

  // ---- shader and texture state -----------------------------------------------------------
  // Filled by the shader section, consumed by the texture pass at the end of the same world. A
  // nested world reads its own shader section, so the enclosing world's state is set aside
  // while the nested world is walked.
  struct ShaderState {
    std::vector<SourceClut> cluts;
    std::vector<SourceBitmap> bitmaps;
    std::vector<PendingTexture> pendingTextures;
    std::vector<PendingFont> pendingFonts;
    // The CLUT and bitmap tables, which the PC image table replaces.
    std::uint64_t tableStart = 0;
    std::uint64_t tableEnd = 0;
    std::vector<ShaderColor> colors;
  };
  ShaderState shaders_;
  // The read-only walk's texture blocks of an enclosing world, while a nested world is walked.
  struct BlockLists {
    std::vector<HarvestBuild::DataBlock> cluts;
    std::vector<HarvestBuild::DataBlock> bitmaps;
  };

  // ---- trace state -------------------------------------------------------------------------
  TraceSink traceSink_;
  mutable std::string traceBuffer_;
  bool bufferTrace_ = false;
};

using BrxWalker = BasicWalker<ConverterBuild>;

// A converted level must have been walked to its last byte. The texture section runs to the end
// of the file, so a walk that returns always ends there; the check guards the output against a
// walk that would stop short.
void RequireWalkAtEnd(const CBinaryInputStream& stream);

namespace pal {
using BrxWalker = BasicWalker<HarvestBuild>;
}  // namespace pal

// Every loader file instantiates, at its end, the templates it defines: a macro
// LUMO_INSTANTIATE(Build) lists them one by one and LUMO_FOR_BOTH_BUILDS expands it for each
// build; a member that only one build has follows on a line of its own. Members are named one
// by one because instantiating a whole class would also instantiate the other build's members
// with some compilers (clang 14, which builds the fuzz targets).
#define LUMO_FOR_BOTH_BUILDS(INSTANTIATE) INSTANTIATE(ConverterBuild) INSTANTIATE(HarvestBuild)

// The messages of a converted level's write (to RebuiltPath, common/names.h), the same in the
// converter and the port: they name what failed, not where.
inline AtomicWriteMessages RebuiltLevelWriteMessages() {
  return {"could not create rebuilt BRX output", "failed while writing rebuilt BRX output"};
}

}  // namespace lumo
