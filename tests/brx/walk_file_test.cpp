// The converter's run over one file: header replacement, the end-of-walk check, the output
// name, and the all-or-nothing write.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "brx/atomic_file.h"
#include "brx/text.h"
#include "brx/walker.h"
#include "tests/support/expect_failure.h"
#include "tests/support/level_builder.h"
#include "tests/support/temp_dir.h"

namespace lumo {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const Bytes kPcHeader = {0x50, 0x43, 0x42, 0x52, 0x11, 0x00, 0x00, 0x00};

// A level that the current walk reads completely: the header alone.
test::LevelBuilder HeaderOnlyLevel() { return std::move(test::LevelBuilder().header(0xDEADBEEF, 0xFFFFFFFF)); }

TEST(WalkFile, WritesPcHeaderBesideTheInputAndReplacesOlderOutput) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "sub");
  HeaderOnlyLevel().writeTo(dir / "sub" / "level.brx");
  std::ofstream(dir / "sub" / "level_Rebuilt.brx", std::ios::binary) << "an older, longer output file";

  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Unspecified, true);
  testing::internal::CaptureStdout();
  walker.WalkFile(dir / "sub" / "level.brx");
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(ReadAll(dir / "sub" / "level_Rebuilt.brx"), kPcHeader);
  EXPECT_FALSE(std::filesystem::exists(dir / "sub" / "level_Rebuilt.brx.tmp"));
  const std::filesystem::path outputPath = dir / "sub" / "level_Rebuilt.brx";
  EXPECT_EQ(out, "CTransition::Execute header           0x0..0x8 (8 bytes)\n"
                 "Rebuilt file: " + outputPath.string() + "\n");
}

TEST(WalkFile, NamesOutsideAsciiSurvive) {
  test::TempDir dir;
  const auto folder = dir.path() / PathFromUtf8("Fen \xC3\x9C" "berfahrt");
  std::filesystem::create_directories(folder);
  HeaderOnlyLevel().writeTo(folder / PathFromUtf8("Caf\xC3\xA9 \xED\x95\x9C.brx"));

  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, true);
  testing::internal::CaptureStdout();
  walker.WalkFile(folder / PathFromUtf8("Caf\xC3\xA9 \xED\x95\x9C.brx"));
  const std::string out = testing::internal::GetCapturedStdout();

  const auto output = folder / PathFromUtf8("Caf\xC3\xA9 \xED\x95\x9C_Rebuilt.brx");
  EXPECT_EQ(ReadAll(output), kPcHeader);
  EXPECT_NE(out.find("Rebuilt file: " + PathToUtf8(output) + "\n"), std::string::npos) << out;
}

TEST(WalkFile, WalkEndingEarlyNamesOffsetAndSizeAndWritesNothing) {
  test::TempDir dir;
  HeaderOnlyLevel().zeros(1992).writeTo(dir / "level.brx");
  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, false);
  EXPECT_FAILURE(walker.WalkFile(dir / "level.brx"), "BRX walk ended before EOF at offset 8 of 2000");
  EXPECT_FALSE(std::filesystem::exists(dir / "level_Rebuilt.brx"));
  EXPECT_FALSE(std::filesystem::exists(dir / "level_Rebuilt.brx.tmp"));
}

TEST(WalkFile, HeaderShorterThanEightBytes) {
  test::TempDir dir;
  test::LevelBuilder().u32(1).u16(2).writeTo(dir / "short.brx");
  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, false);
  EXPECT_FAILURE(walker.RebuildFile(dir / "short.brx"), "Unexpected EOF at 0x4");
}

TEST(WalkFile, WalkerStartsEachFileAfresh) {
  test::TempDir dir;
  HeaderOnlyLevel().writeTo(dir / "a.brx");
  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, false);
  walker.RecordReplacement(2, 5, {1, 2, 3});  // left over from an earlier file
  EXPECT_EQ(walker.RebuildFile(dir / "a.brx"), kPcHeader);
  EXPECT_EQ(walker.RebuildFile(dir / "a.brx"), kPcHeader);
  EXPECT_EQ(walker.BuildState().operations.size(), 1u);
}

