// Globsets: the meshes of ALO records, rewritten into the PC vertex and index layout.
//
// A globset is a list of globs; a glob carries a list of subglobs (drawable meshes) and a list
// of cel-border records (outline geometry). On the console a subglob is a set of small
// attribute pools (positions, normals, colours, texture coordinates) addressed by a triangle
// strip; the PC build reads one flat vertex per strip entry and an explicit triangle list. The
// glob headers stay as they are; every subglob and every cel-border record is replaced by its
// PC form, built from its source bytes.
//
// The unpacker's read-only walk reads the same records and builds nothing, so it leaves out the
// index checks that only matter to the PC form.

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "common/message.h"
#include "brx/triangle_strip.h"
#include "brx/walker.h"

namespace lumo {

namespace {

// The smallest glob: flags, Vec3, f32, s16, 3 x u8 and the two list counts. The early check of
// the glob count uses 23, a looser bound.
constexpr std::uint64_t kGlobCountDivisor = 23;

// Glob flags that select optional parts.
constexpr std::uint16_t kGlobHasMatrix = 0x0001;  // and then no subglob or cel-border lists
constexpr std::uint16_t kGlobHasWord = 0x0002;
constexpr std::uint16_t kGlobHasFloat200 = 0x0200;
constexpr std::uint16_t kGlobHasFloat4 = 0x0004;
constexpr std::uint16_t kGlobHasFloat8 = 0x0008;
constexpr std::uint16_t kGlobHasFloat10 = 0x0010;
constexpr std::uint16_t kGlobHasFloat20 = 0x0020;
constexpr std::uint16_t kGlobHasSaak = 0x0040;
constexpr std::uint16_t kGlobHasVectorBlock = 0x0080;
constexpr std::uint16_t kGlobHasLink = 0x0100;

// SAAK kinds 0 and 0xFFFF carry nothing; 1 to 8 carry an s16, a u16 and 24 bytes.
constexpr std::uint16_t kNoSaak = 0xFFFF;
constexpr std::uint16_t kLastSaak = 8;

// Index values that mean "none" in a strip entry.
constexpr std::uint8_t kNoNormal = 0xFF;
constexpr std::uint8_t kNoTexcoord = 0xFF;
constexpr std::uint8_t kColorIndexMask = 0x7F;
constexpr std::uint8_t kNoColor = 0x7F;

// The PC forms carry at most four bones per vertex.
constexpr std::size_t kPcBones = 4;
// The parameter byte scales to 0..32678 (not 32768).
constexpr std::uint32_t kParameterScale = 32678;

// Sizes of the PC forms.
constexpr std::uint64_t kSubglobHeaderBytes = 12;
constexpr std::uint64_t kPcVertexBytes = 72;
constexpr std::uint64_t kPoseDeltaBytes = 32;
constexpr std::uint64_t kTriangleBytes = 6;
constexpr std::uint64_t kCelBorderHeaderBytes = 4;
constexpr std::uint64_t kCelVertexBytes = 40;
constexpr std::uint64_t kCelPoseDeltaBytes = 16;

// Reads `count` elements of `elementBytes` each, one read per element. The list is sized up
// front only when the elements are known to be there.
template <class Read>
auto ReadList(CBinaryInputStream& stream, std::uint64_t count, std::uint64_t elementBytes, Read read) {
  std::vector<decltype(read())> list;
  if (count * elementBytes <= stream.Remaining()) list.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) list.push_back(read());
  return list;
}

std::vector<Vec3> ReadVectors(CBinaryInputStream& stream, std::uint64_t count) {
  return ReadList(stream, count, 12, [&] { return stream.ReadVector(); });
}

// A u16 count, then that many Vec3.
std::vector<Vec3> ReadCountedVectors(CBinaryInputStream& stream) {
  const std::uint16_t count = stream.U16Read();
  return ReadVectors(stream, count);
}

std::vector<std::uint16_t> ReadU16s(CBinaryInputStream& stream, std::uint64_t count) {
  return ReadList(stream, count, 2, [&] { return stream.U16Read(); });
}

// N opaque bytes.
template <std::size_t N>
void ReadOpaque(CBinaryInputStream& stream) {
  std::uint8_t bytes[N];
  stream.ReadBytes(bytes, N);
}

// A bone count W, W bone indices and W weights per position, position-major.
struct Bones {
  std::vector<std::uint8_t> indices;
  std::vector<float> weights;  // weight of bone k for position p: p * W + k

