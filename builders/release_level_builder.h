#pragma once
// Whole levels of each release for the unpacker's tests, and the streams they refer to: every
// level of every slot with its debug names, localization tables, a world header with
// commentary and music, a shader section over texture data and an object list whose dialog and
// animation-segment objects carry dialogue, cutscene and level references. Each level records
// the references it wrote, in the lists the read-only walk is expected to collect, and the
// streams (VAG dialogue and commentary, music) are laid out from a chosen first sector, so a
// disc builder can place them where the levels say. The level table identities and cutscene
// identities the disc builder writes come from here too, so that the references resolve.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "builders/globset_builder.h"
#include "builders/level_builder.h"
#include "builders/level_compressor.h"
#include "builders/texture_builder.h"
#include "builders/vag_encoder.h"

namespace lumo::test {

enum class Release { Europe, Japan, Korea };

inline constexpr std::size_t kReleaseLevels = 46;

inline std::size_t ReleaseSlots(Release release) {
  return release == Release::Europe ? 5 : release == Release::Japan ? 2 : 1;
}

// The identity the disc's level table gives level `level` in `slot`: distinct values, the first
// 0 and the last 4294967295, the two ends of the range.
inline std::uint32_t ReleaseLevelIdentity(std::size_t level, std::size_t slot, std::size_t slots) {
  if (level == 0 && slot == 0) return 0;
  if (level == kReleaseLevels - 1 && slot == slots - 1) return 0xFFFFFFFF;
  return static_cast<std::uint32_t>(level * 2654435761u + slot * 40503u + 977u);
}

// The release's cutscene identities in the order of its cutscene table, the order in which the
// converter numbers them.
inline std::vector<std::uint32_t> ReleaseCutsceneIdentities(Release release) {
  if (release == Release::Japan) return {16, 22, 12, 9, 15, 13, 19, 23, 7, 2, 26, 14, 24, 11, 17, 25, 18, 8};
  return {17, 22, 24, 19, 13, 10, 16, 14, 18, 23, 7, 2, 25, 15, 12, 9, 8};
}

// One stream on the disc.
struct ReleaseStream {
  std::uint32_t sector = 0;
  std::uint32_t id = 0;
  std::vector<std::uint8_t> bytes;         // as stored on the disc
  std::uint32_t sampleRate = 0;            // VAG streams only
  std::vector<std::int16_t> samples;       // what the decoder gives (VAG streams only)
  bool music = false;
  std::uint32_t Size() const { return static_cast<std::uint32_t>(bytes.size()); }
};

// A reference as the walk collects it: sector, size, id.
struct ReleaseReference {
  std::uint32_t sector = 0, size = 0, id = 0;
  friend bool operator==(const ReleaseReference&, const ReleaseReference&) = default;
};

struct ReleaseLevel {
  std::vector<std::uint8_t> bytes;
  std::vector<ReleaseReference> dialogue, commentary, music;
};

// The streams of a release's levels, from `firstSector` on, each starting on its own sector.
// At scale 0 they are short; at scale n the dialogue pool holds 100 x n streams of two to four
// seconds each, as a whole release's dialogue would.
class ReleaseStreams {
 public:
  static constexpr std::size_t kCommentary = 6;
  static constexpr std::size_t kMusic = 4;
  static constexpr std::size_t kDialogue = 8;

