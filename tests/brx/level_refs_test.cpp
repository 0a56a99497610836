// Level references: the key tables of each release, the European rule, the identity map, and
// the failures.

#include <gtest/gtest.h>

#include <fstream>

#include "builders/temp_dir.h"
#include "tests/brx/section_reader.h"
#include "tests/support/expect_failure.h"

namespace lumo {
namespace {

using test::LevelBuilder;
using test::SectionReader;

enum class Source { Ntsc, Pal, PalWithMap, Japanese, Korean, UnspecifiedWithoutTables };

struct Case {
  Source source;
  std::uint32_t key;
  const char* name;  // the file name, or nullptr when the key is unknown
};

// Converts one level reference, preceded by the localization tables of its release so that the
// walker's localization flag is set as a world walk sets it.
void Check(const Case& c) {
  SCOPED_TRACE(testing::Message() << "source " << static_cast<int>(c.source) << " key " << c.key);
  BrxSourceRegion region = BrxSourceRegion::Unspecified;
  LevelBuilder level;
  switch (c.source) {
    case Source::Ntsc: region = BrxSourceRegion::Ntsc; break;
    case Source::Pal:
    case Source::PalWithMap:
      region = BrxSourceRegion::Pal;
      level.palLocalizationTable({u"a"});
      break;
    case Source::Japanese:
    case Source::Korean:
      region = c.source == Source::Japanese ? BrxSourceRegion::Japanese : BrxSourceRegion::Korean;
      level.palLocalizationTable({u"a"}).palLocalizationTable({u"b"});
      break;
    case Source::UnspecifiedWithoutTables: break;
  }
  const std::size_t descriptor = level.offset();
  level.levelDescriptor(c.key);
  SectionReader reader(level, region);
  test::TempDir dir;
  if (c.source == Source::PalWithMap) {
    std::ofstream(dir / "map.txt") << "1234 \"Mapped Level.brx\"\n40 \"Other.brx\"\n";
    reader.walker.LoadLevelIdentityMap(dir / "map.txt");
  }
  reader.walker.LoadLocalizationTables(reader.stream);
  if (c.name == nullptr) {
    EXPECT_FAILURE(reader.walker.ConvertLevelDescriptor(reader.stream),
                   "unknown level search key " + std::to_string(c.key) + " at offset " + std::to_string(descriptor));
    return;
  }
  reader.walker.ConvertLevelDescriptor(reader.stream);
  const auto output = reader.Output();
  const auto field = std::vector<std::uint8_t>(output.begin(), output.begin() + 32);
  EXPECT_EQ(field, LevelBuilder().nameField(c.name).bytes());
}

TEST(ConvertLevelDescriptor, KeysByRelease) {
  const Case cases[] = {
      {Source::Ntsc, 21, "Lantern Harbour.brx"},
      {Source::Ntsc, 2, "Starlit Atrium.brx"},
      {Source::Ntsc, 3, "Quillmere Finale.brx"},
      {Source::Ntsc, 11, nullptr},
      {Source::Ntsc, 35, nullptr},
      {Source::UnspecifiedWithoutTables, 26, "Gearwell Yard.brx"},
      {Source::Pal, 27, "Lantern Harbour.brx"},
      {Source::Pal, 31, "Lantern Harbour.brx"},
      {Source::Pal, 32, "Copperfield Docks.brx"},
      {Source::Pal, 256, "Quillmere Finale.brx"},
      {Source::Pal, 26, "Gearwell Yard.brx"},  // below the rule: the North American table
      {Source::Pal, 257, nullptr},
      {Source::Korean, 27, "Lantern Harbour.brx"},  // localized: the European rule
      {Source::PalWithMap, 1234, "Mapped Level.brx"},
      {Source::PalWithMap, 40, "Other.brx"},
      {Source::PalWithMap, 27, nullptr},  // the map replaces the rule
      {Source::Japanese, 29, "Lantern Harbour.brx"},
      {Source::Japanese, 28, "Lantern Harbour.brx"},
      {Source::Japanese, 27, nullptr},
      {Source::Japanese, 119, "Quillmere Finale.brx"},
      {Source::Japanese, 96, "Hailstone Bridge.brx"},
  };
  for (const Case& c : cases) Check(c);
}

TEST(ConvertLevelDescriptor, EmptyReferenceStaysEmpty) {
  SectionReader reader(LevelBuilder().emptyDescriptor());
  reader.walker.ConvertLevelDescriptor(reader.stream);
  EXPECT_EQ(reader.Output(), LevelBuilder().zeros(32).bytes());
}

// A mapped name must leave room for the field's terminating zero: 31 bytes fit, 32 do not.
TEST(ConvertLevelDescriptor, MappedNameMustFitTheField) {
  for (std::size_t length : {31u, 32u}) {
    SCOPED_TRACE(length);
    test::TempDir dir;
    const std::string name(length, 'n');
    std::ofstream(dir / "map.txt") << "50 \"" << name << "\"\n";
    SectionReader reader(LevelBuilder().palLocalizationTable({u"a"}).levelDescriptor(50), BrxSourceRegion::Pal);
    reader.walker.LoadLevelIdentityMap(dir / "map.txt");
    reader.walker.LoadLocalizationTables(reader.stream);
    if (length == 31) {
      reader.walker.ConvertLevelDescriptor(reader.stream);
      const auto output = reader.Output();
      EXPECT_EQ(std::vector<std::uint8_t>(output.begin(), output.begin() + 32), LevelBuilder().nameField(name).bytes());
    } else {
      EXPECT_FAILURE(reader.walker.ConvertLevelDescriptor(reader.stream),
                     "level filename does not fit the fixed 32-byte field");
    }
  }
}

}  // namespace
}  // namespace lumo
