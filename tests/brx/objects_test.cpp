// Hierarchy lists and the class-id dispatch: the walk of a list, the context that locates a
// failing object, the cut of CID_UNK11 records and the depth limit.

#include "brx/objects.h"

#include <gtest/gtest.h>

#include "common/message.h"
#include "tests/brx/section_reader.h"
#include "tests/support/expect_failure.h"

namespace lumo {
namespace {

using test::Bytes;
using test::LevelBuilder;
using test::SectionReader;

TEST(CidLoaders, RowsFollowClassIds) {
  ASSERT_EQ(kCidLoaders.size(), 147u);
  for (std::size_t i = 0; i < kCidLoaders.size(); ++i) EXPECT_EQ(kCidLoaders[i].cid, static_cast<std::int32_t>(i));
  struct Row {
    int cid;
    const char* name;
    const char* loader;
  };
  for (Row r : {Row{0, "CID_BASIC", "NONE"}, {1, "CID_LO", "LoadLoFromBrx"}, {2, "CID_ALO", "LoadAloFromBrx"},
                {3, "CID_SO", "LoadSoFromBrx"}, {80, "CID_EMITTER", "LoadEmitterFromBrx"},
                {107, "CID_UNK11", "LoadAloFromBrx"}, {108, "CID_SW", "LoadSwFromBrx"}, {109, "CID_CM", "LoadLoFromBrx"},
                {119, "CID_EXPL", "LoadXfmFromBrx"}, {145, "CID_THNDFLASH", "LoadLoFromBrx"},
                {146, "CID_ASEGA", "NONE"}}) {
    EXPECT_EQ(kCidLoaders[r.cid].name, r.name);
    EXPECT_EQ(kCidLoaders[r.cid].loader, r.loader);
  }
}

// Every class id reaches its loader: LO objects are walked, a nested world starts its walk, the
// two classes without a loader fail, and every other loader runs its body.
TEST(DispatchObject, EveryClassIdReachesItsLoader) {
  for (const CidLoader& row : kCidLoaders) {
    SCOPED_TRACE(row.name);
    LevelBuilder body;
    body.zeros(6).options().u8(1, 1).end();
    SectionReader reader(body);
    reader.stream.Skip(6);
    const auto cid = static_cast<short>(row.cid);
    const std::string prefix = std::string(row.loader) + " for CID=" + std::to_string(row.cid) +
                               " OID=5 splice=-1 entered at 0x6 failed at 0x";
    if (row.loader == "LoadLoFromBrx") {
      reader.walker.DispatchObject(reader.stream, cid, 5, -1, 0);
      EXPECT_EQ(reader.Consumed(), reader.Size());
    } else if (row.loader == "NONE") {
      EXPECT_FAILURE(reader.walker.DispatchObject(reader.stream, cid, 5, -1, 0),
                     prefix + "6: CID has no LO binary loader: " + std::string(row.name));
    } else if (row.loader == "LoadSwFromBrx") {
      // Read as a world: the flag is the option id's low byte, the sound bank 0x0100.
      EXPECT_FAILURE(reader.walker.DispatchObject(reader.stream, cid, 5, -1, 0),
                     prefix + "9: unknown sound-bank index 256 at offset 7");
    } else {
      // Every other body needs more than these five bytes: it fails behind its own loader's
      // prefix.
      try {
        reader.walker.DispatchObject(reader.stream, cid, 5, -1, 0);
        ADD_FAILURE() << "walked five bytes";
      } catch (const std::runtime_error& failure) {
        EXPECT_EQ(std::string(failure.what()).rfind(prefix, 0), 0u) << failure.what();
      }
    }
  }
}

TEST(DispatchObject, ClassIdOutsideTheTableHasNoLoaderPrefix) {
  for (short cid : {-1, 147, 32767}) {
    SectionReader reader(LevelBuilder().u8(0));
    EXPECT_FAILURE(reader.walker.DispatchObject(reader.stream, cid, 1, 2, 0), "CID is outside g_mpcidpvt");
  }
}

TEST(LoadSwObjectsFromBrx, EmptyListIsTwoBytesWithoutEdits) {
  SectionReader reader(LevelBuilder().objectCount(0).u8(0xEE));
  reader.walker.LoadSwObjectsFromBrx(reader.stream, 0);
  EXPECT_EQ(reader.Consumed(), 2u);
  EXPECT_TRUE(reader.walker.BuildState().operations.empty());
}

TEST(LoadSwObjectsFromBrx, LoObjectsKeepTheirRecordsWithConvertedOptions) {
  LevelBuilder list;
  list.objectCount(3).lo(10).end().lo(11, 4).colour(96, 0xFF808080).end().objectHeader(109, 12, 0).options().end();
  SectionReader reader(list);
  reader.walker.LoadSwObjectsFromBrx(reader.stream, 0);
  EXPECT_EQ(reader.Consumed(), reader.Size());
  LevelBuilder pc;
  pc.objectCount(3).lo(10).end().objectHeader(1, 11, 4).s16(96);
  pc.colourFloats(128 * 0.003921569f, 128 * 0.003921569f, 128 * 0.003921569f, 1.0f).s16(-1);
  pc.objectHeader(109, 12, 0).options().end();
  EXPECT_EQ(reader.Output(), pc.bytes());
}

TEST(LoadSwObjectsFromBrx, FailuresNameTheObjectAndTheOneBeforeIt) {
  struct Case {
    const char* name;
    LevelBuilder list;
    const char* message;
  };
  const Case cases[] = {
      {"first record, class id outside the table", std::move(LevelBuilder().objectCount(2).objectHeader(-1, 7, 3)),
       "object 0/2 CID=-1 OID=7 splice=3 at 0x8: CID is outside g_mpcidpvt"},
      {"second record, class id 147", std::move(LevelBuilder().objectCount(2).lo(10, -2).end().objectHeader(147, 11, 0)),
       "object 1/2 CID=147 OID=11 splice=0 at 0x10: CID is outside g_mpcidpvt"
       "; previous object CID=1 OID=10 splice=-2 covered 0x2..0xa"},
      {"class id 0", std::move(LevelBuilder().objectCount(1).objectHeader(0, -4, 9)),
       "object 0/1 CID=0 OID=-4 splice=9 at 0x8: NONE for CID=0 OID=-4 splice=9 entered at 0x8 failed at 0x8: "
       "CID has no LO binary loader: CID_BASIC"},
      {"bad option in the third LO", std::move(LevelBuilder().objectCount(3).lo(1).end().lo(2).end().lo(3).u8(1, 0).id(1181).unterminated()),
       "object 2/3 CID=1 OID=3 splice=0 at 0x1d: LoadLoFromBrx for CID=1 OID=3 splice=0 entered at 0x18 failed at 0x1d: "
       "Unknown EOPID 1181 at offset 0x1b; previous EOPID=1 covered 0x18..0x1b"
       "; previous object CID=1 OID=2 splice=0 covered 0xa..0x12"},
      {"fewer records than counted", std::move(LevelBuilder().objectCount(2).lo(1).end()), "Unexpected EOF at 0xa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SectionReader reader(c.list);
    EXPECT_FAILURE(reader.walker.LoadSwObjectsFromBrx(reader.stream, 0), c.message);
  }
}

TEST(LoadSwObjectsFromBrx, DepthLimitAppliesToListsAndNestedWorlds) {
  SectionReader deepest(LevelBuilder().objectCount(0));
  deepest.walker.LoadSwObjectsFromBrx(deepest.stream, 256);
  EXPECT_EQ(deepest.Consumed(), 2u);

  SectionReader tooDeep(LevelBuilder().objectCount(0));
  EXPECT_FAILURE(tooDeep.walker.LoadSwObjectsFromBrx(tooDeep.stream, 257), "object hierarchy exceeds 256 levels");
  EXPECT_EQ(tooDeep.Consumed(), 0u);

  // A world nested in a list at depth 256 would hold its own objects at 257: it fails before
  // reading anything. One level up it is walked completely.
  LevelBuilder nested;
  nested.objectCount(1).nestedWorld(3).emptyWorld();
  SectionReader atLimit(nested);
  EXPECT_FAILURE(atLimit.walker.LoadSwObjectsFromBrx(atLimit.stream, 256),
                 "object 0/1 CID=108 OID=3 splice=0 at 0x8: LoadSwFromBrx for CID=108 OID=3 splice=0 entered at 0x8 "
                 "failed at 0x8: object hierarchy exceeds 256 levels");
  SectionReader belowLimit(nested);
  belowLimit.walker.LoadSwObjectsFromBrx(belowLimit.stream, 255);
  EXPECT_EQ(belowLimit.Consumed(), belowLimit.Size());
  EXPECT_EQ(belowLimit.Output(), LevelBuilder().objectCount(1).nestedWorld(3).pcEmptyWorld().bytes());
}

// A nested world runs the whole world walk again on the same walker and stream, with its own
// deletions and its own localization tables.
TEST(LoadSwObjectsFromBrx, NestedWorldIsWalkedLikeTheLevelsOwn) {
  LevelBuilder level;
  level.objectCount(2).lo(1).colour(95, 0x000000FF).end().nestedWorld(2, 5);
  level.debugNameFlag(true).soundBank(0).debugNames({"inner"}).palLocalizationTable({u"inner text"}).splice({});
  level.options().end().emptyDescriptor().utf16StringSw(u"Inner").emptyDescriptor().fixedLocalizationAssets();
  level.emptyShaderSection().noObjectsNoTextures();

  SectionReader reader(level, BrxSourceRegion::Unspecified);
  reader.walker.LoadSwObjectsFromBrx(reader.stream, 0);
  EXPECT_EQ(reader.Consumed(), reader.Size());
  EXPECT_TRUE(reader.walker.LocalizationFlag());  // decided from the nested world's own look-ahead

  LevelBuilder pc;
  pc.objectCount(2).objectHeader(1, 1, 0).s16(95).colourFloats(1, 0, 0, 0).s16(-1).nestedWorld(2, 5);
  pc.nameField("Common.bnk").splice({}).options().end().nameField("").pcString("Inner").nameField("");
  pc.pcEmptyShaderSection().noObjectsNoTextures().localizationTrailer({"inner text"});
  EXPECT_EQ(reader.Output(), pc.bytes());
}

// A failure in a nested world's own object list is two lists deep: each list and each loader on
// the way adds its prefix, outermost first, and each list names the object before the failing
// one after the message.
TEST(LoadSwObjectsFromBrx, FailureTwoListsDeepChainsEveryPrefix) {
  LevelBuilder level;
  level.objectCount(2).lo(1).end().nestedWorld(7, -3).emptyWorldHead().emptyShaderSection();
  ASSERT_EQ(level.offset(), 0x71u);
  level.objectCount(2).lo(4).u8(1, 9).end().lo(5).u8(1, 0).id(1181).unterminated();
  SectionReader reader(level);
  EXPECT_FAILURE(reader.walker.LoadSwObjectsFromBrx(reader.stream, 0),
                 "object 1/2 CID=108 OID=7 splice=-3 at 0x89: "
                 "LoadSwFromBrx for CID=108 OID=7 splice=-3 entered at 0x10 failed at 0x89: "
                 "object 1/2 CID=1 OID=5 splice=0 at 0x89: "
                 "LoadLoFromBrx for CID=1 OID=5 splice=0 entered at 0x84 failed at 0x89: "
                 "Unknown EOPID 1181 at offset 0x87; previous EOPID=1 covered 0x84..0x87"
                 "; previous object CID=1 OID=4 splice=0 covered 0x73..0x7e"
                 "; previous object CID=1 OID=1 splice=0 covered 0x2..0xa");
}

TEST(CutObjectRecord, DropsTheRecordWithTheEditsInsideIt) {
  LevelBuilder source;
  for (std::uint8_t i = 0; i < 40; ++i) source.u8(i);
  SectionReader reader(source);
  BrxWalker& walker = reader.walker;
  walker.RecordReplacement(2, 4, {0xA0});      // before the record
  walker.RecordReplacement(10, 10, {0xA1});    // insertion at its start: stays
  walker.RecordReplacement(12, 14, {0xB0});    // inside: dropped
  walker.RecordAlignment(16, 18, 16);          // inside: dropped
  walker.RecordReplacement(10, 20, {});        // the whole record: dropped
  walker.RecordReplacement(20, 20, {0xA2});    // insertion at its end: stays
  walker.RecordReplacement(30, 31, {0xA3});    // after the record
  walker.CutObjectRecord(10, 20);

  Bytes expected = {0, 1, 0xA0, 4, 5, 6, 7, 8, 9, 0xA1, 0xA2};
  for (std::uint8_t i = 20; i < 40; ++i) expected.push_back(i == 30 ? 0xA3 : i);
  EXPECT_EQ(reader.Output(), expected);
  ASSERT_EQ(walker.BuildState().operations.size(), 5u);  // the remaining order is kept
  EXPECT_EQ(walker.BuildState().operations[1].start, 10u);
  EXPECT_EQ(walker.BuildState().operations[2].start, 20u);
  EXPECT_EQ(walker.BuildState().operations[3].start, 30u);
}

TEST(CutObjectRecord, EditReachingOutsideTheRecordFails) {
  const std::pair<std::uint64_t, std::uint64_t> edits[] = {{8, 12}, {18, 22}, {5, 25}};
  for (auto [start, end] : edits) {
    SCOPED_TRACE(start);
    SectionReader reader(LevelBuilder().zeros(40));
    reader.walker.RecordReplacement(start, end, {});
    EXPECT_FAILURE(reader.walker.CutObjectRecord(10, 20),
                   "CID_UNK11 contains a partially overlapping rebuild operation");
  }
}

}  // namespace
}  // namespace lumo
