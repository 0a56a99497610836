#pragma once
// Runs the shader reader and the texture pass over a small level made of a shader section and a
// texture data block, the way the world walk calls them, and builds the expected PC bytes; and
// builds whole levels around the same sections for the converter's whole walk.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "brx/walker.h"
#include "builders/texture_builder.h"

namespace lumo::test {

// Bytes that stand for the sections before the shader table (a console header, which a
// walker's RebuildFile replaces) and for the objects after it.
inline constexpr std::uint8_t kBefore[] = {0x20, 'B', 'R', 'X', 0x10, 0, 0, 0};
inline constexpr std::uint8_t kObjects[] = {'O', 'B', 'J'};

struct ConsoleLevel {
  std::vector<std::uint8_t> bytes;
  std::uint64_t shadersStart = 0;
  std::uint64_t dataStart = 0;
};

inline ConsoleLevel MakeLevel(const ShaderSection& section, const TextureData& data) {
  LevelBuilder out;
  out.raw(kBefore);
  ConsoleLevel level;
  level.shadersStart = out.offset();
  section.writeTo(out);
  out.raw(kObjects);
  level.dataStart = out.offset();
  out.raw(data.bytes());
  level.bytes = out.bytes();
  return level;
}

// Reads the shader section, moves to the texture data as the object walk would, runs the
// texture pass and assembles the output.
inline std::vector<std::uint8_t> ConvertLevel(BrxWalker& walker, const ConsoleLevel& level) {
  CBinaryInputStream stream(level.bytes, StringEncoding::Narrow);
  stream.Seek(level.shadersStart);
  walker.LoadShadersFromBrx(stream);
  stream.Seek(level.dataStart);
  walker.LoadTexturesFromBrx(stream);
  if (stream.Remaining() != 0) throw std::runtime_error("texture pass did not end at the end of the file");
  return walker.RebuildData(stream.Data());
}

inline std::vector<std::uint8_t> ConvertLevel(const ConsoleLevel& level) {
  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, false);
  return ConvertLevel(walker, level);
}

inline std::vector<std::uint8_t> ExpectedLevel(const ShaderSection& section, const std::vector<PcImageRow>& table,
                                               const std::vector<std::vector<PcFrame>>& frames,
                                               const std::vector<std::uint32_t>& fontImages,
                                               const std::vector<std::uint8_t>& pcData) {
  LevelBuilder out;
  out.raw(kBefore);
  section.writePcTo(out, table, frames, fontImages);
  out.raw(kObjects);
  out.raw(pcData);
  return out.bytes();
}

// The PC image table, texture records, font references and texture data expected for a shader
// section.
struct PcTextures {
  std::vector<PcImageRow> table;
  std::vector<std::vector<PcFrame>> frames;
  std::vector<std::uint32_t> fontImages;
  std::vector<std::uint8_t> data;
};

// What a whole level holds around its shader section and texture data: the world's sections
// before the shader section, with the localization tables of `tables`, and the object list in
// its console and PC forms.
struct LevelAround {
  Localization tables = Localization::None;
  LevelBuilder objects;
  LevelBuilder pcObjects;
};

// A whole level file: the console header, the world's sections, the shader section, the
// objects, padding to 16 and the texture data block.
inline LevelBuilder MakeWholeLevel(const ShaderSection& section, const TextureData& data, const LevelAround& around) {
  LevelBuilder out;
  out.header().worldHead(around.tables);
  section.writeTo(out);
  out.raw(around.objects.bytes()).padTo(16).raw(data.bytes());
  return out;
}

// The PC level expected for it, with the localization trailer of a localized level.
inline std::vector<std::uint8_t> ExpectedWholeLevel(const ShaderSection& section, const PcTextures& pc,
                                                    const LevelAround& around) {
  LevelBuilder out;
  out.pcHeader().pcWorldHead(around.tables);
  section.writePcTo(out, pc.table, pc.frames, pc.fontImages);
  out.raw(around.pcObjects.bytes()).padTo(16).raw(pc.data).pcTrailer(around.tables);
  return out.bytes();
}

// Writes a whole level to a file and converts it the way the converter does.
inline std::vector<std::uint8_t> RebuildWholeLevel(BrxWalker& walker, const LevelBuilder& level,
                                                   const std::filesystem::path& path) {
  level.writeTo(path);
  return walker.RebuildFile(path).Bytes();
}

inline std::uint32_t ImageRowCount(const std::vector<std::uint8_t>& output) {
  CBinaryInputStream stream(output, StringEncoding::Narrow);
  stream.Seek(sizeof kBefore);
  return stream.U32Read();
}

// The row of image `index` in the PC image table of a converted level made by MakeLevel.
inline PcImageRow ImageRow(const std::vector<std::uint8_t>& output, std::uint32_t index) {
  CBinaryInputStream stream(output, StringEncoding::Narrow);
  stream.Seek(sizeof kBefore);
  const std::uint32_t count = stream.U32Read();
  if (index >= count) throw std::runtime_error("no such image");
  stream.Skip(32ull * index);
  PcImageRow row{};
  for (std::uint32_t* field : {&row.width, &row.height, &row.auxWord, &row.mipCount, &row.dataSize, &row.dataOffset,
                               &row.flags, &row.format})
    *field = stream.U32Read();
  return row;
}

}  // namespace lumo::test
