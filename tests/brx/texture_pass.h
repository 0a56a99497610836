#pragma once
// Runs the shader reader and the texture pass over a small level made of a shader section and a
// texture data block, the way the world walk calls them, and builds the expected PC bytes.

#include <cstdint>
#include <vector>

#include "brx/walker.h"
#include "tests/support/texture_builder.h"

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
