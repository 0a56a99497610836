#pragma once
// The sample level: a small level with two shaders with textures, a font and a few LO objects,
// European (with its localization table) unless another set of tables is asked for. README's
// sample command converts it; the fuzz targets start from it too.

#include <cstdint>
#include <vector>

#include "builders/level_builder.h"
#include "builders/texture_builder.h"

namespace lumo::test {

inline LevelBuilder SampleLevel(Localization tables = Localization::Pal) {
  // Palettes and index data of the texture data block at the end of the file.
  TextureData data;
  ShaderSection shaders;
  const std::vector<Rgba> stone = {{90, 90, 96, 128}, {120, 118, 110, 128}, {60, 58, 64, 128}, {150, 148, 140, 128}};
  const std::vector<Rgba> glass = {{40, 90, 200, 64}, {80, 140, 230, 96}, {255, 255, 255, 128}, {0, 0, 0, 0}};
  shaders.cluts = {data.clut(stone, 4), data.clut(glass, 4)};
  std::vector<std::uint8_t> checker(32);  // 8 x 8 pixels, two 4-bit pixels a byte
  for (std::size_t i = 0; i < checker.size(); ++i) checker[i] = (i / 4 + i) % 2 == 0 ? 0x10 : 0x32;
  const std::vector<std::uint8_t> pane = {0x10, 0x01, 0x32, 0x23, 0x21, 0x12, 0x03, 0x30};  // 4 x 4
  shaders.bitmaps = {data.bitmap(8, 8, checker, 0x100), data.bitmap(4, 4, pane, 0x200)};
  shaders.shaders = {
      {.kind = 1, .colors = {255, 255, 255, 255, 0, 0, 0, 0}, .textures = {{.param = 1, .bitmaps = {0}, .cluts = {0}}}},
      {.kind = 2,
       .colors = {128, 160, 255, 200, 0, 0, 0, 0},
       .animationType = 1,
       .textures = {{.param = 2, .flags = 1, .bitmaps = {1, 1}, .cluts = {1, 0}}}},
  };
  shaders.fonts = {{.bitmap = 1, .clut = 0, .glyphCount = 3}};

  LevelBuilder level;
  level.header().worldHead(tables);
  shaders.writeTo(level);
  level.objectCount(3).lo(1).colour(95, 0x80FFC040).end().lo(2).u8(1, 1).end().objectHeader(109, 3, 0).options().end();
  level.padTo(16).raw(data.bytes());
  return level;
}

}  // namespace lumo::test