  explicit ReleaseStreams(std::uint32_t firstSector, std::size_t scale = 0)
      : dialogue_(scale == 0 ? kDialogue : 100 * scale), next_(firstSector) {
    for (std::size_t k = 0; k < kCommentary + dialogue_; ++k) {
      const std::uint32_t rate = k % 2 == 0 ? 22050 : 11025;
      const std::size_t count = scale == 0 ? 200 + 150 * k : rate * (2 + k % 3);
      const double variant = double(k % 50);
      // Filter-0 frames only, so independent decoders agree with the rule sample for sample.
      const std::vector<std::int16_t> pcm = Tone(count, 0.01 + 0.004 * variant, 600.0 + 100.0 * variant);
      VagOptions options;
      options.filter = 0;
      const VagEncoding encoding = EncodeVag(pcm, options);
      ReleaseStream stream;
      stream.id = static_cast<std::uint32_t>(0x100 + 0x31 * k);
      stream.sampleRate = rate;
      stream.bytes = MakeVagFile(encoding.adpcm, stream.sampleRate, static_cast<std::uint32_t>(encoding.adpcm.size()));
      stream.samples = encoding.decoded;
      Place(std::move(stream));
    }
    for (std::size_t k = 0; k < kMusic; ++k) {
      ReleaseStream stream;
      stream.music = true;
      stream.id = static_cast<std::uint32_t>(k == kMusic - 1 ? 0x123 : 0x10 + 7 * k);  // three digits too
      stream.bytes.resize(3000 + 2500 * k);
      for (std::size_t i = 0; i < stream.bytes.size(); ++i) stream.bytes[i] = static_cast<std::uint8_t>(i * 7 + k * 31 + (i >> 8));
      Place(std::move(stream));
    }
  }

  const std::vector<ReleaseStream>& All() const { return streams_; }
  const ReleaseStream& Commentary(std::size_t k) const { return streams_[k % kCommentary]; }
  const ReleaseStream& Dialogue(std::size_t k) const { return streams_[kCommentary + k % dialogue_]; }
  const ReleaseStream& Music(std::size_t k) const { return streams_[kCommentary + dialogue_ + k % kMusic]; }
  std::uint32_t EndSector() const { return next_; }

 private:
  void Place(ReleaseStream stream) {
    stream.sector = next_;
    next_ += (stream.Size() + 2047) / 2048;
    streams_.push_back(std::move(stream));
  }

  std::size_t dialogue_;
  std::uint32_t next_;
  std::vector<ReleaseStream> streams_;
};

// Texture data as heavy as a real level's, all of it convertible: a 256-colour palette and
// 8-bit images (one of 1024 x 1024 pixels, then per MiB one of 1024 x 512, one of 512 x 512 and
// four of 256 x 256) until `bytes` (a multiple of 1 MiB) are used, each a texture of the first
// shader. Every byte is a valid index into the full palette.
inline void AddHeavyTextures(TextureData& data, ShaderSection& shaders, std::size_t bytes, unsigned seed) {
  std::vector<Rgba> colours(256);
  for (std::size_t i = 0; i < colours.size(); ++i)
    colours[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 7),
                  static_cast<std::uint8_t>(i % 3 == 0 ? 64 : 128)};
  shaders.cluts.push_back(data.clut(colours, 256));
  const auto clut = static_cast<std::uint16_t>(shaders.cluts.size() - 1);
  std::vector<std::pair<std::uint16_t, std::uint16_t>> sizes;
  for (std::size_t mib = 0; mib < bytes >> 20; ++mib) {
    if (mib == 0) {
      sizes.push_back({1024, 1024});
    } else {
      sizes.insert(sizes.end(), {{1024, 512}, {512, 512}, {256, 256}, {256, 256}, {256, 256}, {256, 256}});
    }
  }
  for (const auto& [width, height] : sizes) {
    const std::vector<std::uint8_t> pixels = LevelLikeBytes(std::size_t{width} * height, seed++);
    shaders.bitmaps.push_back(data.bitmap(width, height, pixels));
    shaders.shaders[0].textures.push_back({.bitmaps = {static_cast<std::uint16_t>(shaders.bitmaps.size() - 1)}, .cluts = {clut}});
  }
}

