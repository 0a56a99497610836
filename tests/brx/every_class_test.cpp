// Whole levels through the object walk: a level holding a record of every class that has a
// loader, converted end to end for every release; emitters nested in emitters; and the depth
// limit through every way records nest.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "brx/objects.h"
#include "builders/globset_builder.h"
#include "builders/temp_dir.h"
#include "common/message.h"
#include "tests/brx/section_reader.h"
#include "tests/support/expect_failure.h"

namespace lumo {
namespace {

using test::Bytes;
using test::LevelBuilder;
using test::Localization;
using test::SectionReader;

// PalWithMap is the PAL release again, but its level key gets its name from a map file that the
// test writes.
enum class Release { Ntsc, Pal, PalWithMap, Japanese, Korean };

// A source level and the PC level it must become, written side by side.
struct Twin {
  // Both builders must receive their fields in the same order, since the finished bytes are
  // compared as a whole.
  LevelBuilder src, pc;
  // For fields that the conversion copies through. The callback runs once for each builder, so it
  // must not keep state from one run to the next.
  Twin& both(const std::function<void(LevelBuilder&)>& write) {
    write(src);
    write(pc);
    return *this;
  }
  // For a field whose bytes change: the first callback writes the source form and the second the
  // PC form of the same field.
  Twin& each(const std::function<void(LevelBuilder&)>& source, const std::function<void(LevelBuilder&)>& converted) {
    source(src);
    converted(pc);
    return *this;
  }
};

// DataOf fills this by position, so a new member has to go in the same place in every row there.
struct ReleaseData {
  BrxSourceRegion region;
  Localization tables;
  std::uint32_t levelKey;     // a key naming "Lantern Harbour.brx" in this release
  std::uint32_t cutsceneId;   // an identity naming "Cutscene_00.m2v"
  // Null where subtitles are stored as text in the level rather than as a reference.
  const char* subtitle;       // what localization reference 0 reads
};

// One level name has the key 21, 27 or 29 depending on the release, so a lookup in the wrong table
// would give another name or none. The key 5000 is the one that the test's map file defines.
ReleaseData DataOf(Release release) {
  switch (release) {
    case Release::Ntsc: return {BrxSourceRegion::Ntsc, Localization::None, 21, 832, nullptr};
    case Release::Pal: return {BrxSourceRegion::Pal, Localization::Pal, 27, 17, "Hello"};
    case Release::PalWithMap: return {BrxSourceRegion::Pal, Localization::Pal, 5000, 17, "Hello"};
    case Release::Japanese: return {BrxSourceRegion::Japanese, Localization::Japanese, 29, 16, "\xE3\x81\x82"};
    case Release::Korean: return {BrxSourceRegion::Korean, Localization::Japanese, 27, 17, "\xE3\x81\x82"};
  }
  // All enumerators return above; this gives the function a value on the path after the switch.
  return {};
}

// An ALO record up to its children, its option list holding `options`.
void AloUpToChildren(Twin& t, const std::function<void(LevelBuilder::Options&)>& options = {}) {
  // Stops before the child count, so that the caller can write a child list of its own. With no
  // callback the option list is still written, empty but terminated.
  t.both([&](LevelBuilder& l) {
    auto list = l.aloHead().options();
    if (options) options(list);
    list.end();
  });
  // Even a globset with nothing in it has a source form and a PC form, so it cannot go through
  // both.
  t.each([](LevelBuilder& l) { l.emptyGlobset(); }, [](LevelBuilder& l) { l.pcEmptyGlobset(); });
  t.both([&](LevelBuilder& l) { l.alox(0x21).aloEntries(2, 0); });
}

// A child count of 0 completes the record.
void Alo(Twin& t, const std::function<void(LevelBuilder::Options&)>& options = {}) {
  AloUpToChildren(t, options);
  t.both([](LevelBuilder& l) { l.objectCount(0); });
}

// An SO record is its own head followed by a complete ALO record, so loaders built on SO add their
// fields after this.
void So(Twin& t) {
  t.both([](LevelBuilder& l) { l.soHead(); });
  Alo(t);
}

// An ASEG with a channel of every part and an event of every type, in the framed list.
void EveryEventAseg(Twin& t, const ReleaseData& r) {
  t.both([](LevelBuilder& l) {
    l.s16(1).s16(2).u16(1).s16(3).u8(1);
    l.s16(0).u8(0x1F).s8(0).u8(0x07).vec3(0, 0, 0).u8(0).u16(0).u8(1).u16(0).u8(2).u16(0);  // vector kind 0
    l.s8(1).u16(1).zeros(38).s8(2).s8(3).u8(2).s8(-1).s8(4);  // vector kinds 1, 2, scalar 3, list
    l.u8(0).u8(61);
  });
  // Types -1 to 59 are 61 events, the count written just above. A change to this range needs the
  // same change there, or the walker would stop early or read on into the fields behind the list.
  for (int type = -1; type <= 59; ++type) {
    // The type is a single signed byte, so -1 fits. The same number is repeated in the next field,
    // which gives the events different bytes.
    t.both([&](LevelBuilder& l) { l.s8(static_cast<std::int8_t>(type)).s16(static_cast<std::int16_t>(type)); });
    switch (type) {
      case 25:
      case 26:
        // The descriptor alone is replaced by a name; the two numbers before it must come through
        // as they were.
        t.each([&](LevelBuilder& l) { l.s16(1).s16(2).levelDescriptor(r.levelKey); },
               [](LevelBuilder& l) { l.s16(1).s16(2).nameField("Lantern Harbour.brx"); });
        break;
      case 44:
        // The name is made of hexadecimal digits: the last argument, 0x7, becomes 0007 and the
        // first, 0x99, becomes 000099. The middle one does not appear in it.
        t.each([](LevelBuilder& l) { l.audioDescriptor(0x99, 1, 0x7); },
               [](LevelBuilder& l) { l.nameField("VAG_0007_000099.wav"); });
        break;
      case 51:
        // The name follows from the third value, the release's identity, while 0x5 and 0x6 leave
        // no trace in the output.
        t.each([&](LevelBuilder& l) { l.streamDescriptor(0x5, 0x6, r.cutsceneId); },
               [](LevelBuilder& l) { l.nameField("Cutscene_00.m2v"); });
        break;
      case 54:
        // With localization the source holds reference 0, which the conversion replaces by the
        // text it stands for. Without it the text is already in the level and is copied.
        if (r.subtitle)
          t.each([](LevelBuilder& l) { l.s16(1).s16(2).s16(0); },
                 [&](LevelBuilder& l) { l.s16(1).s16(2).pcString(r.subtitle); });
        else
          t.both([](LevelBuilder& l) { l.s16(1).s16(2).narrowStringSw("line"); });
        break;
      case 0: t.both([](LevelBuilder& l) { l.zeros(24); }); break;
      default: {
        // Other types: opaque content, as many bytes as the type's layout.
        std::size_t bytes = 0;
        // The sizes must match what the walker reads for the type. One byte too many or too few
        // and the next event's type would be taken from the wrong place. Types not listed, -1
        // among them, carry nothing after the common fields.
        switch (type) {
          case 4: case 7: case 9: case 10: bytes = 6; break;
          case 5: case 33: case 57: case 58: bytes = 4; break;
          case 6: case 12: case 13: case 17: case 18: case 22: case 24: case 29: case 30: case 31: case 32:
          case 35: case 36: case 39: case 41: case 59: case 40: bytes = 2; break;
          case 16: case 37: case 38: case 45: case 47: bytes = 4; break;
          case 19: case 20: case 27: bytes = 3; break;
          case 21: case 23: case 48: bytes = 10; break;
          case 28: bytes = 12; break;
          case 46: case 52: bytes = 6; break;
          default: bytes = 0; break;
        }
        t.both([&](LevelBuilder& l) { l.zeros(bytes); });
      }
    }
  }
  // Closes the ASEG after its events, with one option in its list.
  t.both([](LevelBuilder& l) { l.u8(0).options().u8(1, 1).end(); });
}

// The body of one class, by its loader.
void Body(Twin& t, const CidLoader& row, const ReleaseData& r, const std::function<void(Twin&)>& nestedWorld) {
  // Chosen by loader name rather than class number, so classes that share a loader share a body.
  // The branches must write exactly the bytes their loader reads, because the next record starts
  // right behind.
  const std::string_view loader = row.loader;
  const auto same = [&](const std::function<void(LevelBuilder&)>& write) { t.both(write); };
  if (loader == "LoadLoFromBrx") {
    same([](LevelBuilder& l) { l.options().u8(1, 1).end(); });
  } else if (loader == "LoadAloFromBrx" || loader == "LoadDprizeFromBrx" || loader == "LoadJlocFromBrx" ||
             loader == "LoadLockFromBrx" || loader == "LoadLockgFromBrx") {
    // Class 2 alone gets the deep lists; the other classes of these loaders get a record without
    // children.
    if (row.cid != 2) return Alo(t);
    // Lists several levels deep, with a CID_UNK11 record cut from the innermost one.
    AloUpToChildren(t);
    // The list has two entries: a finished LO record, then an ALO header whose body the next call
    // writes. This count is the same in both levels, as nothing is cut from this list itself.
    same([](LevelBuilder& l) { l.objectCount(2).lo(1).end().objectHeader(2, 2, 0); });
    AloUpToChildren(t);
    // The cut takes the record out of the list and out of its count. The source has the CID_UNK11
    // record and the LO record written below, the PC level just the LO record.
    t.src.objectCount(2).unk11(3).alo();
    t.pc.objectCount(1);
    same([](LevelBuilder& l) { l.lo(8).end(); });
  } else if (loader == "LoadCnvoFromBrx") {
    So(t);
    same([](LevelBuilder& l) { l.f32(1).f32(2); });
  } else if (loader == "LoadFlashFromBrx") {
    Alo(t);
    same([](LevelBuilder& l) { l.tbsp(); });
  } else if (loader == "LoadEmitterFromBrx") {
    // Option 366 with the value 4 makes the loader expect a mesh in the fields after the ALO part;
    // with other values that block is absent.
    Alo(t, [](LevelBuilder::Options& o) { o.s16(366, 4); });
    same([](LevelBuilder& l) { l.s8(0).u8(0).u8(1).zeros(16).u16(1).zeros(12).u16(1).zeros(10).vec3(1, 2, 3).u16(2); });
    // Two colours of four bytes become eight floats, each byte divided by 255, so 8 bytes grow to
    // 32. The count of 2 before them stays.
    t.each([](LevelBuilder& l) { l.u8(0).raw({255, 0, 3, 255, 0, 128, 0, 0}); },
           [](LevelBuilder& l) { l.u8(0).colourFloats(1, 0, 3 / 255.0f, 1).colourFloats(0, 128 / 255.0f, 0, 0); });
  } else if (loader == "LoadExploFromBrx") {
    same([](LevelBuilder& l) { l.transform().options().s16(421, 3).end().s8(-1).u16(0); });
  } else if (loader == "LoadDialogFromBrx") {
    Alo(t);
    same([](LevelBuilder& l) { l.s8(8).s8(1).s16(1).s16(2).s8(2).s16(3).s16(4).s8(4).s16(5).s8(5).s8(6); });
    // The same naming as in the events: 0x1 gives 0001 and 0x20 gives 000020.
    t.each([](LevelBuilder& l) { l.s8(0).audioDescriptor(0x20, 3, 0x1); },
           [](LevelBuilder& l) { l.s8(0).nameField("VAG_0001_000020.wav"); });
    t.each([&](LevelBuilder& l) { l.s8(7).streamDescriptor(0x5, 0x6, r.cutsceneId); },
           [](LevelBuilder& l) { l.s8(7).nameField("Cutscene_00.m2v"); });
    same([](LevelBuilder& l) { l.s8(3).f32(1).f32(2).u8(3).u8(4).s16(5).s16(6).s16(7).s16(8); });
    // Japanese and Korean subtitles are UTF-16 whatever the text looks like.
    if (r.region == BrxSourceRegion::Japanese || r.region == BrxSourceRegion::Korean)
      t.each([](LevelBuilder& l) { l.utf16StringSw(u"Hi"); }, [](LevelBuilder& l) { l.pcString("Hi"); });
    else
      same([](LevelBuilder& l) { l.narrowStringSw("Hi"); });
  } else if (loader == "LoadXfmFromBrx" || loader == "LoadHndFromBrx") {
    same([](LevelBuilder& l) { l.transform().options().end(); });
  } else if (loader == "LoadPntFromBrx") {
    same([](LevelBuilder& l) { l.vec3(1, 2, 3).options().end(); });
  } else if (loader == "LoadVolFromBrx") {
    same([](LevelBuilder& l) { l.transform().tbsp().options().end(); });
  } else if (loader == "LoadTnFromBrx") {
    same([](LevelBuilder& l) { l.transform().tbsp().s8(0).u8(0).u8(1).zeros(16).options().end(); });
  } else if (loader == "LoadShapeFromBrx") {
    same([](LevelBuilder& l) { l.u8(1).u8(0).u8(1).zeros(40).options().end(); });
  } else if (loader == "LoadScanFromBrx") {
    same([](LevelBuilder& l) { l.vec3(1, 2, 3).options().end().narrowStringSw("scanner"); });
  } else if (loader == "LoadAsegFromBrx") {
    EveryEventAseg(t, r);
  } else if (loader == "LoadExplgFromBrx") {
    // The record is embedded directly after its count, with no object list around it.
    same([](LevelBuilder& l) { l.transform().options().end().s16(1).lo(4).end(); });
  } else if (loader == "LoadProxyFromBrx") {
    same([](LevelBuilder& l) { l.transform().u8(1).lo(5).end().s16(0).u8(1).s16(0).s16(0).u32(0).s8(2).f32(1); });
    same([](LevelBuilder& l) { l.options().end().objectCount(1).lo(6).end(); });
  } else if (loader == "LoadSmFromBrx") {
    same([](LevelBuilder& l) { l.u8(1).u32(0).u8(2).s8(0).zeros(12).s8(1).zeros(12).options().end().s16(0).lo(7).end(); });
  } else if (loader == "LoadWarpFromBrx") {
    same([](LevelBuilder& l) { l.transform().options().end().s16(1).s16(0).s16(0).s16(0).emptyAseg(); });
    same([](LevelBuilder& l) { l.narrowStringSw("warp").s16(1).u16(9); });
  } else if (loader == "LoadExitFromBrx") {
    // Both descriptors stand before the transform. The empty one still becomes a name field,
    // holding no text, so the fields behind it keep their place.
    t.each([&](LevelBuilder& l) { l.levelDescriptor(r.levelKey).emptyDescriptor(); },
           [](LevelBuilder& l) { l.nameField("Lantern Harbour.brx").nameField(""); });
    same([](LevelBuilder& l) { l.transform().tbsp().options().end().s16(1).s16(0).s16(0).u16(0).emptyAseg(); });
  } else if (loader == "LoadRchmFromBrx") {
    same([](LevelBuilder& l) { l.zeros(50).triangleGeom().zeros(3).s16(1).zeros(8).s16(1).zeros(6).f32(1).options().end(); });
  } else if (loader == "LoadPathZoneFromBrx") {
    same([](LevelBuilder& l) { l.options().end().u16(1).u16(1).u16(0).u16(1).vec3(0, 0, 0).u8(1).u16(0).zeros(10).u16(0); });
  } else if (loader == "LoadKeyholeFromBrx") {
    same([](LevelBuilder& l) { l.options().end().u16(0).zeros(16).u16(0).u16(0).u16(0).u16(0).u16(1).zeros(6); });
  } else if (loader == "LoadVismapFromBrx") {
    // The two words at the end of an entry become four, so an entry grows from 24 to 32 bytes
    // while the count of 2 stays. The words 1 and 0x80000003 show the widening with the top bit
    // set, the second entry with zeros.
    t.each([](LevelBuilder& l) { l.u16(2).vec3(1, 2, 3).f32(4).u32(1).u32(0x80000003).vec3(5, 6, 7).f32(8).u32(0).u32(0); },
           [](LevelBuilder& l) {
             l.u16(2).vec3(1, 2, 3).f32(4).u32(1).u32(0).u32(0xFFFFFFFF).u32(3);
             l.vec3(5, 6, 7).f32(8).u32(0).u32(0).u32(0).u32(0);
           });
    same([](LevelBuilder& l) { l.u16(1).u32(7).options().end(); });
  } else if (loader == "LoadSwFromBrx") {
    // The nested world comes in as a callback, so the caller that builds the outer world also
    // decides what the inner one holds.
    nestedWorld(t);
  } else {
    So(t);  // every other loader name is an SO record
  }
}

// Writes the source and the expected PC level in step: header, world head and shader section, then
// one record per class, then padding. The object count precedes the records, so the rows are
// gathered first.
Twin EveryClassLevel(const ReleaseData& r) {
  Twin t;
  t.src.header().worldHead(r.tables).emptyShaderSection();
  t.pc.pcHeader().pcWorldHead(r.tables).pcEmptyShaderSection();
  // Every class with a loader, the nested world last; CID_UNK11 is cut from the PC level.
  std::vector<const CidLoader*> rows;
  for (const CidLoader& row : kCidLoaders)
    if (row.loader != "NONE" && row.cid != 108) rows.push_back(&row);
  // Takes the row by position where the filter above goes by its cid field. Both mean the same row
  // only while the table is ordered by class number.
  rows.push_back(&kCidLoaders[108]);
  t.src.objectCount(static_cast<std::uint16_t>(rows.size()));
  // One less than in the source, for the CID_UNK11 record that the conversion removes.
  t.pc.objectCount(static_cast<std::uint16_t>(rows.size() - 1));
  for (const CidLoader* row : rows) {
    const auto cid = static_cast<std::int16_t>(row->cid);
    if (cid == kCidUnk11) {
      // Walked with a converted globset inside, then cut with its edits.
      t.src.objectHeader(cid, cid, 1).aloHead().options().colour(95, 0x11223344).end();
      test::globset(t.src, {.poses = {0.5f}})
          .glob({})
          .subglobCount(0)
          .celBorderCount(1)
          .celBorder({.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                      .quads = {{0, 1, 2, 3}},
                      .posePositions = {{0, 0, 1}},
                      .deltas = {0, 0, 0, 0}})
          .end()
          .alox(0)
          .aloEntries(1, 1)
          .objectCount(0);
      // Nothing was written to the PC level, so there the record before this one is followed
      // directly by the one after it.
      continue;
    }
    t.both([&](LevelBuilder& l) { l.objectHeader(cid, cid, 1); });
    Body(t, *row, r, [&](Twin& t) {
      // A world inside a world has no file header of its own; it starts at the world head, and its
      // tables and shader section are converted like the outer ones.
      t.src.worldHead(r.tables).emptyShaderSection().noObjectsNoTextures();
      t.pc.pcWorldHead(r.tables).pcEmptyShaderSection().noObjectsNoTextures();
    });
  }
  // The levels differ in length by now, so each is padded from its own end. The trailer exists in
  // the PC level alone and comes after the padding.
  t.src.padTo(16);
  t.pc.padTo(16).pcTrailer(r.tables);
  return t;
}

TEST(EveryClassLevel, ConvertsEndToEndForEveryRelease) {
  for (Release release : {Release::Ntsc, Release::Pal, Release::PalWithMap, Release::Japanese, Release::Korean}) {
    SCOPED_TRACE(static_cast<int>(release));
    const ReleaseData r = DataOf(release);
    const Twin level = EveryClassLevel(r);
    test::TempDir dir;
    level.src.writeTo(dir / "level.brx");
    BrxWalker walker(StringEncoding::Narrow, r.region, false);
    if (release == Release::PalWithMap) {
      // The temporary stream is destroyed at the end of this statement, which closes the file, so
      // the map is complete on disk before it is loaded.
      std::ofstream(dir / "map.txt") << r.levelKey << " \"Lantern Harbour.brx\"\n";
      walker.LoadLevelIdentityMap(dir / "map.txt");
    }
    // Compares the whole output, so a wrong size in one record also shifts everything behind it.
    EXPECT_EQ(walker.RebuildFile(dir / "level.brx").Bytes(), level.pc.bytes());
  }
}

// An emitter decides on its mesh from its own options, whatever an emitter among its children
// says.
TEST(EmitterKind, NestedEmittersDecideEachForItself) {
  struct Case {
    std::int16_t outer, inner;
  };
  // The pairs put the mesh on the outside, on the inside and on both. With 4 outside and 0 inside,
  // a decision overwritten by the child would make the parent skip its mesh.
  for (Case c : {Case{4, 0}, Case{0, 4}, Case{4, 4}, Case{3, 4}}) {
    SCOPED_TRACE(testing::Message() << c.outer << "/" << c.inner);
    const auto emitter = [](LevelBuilder& l, std::int16_t oid, std::int16_t kind, bool child) {
      l.objectHeader(80, oid, 0).aloHead().options().s16(366, kind).end().emptyGlobset().alox(0).aloEntries(0, 0);
      l.objectCount(child ? 1 : 0);
    };
    // The mesh block is 2 + 12 + 2 + 12 = 28 bytes and is there for kind 4 alone. An emitter that
    // decides wrongly is therefore 28 bytes off.
    const auto tail = [](LevelBuilder& l, std::int16_t kind) {
      l.s8(-1);
      if (kind == 4) l.u16(1).zeros(12).u16(0).vec3(0, 0, 0);
      l.u16(0);
    };
    LevelBuilder list;
    list.objectCount(1);
    emitter(list, 1, c.outer, true);
    emitter(list, 2, c.inner, false);
    // The child's record ends before the parent's own fields begin, so the tails follow in the
    // reverse order of the heads. The parent reads its tail after the child has been walked.
    tail(list, c.inner);
    tail(list, c.outer);
    SectionReader reader(list);
    reader.walker.LoadSwObjectsFromBrx(reader.stream, 0);
    EXPECT_EQ(reader.Consumed(), reader.Size());
  }
}

// A failure two ALO child lists down carries every list's and every loader's prefix, outermost
// first, and each list names the object before the failing one.
TEST(ObjectHierarchy, FailureTwoChildListsDownChainsEveryPrefix) {
  LevelBuilder level;
  // The splice is the negated OID, which lets the two ALO levels be told apart in the expected
  // message.
  const auto aloUpToChildren = [](LevelBuilder& l, std::int16_t oid) {
    l.objectHeader(2, oid, -oid).aloHead().options().end().emptyGlobset().alox(0).aloEntries(0, 0);
  };
  level.objectCount(2).lo(10).end();
  const std::size_t outer = level.offset();
  aloUpToChildren(level, 1);
  // The only object in its list, so its prefix says 0/1 and there is no previous object to name.
  level.objectCount(1);
  const std::size_t middle = level.offset();
  aloUpToChildren(level, 2);
  level.objectCount(2).lo(20).end();
  const std::size_t badLo = level.offset();
  // One complete option of 3 bytes comes before the unknown identifier, which gives the message a
  // previous option to report: badLo + 6 to badLo + 9. The list is left open because the walk
  // never gets to its end.
  level.lo(21).u8(1, 0).id(1181).unterminated();
  // Taken after the identifier, whose two bytes are consumed before it is found to be unknown. The
  // identifier itself is therefore at failedAt - 2.
  const std::size_t failedAt = level.offset();
  SectionReader reader(level);
  const std::string at = Hex(failedAt);
  // Offsets that end in + 6 lie behind the six-byte object header, where a loader is entered.
  // Object numbers count from 0, so the second of two is 1/2. All prefixes give the same failing
  // offset, as the stream does not move while the failure passes outwards.
  EXPECT_FAILURE(reader.walker.LoadSwObjectsFromBrx(reader.stream, 0),
                 "object 1/2 CID=2 OID=1 splice=-1 at 0x" + at + ": LoadAloFromBrx for CID=2 OID=1 splice=-1 entered at 0x" +
                     Hex(outer + 6) + " failed at 0x" + at +
                     ": object 0/1 CID=2 OID=2 splice=-2 at 0x" + at +
                     ": LoadAloFromBrx for CID=2 OID=2 splice=-2 entered at 0x" + Hex(middle + 6) + " failed at 0x" + at +
                     ": object 1/2 CID=1 OID=21 splice=0 at 0x" + at + ": LoadLoFromBrx for CID=1 OID=21 splice=0 entered at 0x" +
                     Hex(badLo + 6) + " failed at 0x" + at + ": Unknown EOPID 1181 at offset 0x" + Hex(failedAt - 2) +
                     "; previous EOPID=1 covered 0x" + Hex(badLo + 6) + "..0x" + Hex(badLo + 9) +
                     "; previous object CID=1 OID=20 splice=0 covered 0x" + Hex(badLo - 8) + "..0x" + Hex(badLo) +
                     "; previous object CID=1 OID=10 splice=0 covered 0x2..0x" + Hex(outer));
}

// Records nest three ways: ALO children and proxy lists are hierarchy lists one level down,
// and explosion groups embed records one level down. Each way walks 256 levels below the
// top-level list and fails at 257, in both builds.
enum class Nesting { AloChildren, ProxyList, EmbeddedRecord };

LevelBuilder Nested(Nesting nesting, unsigned levels) {
  LevelBuilder l;
  if (nesting == Nesting::EmbeddedRecord) {
    // The top-level list holds the first group; each group embeds the next.
    l.objectCount(1);
    // Runs once more than levels, because the first group belongs to the top-level list and is not
    // itself a level down. For 256 that makes 257 groups, and the last one says that it embeds
    // none.
    for (unsigned i = 0; i <= levels; ++i) l.objectHeader(120, 1, 0).transform().options().end().s16(i < levels ? 1 : 0);
    return l;
  }
  // Each round writes a list of one object, whose own list is written by the next round. Nothing
  // follows an inner list, so no closing bytes are needed on the way out.
  for (unsigned i = 0; i < levels; ++i) {
    l.objectCount(1);
    if (nesting == Nesting::AloChildren)
      l.objectHeader(2, 1, 0).aloHead().options().end().emptyGlobset().alox(0).aloEntries(0, 0);
    else
      l.objectHeader(83, 1, 0).transform().u8(1).s16(-1).s16(0).u8(0);
  }
  // The innermost list, empty, which is the one that lies the given number of levels below the
  // top.
  return l.objectCount(0);
}

// The two walkers take different region types, so both are template parameters.
template <class Walker, class Region>
void CheckDepth(Region region) {
  for (Nesting nesting : {Nesting::AloChildren, Nesting::ProxyList, Nesting::EmbeddedRecord}) {
    SCOPED_TRACE(static_cast<int>(nesting));
    const LevelBuilder deepest = Nested(nesting, 256);
    CBinaryInputStream stream(deepest.bytes(), StringEncoding::Narrow);
    Walker walker(StringEncoding::Narrow, region, false);
    walker.LoadSwObjectsFromBrx(stream, 0);
    EXPECT_EQ(stream.Remaining(), 0u);

    const LevelBuilder tooDeep = Nested(nesting, 257);
    CBinaryInputStream tooDeepStream(tooDeep.bytes(), StringEncoding::Narrow);
    try {
      // The walker that has just finished 256 levels is used again. If it had not come back to its
      // starting depth, this walk would fail sooner and the message would hold fewer loader
      // prefixes.
      walker.LoadSwObjectsFromBrx(tooDeepStream, 0);
      ADD_FAILURE() << "257 levels walked";
    } catch (const std::runtime_error& failure) {
      const std::string message = failure.what();
      const std::string limit = "object hierarchy exceeds 256 levels";
      // Keeps the subtraction below from wrapping round when the message is shorter than the
      // expected ending; the assertion leaves the function.
      ASSERT_GE(message.size(), limit.size());
      EXPECT_EQ(message.substr(message.size() - limit.size()), limit);
      // A prefix for every loader on the way down: 257 of them, the innermost record's own
      // failing before its loader is chosen for embedded records.
      std::size_t loaders = 0;
      // The search goes on one character behind the last match, so a prefix is counted once.
      for (std::size_t at = message.find(" entered at 0x"); at != std::string::npos;
           at = message.find(" entered at 0x", at + 1))
        ++loaders;
      EXPECT_EQ(loaders, 257u);
    }
  }
}

TEST(ObjectHierarchy, DepthLimitThroughEveryNestingInBothBuilds) {
  CheckDepth<BrxWalker>(BrxSourceRegion::Ntsc);
  CheckDepth<pal::BrxWalker>(BrxRegion::Pal);
}

}  // namespace
}  // namespace lumo