  static Bones Read(CBinaryInputStream& stream, std::uint64_t positions) {
    Bones bones;
    const std::uint8_t count = stream.U8Read();
    bones.indices = ReadList(stream, count, 1, [&] { return stream.U8Read(); });
    bones.weights = ReadList(stream, std::uint64_t{count} * positions, 4, [&] { return stream.F32Read(); });
    return bones;
  }

  std::size_t PcCount() const { return std::min(indices.size(), kPcBones); }

  // Bone indices 0 to 3 (u16), then the weights of position p for them (f32); 0 past the
  // record's bones.
  void AppendFor(std::vector<std::uint8_t>& out, std::size_t p) const {
    for (std::size_t k = 0; k < kPcBones; ++k) AppendU16(out, k < indices.size() ? indices[k] : 0);
    for (std::size_t k = 0; k < kPcBones; ++k) AppendF32(out, k < indices.size() ? weights[p * indices.size() + k] : 0.0f);
  }
};

Vec3 Difference(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// A pose delta of 16 bytes: pose[index] - base (zero when the index is past the pose list),
// then f32 0.
void AppendPoseDelta(std::vector<std::uint8_t>& out, const std::vector<Vec3>& pose, std::uint16_t index,
                     const Vec3& base) {
  AppendVec3(out, index < pose.size() ? Difference(pose[index], base) : Vec3{});
  AppendF32(out, 0.0f);
}

// A subglob as stored, from its counts on.
struct SourceSubglob {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;
  std::vector<ShaderColor> colors;  // each byte / 255
  std::vector<Vec2> texcoords;
  std::vector<StripVertex> strip;
  std::uint16_t shader = 0;
  std::uint8_t parameter = 0;
  Bones bones;
  std::vector<Vec3> posePositions;
  std::vector<Vec3> poseNormals;
  // Per pose, one index per strip entry.
  std::vector<std::vector<std::uint16_t>> positionDeltas;
  std::vector<std::vector<std::uint16_t>> normalDeltas;

  static SourceSubglob Read(CBinaryInputStream& stream, std::uint8_t poses) {
    SourceSubglob subglob;
    const std::uint8_t positionCount = stream.U8Read();
    const std::uint8_t normalCount = stream.U8Read();
    const std::uint8_t colorCount = stream.U8Read();
    const std::uint8_t texcoordCount = stream.U8Read();
    const std::uint8_t stripLength = stream.U8Read();
    stream.Align(4);  // padding, counted from the start of the file
    subglob.positions = ReadVectors(stream, positionCount);
    subglob.normals = ReadVectors(stream, normalCount);
    subglob.colors = ReadList(stream, colorCount, 4, [&] {
      std::uint8_t bytes[4];
      stream.ReadBytes(bytes, 4);
      ShaderColor color;
      for (int k = 0; k < 4; ++k) color[k] = static_cast<float>(bytes[k]) / 255.0f;
      return color;
    });
    subglob.texcoords = ReadList(stream, texcoordCount, 8, [&] { return stream.ReadVector2(); });
    subglob.strip = ReadList(stream, stripLength, 4, [&] {
      std::uint8_t bytes[4];
      stream.ReadBytes(bytes, 4);
      return StripVertex{bytes[0], bytes[1], bytes[2], bytes[3]};
    });
    subglob.shader = stream.U16Read();
    subglob.parameter = stream.U8Read();
    subglob.bones = Bones::Read(stream, positionCount);
    if (poses != 0) {
      subglob.posePositions = ReadCountedVectors(stream);
      subglob.poseNormals = ReadCountedVectors(stream);
      for (std::uint32_t pose = 0; pose < poses; ++pose) {
        subglob.positionDeltas.push_back(ReadU16s(stream, stripLength));
        subglob.normalDeltas.push_back(ReadU16s(stream, stripLength));
      }
    }
    return subglob;
  }
};

// The PC subglob: a 12-byte header, one 72-byte vertex per strip entry, the triangles and the
// pose deltas, vertex-major.
std::vector<std::uint8_t> BuildPcSubglob(const SourceSubglob& subglob, const std::vector<Triangle>& triangles,
                                         const ShaderColor& shaderColor, std::uint8_t poses, std::uint64_t size) {
  std::vector<std::uint8_t> out;
  out.reserve(size);
  AppendU16(out, static_cast<std::uint16_t>(subglob.strip.size()));
  AppendU16(out, static_cast<std::uint16_t>(triangles.size()));
  AppendU16(out, subglob.shader);
  AppendU16(out, static_cast<std::uint16_t>(subglob.bones.PcCount()));
  AppendF32(out, static_cast<float>(std::uint32_t{subglob.parameter} * kParameterScale / 255));

  for (const StripVertex& entry : subglob.strip) {
    if (entry.position >= subglob.positions.size()) Fail("subglob position index is out of range");
    if (entry.normal != kNoNormal && entry.normal >= subglob.normals.size())
      Fail("subglob normal index is out of range");
    const std::uint8_t color = entry.color & kColorIndexMask;
    if (color != kNoColor && color >= subglob.colors.size()) Fail("subglob color index is out of range");
    if (entry.texcoord != kNoTexcoord && entry.texcoord >= subglob.texcoords.size())
      Fail("subglob texcoord index is out of range");

    AppendVec3(out, subglob.positions[entry.position]);
    AppendVec3(out, entry.normal != kNoNormal ? subglob.normals[entry.normal] : Vec3{});
    // The vertex colour is the shader colour times the entry's colour, each of whose channels
    // was converted to byte / 255 on its own: one single-precision product per channel.
    for (int k = 0; k < 4; ++k)
      AppendF32(out, color != kNoColor ? shaderColor[k] * subglob.colors[color][k] : shaderColor[k]);
    const Vec2 texcoord = entry.texcoord != kNoTexcoord ? subglob.texcoords[entry.texcoord] : Vec2{};
    AppendF32(out, texcoord.x);
    AppendF32(out, texcoord.y);
    subglob.bones.AppendFor(out, entry.position);
  }

  for (const Triangle& triangle : triangles) {
    for (std::uint32_t index : {triangle.a, triangle.b, triangle.c}) {
      if (index > 0xFFFF) Fail("subglob triangle index exceeds PCBRX uint16 range");
      AppendU16(out, static_cast<std::uint16_t>(index));
    }
  }

  for (std::size_t i = 0; i < subglob.strip.size(); ++i) {
    const StripVertex& entry = subglob.strip[i];
    for (std::uint32_t pose = 0; pose < poses; ++pose) {
      AppendPoseDelta(out, subglob.posePositions, subglob.positionDeltas[pose][i], subglob.positions[entry.position]);
      if (entry.normal == kNoNormal) {
        AppendVec3(out, Vec3{});
        AppendF32(out, 0.0f);
      } else {
        AppendPoseDelta(out, subglob.poseNormals, subglob.normalDeltas[pose][i], subglob.normals[entry.normal]);
      }
    }
  }
  return out;
}

// A subglob: an opaque Vec3 and f32, kept, then everything from its counts on, replaced.
template <class Build>
void LoadSubglob(BasicWalker<Build>& walker, CBinaryInputStream& stream, std::uint8_t poses) {
  // opaque: Vec3, f32
  stream.ReadVector();
  stream.F32Read();
  const std::uint64_t start = stream.GetOffset();
  const SourceSubglob subglob = SourceSubglob::Read(stream, poses);
  if constexpr (BasicWalker<Build>::kConverts) {
    const std::vector<Triangle> triangles = ConvertTriangleStrip(subglob.strip);
    if (subglob.shader >= walker.ShaderColors().size()) Fail("subglob shader index is out of range");
    if (triangles.size() > 0xFFFF) Fail("subglob triangle count exceeds PCBRX uint16 range");
    const std::uint64_t size = kSubglobHeaderBytes + subglob.strip.size() * (kPcVertexBytes + kPoseDeltaBytes * poses) +
                               kTriangleBytes * triangles.size();
    walker.RequireOutputRoom(stream, stream.GetOffset() - start, size);
    walker.RecordReplacement(
        start, stream.GetOffset(),
        BuildPcSubglob(subglob, triangles, walker.ShaderColors()[subglob.shader], poses, size));
  }
}

template <class Build>
void LoadCelBorder(BasicWalker<Build>& walker, CBinaryInputStream& stream, std::uint8_t poses) {
  const std::uint64_t start = stream.GetOffset();
  const std::uint8_t positionCount = stream.U8Read();
  const std::vector<Vec3> positions = ReadVectors(stream, positionCount);
  const std::uint8_t quadCount = stream.U8Read();
  // Each quad's corners in the order the PC build draws them: second, third, first, fourth.
  std::vector<std::uint8_t> corners;
  corners.reserve(std::size_t{quadCount} * 4);
  for (std::uint32_t quad = 0; quad < quadCount; ++quad) {
    std::uint8_t q[4];
    stream.ReadBytes(q, 4);
    corners.insert(corners.end(), {q[1], q[2], q[0], q[3]});
  }
  const Bones bones = Bones::Read(stream, positionCount);
  std::vector<Vec3> posePositions;
  std::vector<std::uint16_t> deltas;  // pose-major: index of pose j for position p at j * P + p
  if (poses != 0) {
    posePositions = ReadCountedVectors(stream);
    deltas = ReadU16s(stream, std::uint64_t{poses} * positionCount);
  }

  if constexpr (BasicWalker<Build>::kConverts) {
    const std::uint64_t size =
        kCelBorderHeaderBytes + corners.size() * (kCelVertexBytes + kCelPoseDeltaBytes * poses);
    walker.RequireOutputRoom(stream, stream.GetOffset() - start, size);
    std::vector<std::uint8_t> out;
    out.reserve(size);
    AppendU32(out, quadCount);
    for (std::uint8_t p : corners) {
      if (p >= positionCount) Fail("cel-border position index is out of range");
      AppendVec3(out, positions[p]);
      AppendF32(out, 1.0f);
      bones.AppendFor(out, p);
    }
    for (std::uint8_t p : corners)
      for (std::uint32_t pose = 0; pose < poses; ++pose)
        AppendPoseDelta(out, posePositions, deltas[std::size_t{pose} * positionCount + p], positions[p]);
    walker.RecordReplacement(start, stream.GetOffset(), std::move(out));
  }
}

// The glob's parts before its lists, in file order (flag 0x0200 comes before 0x0004). They are
// opaque, apart from the SAAK kind that is checked.
void ReadGlobParts(CBinaryInputStream& stream, std::uint16_t flags, std::uint32_t glob, std::uint16_t globCount,
                   std::uint64_t globStart) {
  if (flags & kGlobHasMatrix) {
    // opaque: s16, 4x4 matrix
    stream.S16Read();
    stream.ReadMatrix4();
  }
  if (flags & kGlobHasWord) stream.U32Read();  // opaque
  for (std::uint16_t flag : {kGlobHasFloat200, kGlobHasFloat4, kGlobHasFloat8, kGlobHasFloat10, kGlobHasFloat20})
    if (flags & flag) stream.F32Read();  // opaque
  if (flags & kGlobHasSaak) {
    const std::uint64_t kindOffset = stream.GetOffset();
    const std::uint16_t kind = stream.U16Read();
    if (kind != 0 && kind != kNoSaak) {
      if (kind > kLastSaak)
        Fail("unknown SAAK ", kind, " at ", PrefixedHex(kindOffset), "; glob ", glob, "/", globCount,
             " flags=", PrefixedHex(flags), " began at ", PrefixedHex(globStart));
      // opaque: s16, u16, 24 bytes
      stream.S16Read();
      stream.U16Read();
      ReadOpaque<24>(stream);
    }
  }
  if (flags & kGlobHasVectorBlock) {
    // opaque: Vec3, 16 bytes
    stream.ReadVector();
    ReadOpaque<16>(stream);
  }
  if (flags & kGlobHasLink) {
    stream.S16Read();  // opaque
    const std::int8_t link = stream.S8Read();
    if (link != -1) {
      // opaque: 16 bytes, 4x4 matrix
      ReadOpaque<16>(stream);
      stream.ReadMatrix4();
    }
    for (int i = 0; i < 3; ++i) stream.U8Read();  // opaque
  }
  // Every glob, opaque: Vec3, f32, s16, 3 x u8
  stream.ReadVector();
  stream.F32Read();
  stream.S16Read();
  for (int i = 0; i < 3; ++i) stream.U8Read();
}

}  // namespace

template <class Build>
std::uint8_t BasicWalker<Build>::LoadGlobset(CBinaryInputStream& stream) {
  const std::uint64_t start = stream.GetOffset();
  const std::uint8_t vertexKind = stream.U8Read();
  const std::uint8_t normalKind = stream.U8Read();
  const std::uint8_t bones = stream.U8Read();
  for (std::uint32_t i = 0; i < bones; ++i) stream.S16Read();  // the bones, opaque
  const std::uint8_t poses = stream.U8Read();
  for (std::uint32_t i = 0; i < poses; ++i) stream.F32Read();  // one opaque f32 per pose

  const std::uint64_t countOffset = stream.GetOffset();
  const std::uint16_t globCount = stream.U16Read();
  if (globCount > stream.Remaining() / kGlobCountDivisor) {
    const OptionDiagnostics& options = optionDiagnostics_;
    std::string message =
        Message("glob count ", globCount, " cannot fit in the remaining stream at ", PrefixedHex(countOffset),
                "; globset began at ", PrefixedHex(start), " vertexKind=", vertexKind, " normalKind=", normalKind,
                " bones=", bones, " poses=", poses, "; preceding option list ",
                HexRange(options.listStart, options.listEnd), " terminator at ", PrefixedHex(options.terminator));
    if (options.anyOption)
      message += Message(" last EOPID=", options.lastId, " covered ",
                         HexRange(options.lastOptionStart, options.lastOptionEnd));
    Fail(message);
  }

  for (std::uint32_t glob = 0; glob < globCount; ++glob) {
    const std::uint64_t globStart = stream.GetOffset();
    const std::uint16_t flags = stream.U16Read();
    ReadGlobParts(stream, flags, glob, globCount, globStart);
    if (flags & kGlobHasMatrix) continue;
    const std::uint16_t subglobCount = stream.U16Read();
    for (std::uint32_t i = 0; i < subglobCount; ++i) LoadSubglob(*this, stream, poses);
    const std::uint16_t celBorderCount = stream.U16Read();
    for (std::uint32_t i = 0; i < celBorderCount; ++i) LoadCelBorder(*this, stream, poses);
  }
  return poses;
}

#define LUMO_INSTANTIATE(Build)                                               \
  template std::uint8_t BasicWalker<Build>::LoadGlobset(CBinaryInputStream&);
LUMO_FOR_BOTH_BUILDS(LUMO_INSTANTIATE)
#undef LUMO_INSTANTIATE

}  // namespace lumo