// Objects with meshes, for a level of realistic weight: `count` objects, each a globset of one
// glob with eight subglobs of 250-entry triangle strips over positions, normals, texture
// coordinates and colours.
inline void AddMeshObjects(LevelBuilder& out, std::size_t count, std::int16_t firstId) {
  Subglob subglob;
  for (int i = 0; i < 128; ++i) {
    const float x = static_cast<float>(i % 16), y = static_cast<float>(i / 16);
    subglob.positions.push_back({x, y, 0.125f * static_cast<float>(i % 5)});
    subglob.normals.push_back({0.0f, 0.0f, 1.0f});
    subglob.texcoords.push_back({x / 16.0f, y / 8.0f});
  }
  subglob.colors = {{255, 255, 255, 128}, {200, 180, 160, 128}};
  for (int i = 0; i < 250; ++i) {
    const auto p = static_cast<std::uint8_t>((i / 2) % 112 + (i % 2) * 16);
    // A new strip every 32 entries: bit 7 of the colour byte closes no triangle.
    const std::uint8_t colour = static_cast<std::uint8_t>((i % 32 < 2 ? 0x80 : 0) | (i % 2));
    subglob.strip.push_back({p, p, p, colour});
  }
  for (std::size_t k = 0; k < count; ++k) {
    out.objectHeader(2, static_cast<std::int16_t>(firstId + k), 0).aloHead().options().end();
    GlobsetWriter mesh = globset(out);
    mesh.glob({}).subglobCount(8);
    for (int s = 0; s < 8; ++s) mesh.subglob(subglob);
    mesh.celBorderCount(0).end().aloTail();
  }
}

