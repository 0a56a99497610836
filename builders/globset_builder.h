#pragma once
// Writes globsets (the geometry of ALO records) into a level, record by record:
//
//   globset(level, {.poses = {0.5f}, .globCount = 1})
//       .glob({.flags = 0x0040, .saak = 3})
//       .subglobCount(1).subglob({...})
//       .celBorderCount(1).celBorder({...})
//       .end();
//
// Counts are written as given, so a test can also write counts that do not match. Opaque fields
// get fixed filler values. For expected PC output, pcSubglob() and pcCelBorder() write a
// subglob's kept lead and the hand-written PC bytes in place of the stored record.

#include <array>
#include <cstdint>
#include <vector>

#include "brx/binary_input_stream.h"
#include "builders/level_builder.h"

namespace lumo::test {

// The header of a globset; the values of the bones and poses lists are opaque.
struct GlobsetHead {
  std::uint8_t vertexKind = 3;
  std::uint8_t normalKind = 4;
  std::vector<std::int16_t> bones{};
  std::vector<float> poses{};  // its length is the globset's pose count
  std::uint16_t globCount = 1;
};

// A glob's flags and the values among its parts that the walk looks at.
struct Glob {
  std::uint16_t flags = 0;
  std::uint16_t saak = 0;  // with flag 0x0040: 0, 0xFFFF, or a kind that carries 28 bytes
  std::int8_t link = -1;   // with flag 0x0100: -1, or another value followed by 16 bytes and a matrix
};

// One strip entry: position, normal (0xFF none), texcoord (0xFF none), colour byte (bits 0-6
// colour index, 0x7F none; bit 7 closes no triangle).
struct StripEntry {
  std::uint8_t position = 0;
  std::uint8_t normal = 0xFF;
  std::uint8_t texcoord = 0xFF;
  std::uint8_t color = 0x7F;
};

// A subglob as stored; the counts are the lists' lengths.
struct Subglob {
  std::vector<Vec3> positions{};
  std::vector<Vec3> normals{};
  std::vector<std::array<std::uint8_t, 4>> colors{};  // R, G, B, A
  std::vector<Vec2> texcoords{};
  std::vector<StripEntry> strip{};
  std::uint16_t shader = 0;
  std::uint8_t parameter = 0;
  std::vector<std::uint8_t> bones{};
  std::vector<float> weights{};  // bones x positions, position-major
  // Written only when the globset has poses.
  std::vector<Vec3> posePositions{};
  std::vector<Vec3> poseNormals{};
  std::vector<std::vector<std::uint16_t>> positionDeltas{};  // per pose, one per strip entry
  std::vector<std::vector<std::uint16_t>> normalDeltas{};    // per pose, one per strip entry
};

// A cel-border record as stored.
struct CelBorder {
  std::vector<Vec3> positions{};
  std::vector<std::array<std::uint8_t, 4>> quads{};  // position indices
  std::vector<std::uint8_t> bones{};
  std::vector<float> weights{};  // bones x positions, position-major
  // Written only when the globset has poses.
  std::vector<Vec3> posePositions{};
  std::vector<std::uint16_t> deltas{};  // poses x positions, pose-major
};

// The subglob's lead (a Vec3 and an f32), kept in front of its PC form.
inline constexpr Vec3 kSubglobLeadVector{7.0f, 8.0f, 9.0f};
inline constexpr float kSubglobLeadFloat = 0.25f;

class GlobsetWriter {
 public:
  GlobsetWriter(LevelBuilder& level, const GlobsetHead& head) : level_(level), poses_(head.poses.size()) {
    level_.u8(head.vertexKind).u8(head.normalKind).u8(static_cast<std::uint8_t>(head.bones.size()));
    for (std::int16_t bone : head.bones) level_.s16(bone);
    level_.u8(static_cast<std::uint8_t>(head.poses.size()));
    for (float pose : head.poses) level_.f32(pose);
    level_.u16(head.globCount);
  }

