#pragma once
// Writes level files for tests, field by field, in the level format's own terms. Later sections
// (name tables, option lists, shaders, objects, textures) are added as methods that read like
// the section they write.

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::test {

// Masks of a stream descriptor's split words.
struct DescriptorMasks {
  std::uint32_t sector = 0x5A17C3E1, size = 0x0BADF00D, identity = 0x13579BDF;
  std::uint32_t word3 = 0x11111111, word4 = 0x22222222;
};

// The localization tables a world carries: none (North American files), one (European files) or
// two (Japanese and Korean files).
enum class Localization { None, Pal, Japanese };

// Single-byte text whose bytes would pass for UTF-16 if the file were localized.
inline const std::string kUtf16LookingText("W\0o\0r\0", 6);

class LevelBuilder {
 public:
  // ---- scalars (little-endian) -----------------------------------------------------------
  LevelBuilder& u8(std::uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  LevelBuilder& s8(std::int8_t v) { return u8(static_cast<std::uint8_t>(v)); }
  LevelBuilder& u16(std::uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  LevelBuilder& s16(std::int16_t v) { return u16(static_cast<std::uint16_t>(v)); }
  LevelBuilder& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  LevelBuilder& s32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  LevelBuilder& f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
  LevelBuilder& vec3(float x, float y, float z) { return f32(x).f32(y).f32(z); }
  LevelBuilder& raw(std::span<const std::uint8_t> data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }
  LevelBuilder& raw(std::initializer_list<std::uint8_t> data) { return raw(std::span(data.begin(), data.size())); }
  LevelBuilder& zeros(std::size_t count) {
    bytes_.resize(bytes_.size() + count, 0);
    return *this;
  }
  LevelBuilder& padTo(std::size_t alignment) {
    while (bytes_.size() % alignment != 0) bytes_.push_back(0);
    return *this;
  }

  // ---- strings ---------------------------------------------------------------------------
  // u16 byte count, then the bytes.
  LevelBuilder& narrowStringSw(std::string_view text) {
    u16(static_cast<std::uint16_t>(text.size()));
    return raw(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  // u16 count of code units, then the UTF-16LE units.
  LevelBuilder& utf16StringSw(std::u16string_view text) {
    u16(static_cast<std::uint16_t>(text.size()));
    for (char16_t unit : text) u16(unit);
    return *this;
  }
  // A 32-byte zero-padded name field.
  LevelBuilder& fixedString32(std::string_view text) {
    const std::size_t start = bytes_.size();
    raw(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    bytes_.resize(start + 32, 0);
    return *this;
  }

  // ---- stream descriptors ----------------------------------------------------------------
  // Eight words; each value is split over two words by exclusive or with a mask:
  // sector = w0 ^ w5, size = w1 ^ w7, identity = w2 ^ w6; w3 and w4 carry nothing.
  LevelBuilder& streamDescriptor(std::uint32_t sector, std::uint32_t size, std::uint32_t identity,
                                 const DescriptorMasks& masks = {}) {
    return u32(sector ^ masks.sector)
        .u32(size ^ masks.size)
        .u32(identity ^ masks.identity)
        .u32(masks.word3)
        .u32(masks.word4)
        .u32(masks.sector)
        .u32(masks.identity)
        .u32(masks.size);
  }
  LevelBuilder& emptyDescriptor() { return zeros(32); }

  // ---- world header sections -------------------------------------------------------------
  LevelBuilder& debugNameFlag(bool hasNames) { return u8(hasNames ? 1 : 0); }
  LevelBuilder& soundBank(std::int16_t index) { return s16(index); }
  // A debug-name table with names: the count includes an unnamed first entry.
  LevelBuilder& debugNames(std::initializer_list<std::string_view> names) {
    u32(static_cast<std::uint32_t>(names.size() + 1));
    for (std::string_view name : names) narrowStringSw(name);
    return *this;
  }
  // A debug-name table of a level built without names: the count alone.
  LevelBuilder& debugNameCount(std::uint32_t count) { return u32(count); }
  // A localization table: a u16 string count, then UTF-16 strings.
  LevelBuilder& palLocalizationTable(std::initializer_list<std::u16string_view> strings) {
    u16(static_cast<std::uint16_t>(strings.size()));
    for (std::u16string_view text : strings) utf16StringSw(text);
    return *this;
  }
  // The world splice: three counts, then the serialized pairs (each given as its bytes).
  LevelBuilder& splice(std::initializer_list<std::initializer_list<std::uint8_t>> pairs, std::uint32_t second = 0,
                       std::uint32_t third = 0) {
    u32(static_cast<std::uint32_t>(pairs.size())).u32(second).u32(third);
    for (auto pair : pairs) raw(pair);
    return *this;
  }
  LevelBuilder& audioDescriptor(std::uint32_t sector, std::uint32_t size, std::uint32_t identity) {
    return streamDescriptor(sector, size, identity);
  }
  LevelBuilder& musicDescriptor(std::uint32_t sector, std::uint32_t size, std::uint32_t identity) {
    return streamDescriptor(sector, size, identity);
  }
  // The fourteen file names that localized levels carry after the world's music.
  LevelBuilder& fixedLocalizationAssets() {
    for (int i = 0; i < 14; ++i) fixedString32("asset" + std::to_string(i) + ".bin");
    return *this;
  }

  // ---- option lists ----------------------------------------------------------------------
  // Entries of one option list; end() writes the terminator and returns to the level.
  class Options {
   public:
    explicit Options(LevelBuilder& level) : level_(level) {}
    Options& u8(std::int16_t id, std::uint8_t v) {
      level_.s16(id).u8(v);
      return *this;
    }
    Options& s16(std::int16_t id, std::int16_t v) {
      level_.s16(id).s16(v);
      return *this;
    }
    Options& s32(std::int16_t id, std::int32_t v) {
      level_.s16(id).s32(v);
      return *this;
    }
    Options& f32(std::int16_t id, float v) {
      level_.s16(id).f32(v);
      return *this;
    }
    Options& vector(std::int16_t id, float x, float y, float z) {
      level_.s16(id).vec3(x, y, z);
      return *this;
    }
    // A colour word: red in the low byte, alpha in the high byte.
    Options& colour(std::int16_t id, std::uint32_t rgba) {
      level_.s16(id).u32(rgba);
      return *this;
    }
    Options& intensity(std::int16_t id, float v) { return f32(id, v); }
    Options& raw(std::initializer_list<std::uint8_t> bytes) {
      level_.raw(bytes);
      return *this;
    }
    // A dynamic option: each argument is its OTYP code and its bytes.
    struct Argument {
      std::int16_t otyp;
      std::initializer_list<std::uint8_t> bytes;
    };
    Options& dynamic(std::int16_t id, std::initializer_list<Argument> arguments) {
      level_.s16(id);
      for (const Argument& argument : arguments) level_.s16(argument.otyp).raw(argument.bytes);
      return *this;
    }
    // An id alone: a dynamic option without arguments, or an id without a valid row.
    Options& id(std::int16_t id) {
      level_.s16(id);
      return *this;
    }
    LevelBuilder& end() { return level_.s16(-1); }
    // Returns to the level without the terminator: a list cut short.
    LevelBuilder& unterminated() { return level_; }

   private:
    LevelBuilder& level_;
  };
  Options options() { return Options(*this); }

  // ---- hierarchy lists -------------------------------------------------------------------
  LevelBuilder& objectCount(std::uint16_t count) { return u16(count); }
  LevelBuilder& objectHeader(std::int16_t cid, std::int16_t oid, std::int16_t splice) {
    return s16(cid).s16(oid).s16(splice);
  }
  // An LO object: the header, then its option list.
  Options lo(std::int16_t oid, std::int16_t splice = 0) { return objectHeader(1, oid, splice).options(); }
  // A nested world: the header; the world's sections follow.
  LevelBuilder& nestedWorld(std::int16_t oid, std::int16_t splice = 0) { return objectHeader(108, oid, splice); }
  // An object cut from PC levels: the header; its ALO body follows.
  LevelBuilder& unk11(std::int16_t oid, std::int16_t splice = 0) { return objectHeader(107, oid, splice); }

  // ---- object records --------------------------------------------------------------------
  // Opaque floats: a 3x3 matrix and a transform (the matrix and a position).
  LevelBuilder& matrix3() {
    for (int i = 1; i <= 9; ++i) f32(static_cast<float>(i));
    return *this;
  }
  LevelBuilder& transform() { return matrix3().vec3(10, 11, 12); }
  // An ALO record up to its option list: matrix, position, three bytes, a word, four floats.
  LevelBuilder& aloHead() { return transform().u8(1).u8(2).u8(3).u32(0xA1A2A3A4).vec3(1, 2, 3).f32(4); }
  // A globset without globs: vertex kind, normal kind, no bones, the poses, no globs.
  LevelBuilder& emptyGlobset(std::uint8_t poses = 0) {
    u8(0).u8(0).u8(0).u8(poses);
    for (std::uint8_t i = 0; i < poses; ++i) f32(0.5f);
    return u16(0);
  }
  LevelBuilder& pcEmptyGlobset(std::uint8_t poses = 0) { return emptyGlobset(poses); }
  // The extension block: its flag word and the parts its bits select.
  LevelBuilder& alox(std::uint32_t flags) {
    u32(flags);
    if (flags & 0x01) matrix3();
    if (flags & 0x02) matrix3();
    if (flags & 0x0C) s16(1);
    if (flags & 0x10) s16(2);
    if (flags & 0x20) s16(3).vec3(1, 2, 3).vec3(4, 5, 6).f32(7);
    if (flags & 0x40) s16(4).s16(5);
    if (flags & 0x80) u8(6);
    return *this;
  }
  // Pose entries: an s16 and a float per pose each.
  LevelBuilder& aloEntries(std::uint8_t count, std::uint8_t poses) {
    u8(count);
    for (std::uint8_t i = 0; i < count; ++i) {
      s16(static_cast<std::int16_t>(i));
      for (std::uint8_t p = 0; p < poses; ++p) f32(0.25f);
    }
    return *this;
  }
  // After the globset: no extension, no entries, no children.
  LevelBuilder& aloTail() { return alox(0).aloEntries(0, 0).objectCount(0); }
  // A whole ALO record with empty options, globset and children; and its PC form.
  LevelBuilder& alo() { return aloHead().options().end().emptyGlobset().aloTail(); }
  LevelBuilder& pcAlo() { return aloHead().options().end().pcEmptyGlobset().aloTail(); }

  // Collision geometry. A GEOM record: an opaque float, positions, surfaces with their edges.
  struct Edge {
    std::uint16_t from, to, surface;
  };
  struct Surface {
    std::uint16_t a, b, c;
    std::vector<Edge> edges;
  };
  // The edge total is the sum of the surfaces' edge counts unless given.
  LevelBuilder& geom(std::uint16_t positions, const std::vector<Surface>& surfaces, int edgeTotal = -1) {
    f32(1.5f).u16(positions);
    for (std::uint16_t i = 0; i < positions; ++i) vec3(i, 0, 1);
    std::size_t edges = 0;
    for (const Surface& s : surfaces) edges += s.edges.size();
    u16(static_cast<std::uint16_t>(surfaces.size())).u16(static_cast<std::uint16_t>(edgeTotal < 0 ? edges : edgeTotal));
    for (const Surface& s : surfaces) {
      u16(s.a).u16(s.b).u16(s.c).f32(2.5f).vec3(0, 1, 0).u8(static_cast<std::uint8_t>(s.edges.size()));
      for (const Edge& e : s.edges) u16(e.from).u16(e.to).u16(e.surface);
    }
    return *this;
  }
  LevelBuilder& emptyGeom() { return geom(0, {}); }
  // One triangle with one edge, and a BSP of one leaf node over it.
  LevelBuilder& triangleGeom() { return geom(3, {{0, 1, 2, {{0, 1, 0}}}}); }
  struct BspNode {
    std::uint16_t surface, first, second;
  };
  LevelBuilder& bspc(const std::vector<BspNode>& nodes) {
    u16(static_cast<std::uint16_t>(nodes.size())).u16(0x7777);
    for (const BspNode& n : nodes) u16(n.surface).u16(n.first).u16(n.second);
    return *this;
  }
  LevelBuilder& leafBspc() { return bspc({{0, 0xFFFF, 0xFFFF}}); }
  // An SO record up to its base ALO: a triangle with its BSP, no pairs, indices or links, and
  // an empty second geometry.
  LevelBuilder& soHead() {
    u8(9).triangleGeom().leafBspc().f32(3.5f).transform();
    return u16(0).u32(0).u32(0).emptyGeom().bspc({});
  }
  LevelBuilder& so() { return soHead().alo(); }
  LevelBuilder& pcSo() { return soHead().pcAlo(); }
  // A TBSP record of one plane and one node.
  LevelBuilder& tbsp() { return u16(1).f32(1).vec3(0, 1, 0).u16(1).u16(0).s16(-1).s16(-1); }
  // An animation segment without keys, channels or events, with an empty option list.
  LevelBuilder& emptyAseg() { return s16(1).s16(2).u16(0).u8(0).u8(0).u8(0).u8(0).options().end(); }
  // A level reference: a stream descriptor whose identity is the level search key.
  LevelBuilder& levelDescriptor(std::uint32_t key) { return streamDescriptor(0x300, 0x4000, key); }

  // ---- PC forms, for expected output -----------------------------------------------------
  // u16 byte count, then the UTF-8 bytes.
  LevelBuilder& pcString(std::string_view utf8) { return narrowStringSw(utf8); }
  LevelBuilder& nameField(std::string_view name) { return fixedString32(name); }
  LevelBuilder& colourFloats(float r, float g, float b, float a) { return f32(r).f32(g).f32(b).f32(a); }
  // The trailer that carries the primary localization table at the end of a PC level.
  LevelBuilder& localizationTrailer(std::initializer_list<std::string_view> strings) {
    const std::size_t start = bytes_.size();
    u32(static_cast<std::uint32_t>(strings.size()));
    for (std::string_view text : strings) {
      u32(static_cast<std::uint32_t>(text.size()));
      raw(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    const auto blockLength = static_cast<std::uint32_t>(bytes_.size() - start);
    return raw({'P', 'L', 'O', 'C'}).u32(blockLength);
  }

  // ---- whole-file pieces -----------------------------------------------------------------
  // The console header: two words the converter does not interpret.
  LevelBuilder& header(std::uint32_t word0 = 0x58524220, std::uint32_t word1 = 0x10) { return u32(word0).u32(word1); }
  // The header that the converter writes in its place.
  LevelBuilder& pcHeader() { return raw({'P', 'C', 'B', 'R'}).u32(17); }

  // ---- whole worlds ----------------------------------------------------------------------
  // A world's sections before its shader table. Every release's world names its sound bank 3,
  // the debug names "root" and "door", a splice of two pairs and a world option list with a
  // colour, dialogue 0xAB at sector 0x1234, the header string "World" and music 0x1F. The
  // header string is single-byte text in North American files and UTF-16 in localized ones;
  // `utf16HeaderString` false gives single-byte text in a localized file, and true gives a
  // North American file single-byte text that looks like UTF-16.
  LevelBuilder& worldHead(Localization tables, bool utf16HeaderString = true) {
    debugNameFlag(true).soundBank(3).debugNames({"root", "door"});
    if (tables == Localization::Pal) palLocalizationTable({u"Hello", u"\u00c0 bient\u00f4t"});
    if (tables == Localization::Japanese) palLocalizationTable({u"main"}).palLocalizationTable({u"\u3042"});
    splice({{0x14, 1, 0, 0, 0}, {0xFF}}).options().colour(95, 0x800000FF).s16(0, 7).end();
    audioDescriptor(0x1234, 5000, 0xAB);
    if (utf16HeaderString && tables == Localization::None)
      narrowStringSw(kUtf16LookingText);
    else if (utf16HeaderString)
      utf16StringSw(u"World");
    else
      narrowStringSw("World");
    musicDescriptor(0x4000, 9000, 0x1F);
    if (tables != Localization::None) fixedLocalizationAssets();
    return *this;
  }
  // Its PC form: the flag, names, tables and asset table gone, references named, colours as
  // floats, and the header string in PC form (single-byte text is kept as it is).
  LevelBuilder& pcWorldHead(Localization tables, bool utf16HeaderString = true) {
    nameField("Brindle.bnk");
    splice({{0x14, 1, 0, 0, 0}, {0xFF}});
    s16(95).colourFloats(1.0f, 0.0f, 0.0f, 128.0f / 255.0f).s16(0).s16(7).s16(-1);
    nameField("VAG_00AB_001234.wav");
    if (tables == Localization::None && utf16HeaderString)
      narrowStringSw(kUtf16LookingText);
    else
      pcString("World");
    return nameField("MUSID_1F.mus");
  }
  // The trailer of a converted world head's file: the primary table, converted to UTF-8.
  LevelBuilder& pcTrailer(Localization tables) {
    if (tables == Localization::Pal) localizationTrailer({"Hello", "\xC3\x80 bient\xC3\xB4t"});
    if (tables == Localization::Japanese) localizationTrailer({"main"});
    return *this;
  }
  // A North American world's sections before its shader table, all empty: no debug names, no
  // sound bank, an empty splice and option list, empty references and header string.
  LevelBuilder& emptyWorldHead() {
    debugNameFlag(false).soundBank(-1).debugNameCount(0).splice({}).options().end();
    return emptyDescriptor().narrowStringSw("").emptyDescriptor();
  }
  LevelBuilder& pcEmptyWorldHead() {
    return nameField("").splice({}).options().end().nameField("").pcString("").nameField("");
  }
  // A shader section of no CLUTs, bitmaps, shaders (the count and an unused word) or fonts. Its
  // PC form is as long: an image count of 0 (u32) instead of the two table counts.
  LevelBuilder& emptyShaderSection() { return zeros(10); }
  LevelBuilder& pcEmptyShaderSection() { return zeros(10); }
  // The end of a world without objects or textures: an empty object list and the padding to 16.
  LevelBuilder& noObjectsNoTextures() { return objectCount(0).padTo(16); }
  // A whole empty world, as a level's own or nested in a list.
  LevelBuilder& emptyWorld() { return emptyWorldHead().emptyShaderSection().noObjectsNoTextures(); }
  LevelBuilder& pcEmptyWorld() { return pcEmptyWorldHead().pcEmptyShaderSection().noObjectsNoTextures(); }

  std::size_t offset() const { return bytes_.size(); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  void writeTo(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
    if (!out.flush()) throw std::runtime_error("could not write test level " + path.string());
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace lumo::test