// The level of `index` in `slot`: its text and references vary by level and slot, so levels and
// slots differ in content and size. `largeTextureBytes` (a multiple of 1 MiB, 0 for none) gives
// the level a realistic weight: that many bytes of palette images and four mesh objects per MiB.
// `unconvertible` adds a bitmap whose pixels index past its 4-colour palette: the unpacker's
// walk passes over it, the converter's texture decoding refuses it.
inline ReleaseLevel MakeReleaseLevel(Release release, std::size_t index, std::size_t slot,
                                     const ReleaseStreams& streams, std::size_t largeTextureBytes = 0,
                                     bool unconvertible = false) {
  ReleaseLevel level;
  LevelBuilder out;
  const std::string tag = "L" + std::to_string(index) + "S" + std::to_string(slot);
  const std::u16string wide(tag.begin(), tag.end());
  out.header().debugNameFlag(true).soundBank(static_cast<std::int16_t>(index % 7));
  out.debugNames({"root", tag});
  if (release == Release::Europe) {
    out.palLocalizationTable({u"Subtitle " + wide, u"\u00c0 bient\u00f4t"});
  } else {
    out.palLocalizationTable({u"main " + wide}).palLocalizationTable({u"\u3042\u3044", u"second"});
  }
  out.splice({{0x14, 1, 0, 0, 0}, {0xFF}}).options().colour(95, 0x80102030 + static_cast<std::uint32_t>(index)).end();

  // Every fifth level has no commentary; every fourth no music.
  const ReleaseReference none;
  ReleaseReference commentary = none, music = none;
  if (index % 5 != 4) {
    const ReleaseStream& s = streams.Commentary(index + slot);
    commentary = {s.sector, s.Size(), s.id};
    level.commentary.push_back(commentary);
  }
  if (index % 4 != 3) {
    const ReleaseStream& s = streams.Music(index);
    music = {s.sector, s.Size(), s.id};
    level.music.push_back(music);
  }
  commentary.sector ? out.audioDescriptor(commentary.sector, commentary.size, commentary.id) : out.emptyDescriptor();
  out.utf16StringSw(u"World " + wide);
  music.sector ? out.musicDescriptor(music.sector, music.size, music.id) : out.emptyDescriptor();
  out.fixedLocalizationAssets();

  // A shader section over a small texture data block: one palette, two bitmaps.
  TextureData data;
  const Rgba palette[] = {{200, 100, 50, 128}, {50, 100, 200, 128}, {0, 0, 0, 128}, {255, 255, 255, 64}};
  ShaderSection shaders;
  shaders.cluts = {data.clut(palette, 4)};
  shaders.bitmaps = {data.bitmap(2, 2, {0x10, 0x32}), data.bitmap(4, 2, {0x01, 0x23, 0x32, 0x10})};
  shaders.shaders = {{.kind = static_cast<std::uint8_t>(1 + index % 2), .textures = {{.bitmaps = {0, 1}, .cluts = {0, 0}}}}};
  if (largeTextureBytes > 0) AddHeavyTextures(data, shaders, largeTextureBytes, static_cast<unsigned>(index * 8 + slot));
  if (unconvertible) {
    shaders.bitmaps.push_back(data.bitmap(4, 2, {0xF0, 0x0F, 0x77, 0x88}));
    shaders.shaders[0].textures.push_back({.bitmaps = {static_cast<std::uint16_t>(shaders.bitmaps.size() - 1)}, .cluts = {0}});
  }
  shaders.fonts = {{.bitmap = 0, .clut = 0, .glyphCount = 1}};
  shaders.writeTo(out);

  // Objects: two plain ones, a dialog and an animation segment. Dialogue comes from the dialog's
  // audio events and the segment's audio event, kept once per sector, size and id in the order
  // met; every third level's segment repeats the dialog's first stream.
  const auto reference = [](const ReleaseStream& s) { return ReleaseReference{s.sector, s.Size(), s.id}; };
  const ReleaseReference first = reference(streams.Dialogue(index));
  const ReleaseReference second = reference(streams.Dialogue(index + slot + 3));
  const ReleaseReference third = index % 3 == 0 ? first : reference(streams.Dialogue(index * 5 + 1));
  for (const ReleaseReference& r : {first, second, third})
    if (std::find(level.dialogue.begin(), level.dialogue.end(), r) == level.dialogue.end()) level.dialogue.push_back(r);
  const std::vector<std::uint32_t> cutscenes = ReleaseCutsceneIdentities(release);
  const std::uint32_t dialogCutscene = cutscenes[index % cutscenes.size()];
  const std::uint32_t segmentCutscene = cutscenes[(index + 7 + slot) % cutscenes.size()];
  // A level reference to the next level: the disc's identity for it where the converter reads
  // the disc's identity map, else the Japanese release's own search key of one of the first six.
  const std::size_t slots = ReleaseSlots(release);
  const std::uint32_t levelKey = release == Release::Japan
                                     ? static_cast<std::uint32_t>(29 + 2 * (index % 6))
                                     : ReleaseLevelIdentity((index + 1) % kReleaseLevels, slot, slots);

  // A heavy level carries meshes too: four objects per MiB of texture data.
  const std::size_t meshObjects = 4 * (largeTextureBytes >> 20);
  out.objectCount(static_cast<std::uint16_t>(4 + meshObjects)).lo(1).u8(1, static_cast<std::uint8_t>(slot)).end().lo(2).end();
  out.objectHeader(101, 3, 0).alo().s8(4);  // dialog: four events
  out.s8(0).audioDescriptor(first.sector, first.size, first.id);
  out.s8(7).streamDescriptor(0x40, 0x800, dialogCutscene);
  out.s8(1).s16(1).s16(2);
  out.s8(0).audioDescriptor(second.sector, second.size, second.id);
  out.objectHeader(131, 4, 0).s16(1).s16(2).u16(0).s8(0);  // animation segment, no keys or channels
  out.s8(2).s8(44).audioDescriptor(third.sector, third.size, third.id).s8(51).streamDescriptor(0x41, 0x800, segmentCutscene);
  out.s8(1).s8(25).s16(25).s16(1).s16(2).levelDescriptor(levelKey);  // framed
  out.s8(0).options().end();
  AddMeshObjects(out, meshObjects, 10);
  out.padTo(16).raw(data.bytes());
  level.bytes = out.bytes();
  return level;
}

// FNV-1a, 64 bits: the manifest's content hash.
inline std::uint64_t ContentHash(const std::uint8_t* data, std::size_t size) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001B3ull;
  return hash;
}

// The WAV file the unpacker writes for mono samples at a rate.
inline std::vector<std::uint8_t> ExpectedWav(const std::vector<std::int16_t>& samples, std::uint32_t rate) {
  LevelBuilder wav;
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
  wav.raw({'R', 'I', 'F', 'F'}).u32(dataBytes + 36).raw({'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}).u32(16);
  wav.u16(1).u16(1).u32(rate).u32(rate * 2).u16(2).u16(16).raw({'d', 'a', 't', 'a'}).u32(dataBytes);
  for (std::int16_t s : samples) wav.s16(s);
  return wav.bytes();
}

}  // namespace lumo::test