// The final write is made to fail by a folder standing where a file must go (tests run as
// root, so read-only folders would not stop them). An older good output must survive.
TEST(WalkFile, FailedWriteLeavesNoFileAndKeepsOlderOutput) {
  struct Case {
    const char* name;
    const char* folderAt;  // relative to the test folder
    bool olderOutput;
    const char* message;
  };
  const Case cases[] = {
      {"temporary file cannot be created", "level_Rebuilt.brx.tmp", true, "could not create rebuilt BRX output"},
      {"final name is a folder", "level_Rebuilt.brx", false, "failed while writing rebuilt BRX output"},
  };
  const Bytes older = {'o', 'l', 'd'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    HeaderOnlyLevel().writeTo(dir / "level.brx");
    std::filesystem::create_directories(dir / c.folderAt / "inner");
    if (c.olderOutput) std::ofstream(dir / "level_Rebuilt.brx", std::ios::binary).write("old", 3);

    BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, false);
    EXPECT_FAILURE(walker.WalkFile(dir / "level.brx"), c.message);

    EXPECT_TRUE(std::filesystem::is_directory(dir / c.folderAt));
    if (c.olderOutput) {
      EXPECT_EQ(ReadAll(dir / "level_Rebuilt.brx"), older);
    }
    if (std::string(c.folderAt) != "level_Rebuilt.brx.tmp") {
      EXPECT_FALSE(std::filesystem::exists(dir / "level_Rebuilt.brx.tmp"));
    }
  }
}

TEST(AtomicFile, FailedStreamWriteRemovesTemporaryAndKeepsOlderFile) {
  test::TempDir dir;
  const auto path = dir / "out.bin";
  std::ofstream(path, std::ios::binary).write("old", 3);
  const AtomicWriteMessages messages{"cannot create", "write failed"};

  EXPECT_FAILURE(WriteFileAtomically(path, messages,
                                     [](std::ostream& out) {
                                       out << "partial";
                                       out.setstate(std::ios::badbit);  // as a full disk would
                                     }),
                 "write failed");
  EXPECT_EQ(ReadAll(path), (Bytes{'o', 'l', 'd'}));
  EXPECT_FALSE(std::filesystem::exists(dir / "out.bin.tmp"));

  EXPECT_THROW(WriteFileAtomically(path, messages, [](std::ostream&) { throw std::logic_error("stop"); }),
               std::logic_error);
  EXPECT_EQ(ReadAll(path), (Bytes{'o', 'l', 'd'}));
  EXPECT_FALSE(std::filesystem::exists(dir / "out.bin.tmp"));

  WriteFileAtomically(path, messages, Bytes{'n', 'e', 'w', '!'});
  EXPECT_EQ(ReadAll(path), (Bytes{'n', 'e', 'w', '!'}));
}

TEST(Trace, PadsLabelAndPrintsRange) {
  BrxWalker traced(StringEncoding::Narrow, BrxSourceRegion::Ntsc, true);
  BrxWalker quiet(StringEncoding::Narrow, BrxSourceRegion::Ntsc, false);
  testing::internal::CaptureStdout();
  traced.Trace("LoadSwFromBrx", 0x8, 0x1f48);
  traced.Trace("LoadTexturesFromBrx (SHDK-selected RGBA8/BC1/BC3)", 0, 0);
  quiet.Trace("LoadSwFromBrx", 0, 16);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "LoadSwFromBrx                         0x8..0x1f48 (8000 bytes)\n"
            "LoadTexturesFromBrx (SHDK-selected RGBA8/BC1/BC3)  0x0..0x0 (0 bytes)\n");
}

}  // namespace
}  // namespace lumo
