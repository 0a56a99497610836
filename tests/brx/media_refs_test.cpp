// Sound bank, dialogue, music and cutscene references become 32-byte file names.

#include <gtest/gtest.h>

#include <functional>

#include "tests/brx/section_reader.h"
#include "tests/support/expect_failure.h"

namespace lumo {
namespace {

using test::Bytes;
using test::DescriptorMasks;
using test::LevelBuilder;
using test::SectionReader;

TEST(ConvertSoundBank, IndexBecomesTheBankFileName) {
  // Index -1 means no bank and gives a field of zeros; 0 to 6 are the known banks.
  const std::pair<std::int16_t, const char*> cases[] = {
      {-1, ""}, {0, "Common.bnk"}, {1, "Intro.bnk"}, {2, "Underwater.bnk"}, {3, "Brindle.bnk"},
      {4, "Voodoo.bnk"}, {5, "Snow.bnk"}, {6, "Ferrule.bnk"}};
  for (auto [index, name] : cases) {
    SCOPED_TRACE(index);
    SectionReader reader(LevelBuilder().soundBank(index));
    reader.walker.ConvertSoundBank(reader.stream);
    EXPECT_EQ(reader.Consumed(), 2u);
    EXPECT_EQ(reader.Output(), LevelBuilder().nameField(name).bytes());
  }
  // This checks the helper itself: the expected value of the -1 case is built with nameField, so
  // it proves 32 zero bytes only if the helper writes them.
  EXPECT_EQ(LevelBuilder().nameField("").bytes(), Bytes(32, 0));
}

TEST(ConvertSoundBank, UnknownIndexFailsWithDecimalOffset) {
  // These are the nearest values outside the accepted range of -1 to 6.
  for (std::int16_t index : {7, -2}) {
    // The padding moves the index to offset 20, which hexadecimal would print as 14. It also shows
    // that the message names where the index starts, not the position 22 after reading it.
    SectionReader reader(LevelBuilder().zeros(20).soundBank(index));
    reader.stream.Skip(20);
    EXPECT_FAILURE(reader.walker.ConvertSoundBank(reader.stream),
                   "unknown sound-bank index " + std::to_string(index) + " at offset 20");
  }
}

TEST(StreamDescriptors, AudioAndMusicBecomeFileNames) {
  using Reader = std::function<void(BrxWalker&, CBinaryInputStream&)>;
  const Reader audio = [](BrxWalker& w, CBinaryInputStream& s) { w.ConvertAudioDescriptor(s); };
  const Reader music = [](BrxWalker& w, CBinaryInputStream& s) { w.ConvertMusicDescriptor(s); };
  struct Case {
    const char* name;
    // A reference to one of the two readers above, which must stay alive while the cases run.
    const Reader& read;
    LevelBuilder descriptor;
    const char* fileName;
  };
  // In the plainly given words the order is sector, size, identity. The audio name holds the
  // identity in at least four hex digits and the sector in at least six, so 0xAB and 0x1234 give
  // VAG_00AB_001234, while the five digits of 0x1F2E3 are kept whole. Audio counts as absent when
  // its sector or its size is 0. For music the size decides alone: sector 0 with size 1 still gets
  // a name.
  const Case cases[] = {
      {"audio, all zero", audio, std::move(LevelBuilder().emptyDescriptor()), ""},
      {"audio, words given plainly", audio,
       std::move(LevelBuilder().u32(0x1234).u32(5).u32(0xAB).zeros(20)), "VAG_00AB_001234.wav"},
      {"audio, masked words", audio, std::move(LevelBuilder().audioDescriptor(0xC8F03, 4096, 0x1F2E3)),
       "VAG_1F2E3_0C8F03.wav"},
      {"audio, sector 0", audio, std::move(LevelBuilder().audioDescriptor(0, 4096, 7)), ""},
      {"audio, size 0", audio, std::move(LevelBuilder().audioDescriptor(12, 0, 7)), ""},
      {"music", music, std::move(LevelBuilder().musicDescriptor(100, 4096, 0x1F)), "MUSID_1F.mus"},
      {"music, three digits", music, std::move(LevelBuilder().musicDescriptor(100, 4096, 0x123)), "MUSID_123.mus"},
      {"music, one digit padded", music, std::move(LevelBuilder().musicDescriptor(100, 1, 0xA)), "MUSID_0A.mus"},
      {"music decided by size alone", music, std::move(LevelBuilder().musicDescriptor(0, 1, 2)), "MUSID_02.mus"},
      {"music, size 0", music, std::move(LevelBuilder().musicDescriptor(100, 0, 2)), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SectionReader reader(c.descriptor);
    c.read(reader.walker, reader.stream);
    // The descriptor and the name field are both 32 bytes long, and an absent stream is consumed
    // in full as well.
    EXPECT_EQ(reader.Consumed(), 32u);
    EXPECT_EQ(reader.Output(), LevelBuilder().nameField(c.fileName).bytes());
  }
}

// A cutscene descriptor, read after the release's localization tables (if any).
struct CutsceneCase {
  const char* name;
  BrxSourceRegion region;
  bool palTable;  // the file carries a PAL table (pal, or detected without a region word)
  std::uint32_t identity, sector;
  // The test of unknown identities keeps its expected error message here instead of a file name.
  const char* fileName;
};

// The tables in front fix the offsets in the error messages: "subtitle" takes 2 + 2 + 16 = 20
// bytes (0x14), and two tables of one letter take 6 + 6 = 12 (0xc).
LevelBuilder CutsceneLevel(const CutsceneCase& c) {
  LevelBuilder level;
  if (c.palTable) level.palLocalizationTable({u"subtitle"});
  if (c.region == BrxSourceRegion::Japanese || c.region == BrxSourceRegion::Korean)
    level.palLocalizationTable({u"a"}).palLocalizationTable({u"b"});
  // Identity and sector both zero stand for an absent cutscene. The other descriptors get size 1,
  // so that they do not look empty.
  if (c.identity == 0 && c.sector == 0)
    level.emptyDescriptor();
  else
    level.streamDescriptor(c.sector, 1, c.identity);
  return level;
}

TEST(ConvertCutsceneDescriptor, IdentityPicksTheCutsceneNumberByRelease) {
  // The same identity means different cutscenes by release: 8 is number 17 in the Japanese table
  // and 16 in the PAL one. North American 836 is used twice, and sector 0xC8F03 tells number 17
  // from 16. The PAL case at that sector shows that the exception stays within the North American
  // table.
  const CutsceneCase cases[] = {
      {"north american 836 at the second sector", BrxSourceRegion::Ntsc, false, 836, 0xC8F03, "Cutscene_17.m2v"},
      {"north american 836 elsewhere", BrxSourceRegion::Ntsc, false, 836, 0xC8F04, "Cutscene_16.m2v"},
      {"north american first", BrxSourceRegion::Ntsc, false, 832, 5, "Cutscene_00.m2v"},
      {"unknown release without tables reads as north american", BrxSourceRegion::Unspecified, false, 822, 5,
       "Cutscene_12.m2v"},
      {"japanese 8", BrxSourceRegion::Japanese, false, 8, 5, "Cutscene_17.m2v"},
      {"japanese 16", BrxSourceRegion::Japanese, false, 16, 5, "Cutscene_00.m2v"},
      {"pal 8", BrxSourceRegion::Pal, true, 8, 5, "Cutscene_16.m2v"},
      {"pal at the north american second sector", BrxSourceRegion::Pal, true, 17, 0xC8F03, "Cutscene_00.m2v"},
      {"korean uses the localized table", BrxSourceRegion::Korean, false, 2, 5, "Cutscene_11.m2v"},
      {"detected pal", BrxSourceRegion::Unspecified, true, 9, 5, "Cutscene_15.m2v"},
      {"absent", BrxSourceRegion::Pal, true, 0, 0, ""},
  };
  for (const CutsceneCase& c : cases) {
    SCOPED_TRACE(c.name);
    SectionReader reader(CutsceneLevel(c), c.region);
    // This must run before the descriptor is read: for an unspecified region, finding a table here
    // is what selects the PAL numbers over the North American ones.
    reader.walker.LoadLocalizationTables(reader.stream);
    const std::size_t start = reader.Consumed();
    reader.walker.ConvertCutsceneDescriptor(reader.stream);
    EXPECT_EQ(reader.Consumed(), start + 32);
    Bytes output = reader.Output();
    output.resize(32);  // the tables are removed; a trailer may follow
    EXPECT_EQ(output, LevelBuilder().nameField(c.fileName).bytes());
  }
}

TEST(ConvertCutsceneDescriptor, UnknownIdentityNamesTheTableUsed) {
  // Korean levels report the PAL table because they share it. Identity 8 is known to the other two
  // tables but not to the North American one, and sector 0xC8F03 does not rescue it, since that
  // sector matters for 836. Offsets are hexadecimal here, unlike in the sound-bank message.
  const CutsceneCase cases[] = {
      {"pal", BrxSourceRegion::Pal, true, 26, 0x10, "unknown PAL cutscene descriptor identity=0x1a sector=0x10 at offset 0x14"},
      {"korean", BrxSourceRegion::Korean, false, 26, 0x10,
       "unknown PAL cutscene descriptor identity=0x1a sector=0x10 at offset 0xc"},
      {"japanese", BrxSourceRegion::Japanese, false, 10, 0xABC,
       "unknown Japanese cutscene descriptor identity=0xa sector=0xabc at offset 0xc"},
      {"north american", BrxSourceRegion::Ntsc, false, 8, 0xC8F03,
       "unknown NTSC cutscene descriptor identity=0x8 sector=0xc8f03 at offset 0x0"},
  };
  for (const CutsceneCase& c : cases) {
    SCOPED_TRACE(c.name);
    SectionReader reader(CutsceneLevel(c), c.region);
    reader.walker.LoadLocalizationTables(reader.stream);
    EXPECT_FAILURE(reader.walker.ConvertCutsceneDescriptor(reader.stream), c.fileName);
  }
}

}  // namespace
}  // namespace lumo