  // The glob's flags and the parts they select, in file order; the lists follow unless flag
  // 0x0001 is set.
  GlobsetWriter& glob(const Glob& glob) {
    const std::uint16_t f = glob.flags;
    level_.u16(f);
    if (f & 0x0001) level_.s16(-5).raw(kMatrix);
    if (f & 0x0002) level_.u32(0xC0DE0002);
    if (f & 0x0200) level_.f32(2.0f);
    if (f & 0x0004) level_.f32(4.0f);
    if (f & 0x0008) level_.f32(8.0f);
    if (f & 0x0010) level_.f32(16.0f);
    if (f & 0x0020) level_.f32(32.0f);
    if (f & 0x0040) {
      level_.u16(glob.saak);
      if (glob.saak != 0 && glob.saak != 0xFFFF) level_.s16(-40).u16(40).zeros(24);
    }
    if (f & 0x0080) level_.vec3(1, 2, 3).zeros(16);
    if (f & 0x0100) {
      level_.s16(-1).raw({static_cast<std::uint8_t>(glob.link)});
      if (glob.link != -1) level_.zeros(16).raw(kMatrix);
      level_.u8(1).u8(2).u8(3);
    }
    level_.vec3(-1, -2, -3).f32(0.5f).s16(77).u8(4).u8(5).u8(6);
    return *this;
  }

  GlobsetWriter& subglobCount(std::uint16_t count) {
    level_.u16(count);
    return *this;
  }
  GlobsetWriter& celBorderCount(std::uint16_t count) {
    level_.u16(count);
    return *this;
  }

  GlobsetWriter& subglob(const Subglob& s) {
    lead();
    level_.u8(static_cast<std::uint8_t>(s.positions.size()))
        .u8(static_cast<std::uint8_t>(s.normals.size()))
        .u8(static_cast<std::uint8_t>(s.colors.size()))
        .u8(static_cast<std::uint8_t>(s.texcoords.size()))
        .u8(static_cast<std::uint8_t>(s.strip.size()))
        .padTo(4);
    vectors(s.positions);
    vectors(s.normals);
    for (const auto& color : s.colors) level_.raw(color);
    for (const Vec2& t : s.texcoords) level_.f32(t.x).f32(t.y);
    for (const StripEntry& e : s.strip) level_.u8(e.position).u8(e.normal).u8(e.texcoord).u8(e.color);
    level_.u16(s.shader).u8(s.parameter);
    bones(s.bones, s.weights);
    if (poses_ != 0) {
      level_.u16(static_cast<std::uint16_t>(s.posePositions.size()));
      vectors(s.posePositions);
      level_.u16(static_cast<std::uint16_t>(s.poseNormals.size()));
      vectors(s.poseNormals);
      for (std::size_t pose = 0; pose < poses_; ++pose) {
        for (std::uint16_t index : s.positionDeltas.at(pose)) level_.u16(index);
        for (std::uint16_t index : s.normalDeltas.at(pose)) level_.u16(index);
      }
    }
    return *this;
  }

  GlobsetWriter& celBorder(const CelBorder& c) {
    level_.u8(static_cast<std::uint8_t>(c.positions.size()));
    vectors(c.positions);
    level_.u8(static_cast<std::uint8_t>(c.quads.size()));
    for (const auto& quad : c.quads) level_.raw(quad);
    bones(c.bones, c.weights);
    if (poses_ != 0) {
      level_.u16(static_cast<std::uint16_t>(c.posePositions.size()));
      vectors(c.posePositions);
      for (std::uint16_t index : c.deltas) level_.u16(index);
    }
    return *this;
  }

  // Expected output: the subglob's kept lead, then its PC bytes.
  GlobsetWriter& pcSubglob(const LevelBuilder& pc) {
    lead();
    level_.raw(pc.bytes());
    return *this;
  }
  GlobsetWriter& pcCelBorder(const LevelBuilder& pc) {
    level_.raw(pc.bytes());
    return *this;
  }

  LevelBuilder& end() { return level_; }

 private:
  static constexpr std::array<std::uint8_t, 48> kMatrix = {0x11, 0x22, 0x33, 0x44, 0, 0, 0x80, 0x3F};

  void lead() { level_.vec3(kSubglobLeadVector.x, kSubglobLeadVector.y, kSubglobLeadVector.z).f32(kSubglobLeadFloat); }
  void vectors(const std::vector<Vec3>& list) {
    for (const Vec3& v : list) level_.vec3(v.x, v.y, v.z);
  }
  void bones(const std::vector<std::uint8_t>& indices, const std::vector<float>& weights) {
    level_.u8(static_cast<std::uint8_t>(indices.size())).raw(indices);
    for (float w : weights) level_.f32(w);
  }

  LevelBuilder& level_;
  std::size_t poses_;
};

inline GlobsetWriter globset(LevelBuilder& level, const GlobsetHead& head = {}) { return GlobsetWriter(level, head); }

}  // namespace lumo::test
