// The converter's run over one file: header replacement, the end-of-walk check, the output
// name, and the all-or-nothing write.

#include <gtest/gtest.h>

#include <fstream>
#include <algorithm>
#include <iterator>
#include <set>
#include <string_view>

#include "brx/walker.h"
#include "builders/level_builder.h"
#include "builders/temp_dir.h"
#include "common/atomic_file.h"
#include "common/console.h"
#include "common/text.h"
#include "tests/support/expect_failure.h"

namespace lumo {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const Bytes kPcHeader = {0x50, 0x43, 0x42, 0x52, 0x11, 0x00, 0x00, 0x00};

// The smallest complete level: a North American world with empty sections, no shaders, no
// objects and no textures.
test::LevelBuilder MinimalLevel() {
  test::LevelBuilder level;
  level.header(0xDEADBEEF, 0xFFFFFFFF).emptyWorld();
  return level;
}

// The converter's run over one file, as its entry makes it: the walker turns the level's bytes
// into the PC level's pieces, and the program writes them beside the input.
void ConvertBeside(BrxWalker& walker, const std::filesystem::path& level) {
  const RebuiltLevel output = walker.RebuildFile(level);
  const std::filesystem::path outputPath = RebuiltPath(level);
  WriteFileAtomically(outputPath, {"could not create rebuilt BRX output", "failed while writing rebuilt BRX output"},
                      output.Pieces());
  WriteOut("Rebuilt file: " + PathToUtf8(outputPath) + "\n");
}

// The output of a complete walk, from a fresh walker.
Bytes Rebuilt(const std::filesystem::path& level) {
  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, false);
  return walker.RebuildFile(level).Bytes();
}

TEST(WalkFile, WritesPcHeaderBesideTheInputAndReplacesOlderOutput) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "sub");
  MinimalLevel().writeTo(dir / "sub" / "level.brx");
  std::ofstream(dir / "sub" / "level_Rebuilt.brx", std::ios::binary)
      << "an older output file, longer than the new one would be if the new one were short";

  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Unspecified, true, WriteOut);
  testing::internal::CaptureStdout();
  ConvertBeside(walker, dir / "sub" / "level.brx");
  const std::string out = testing::internal::GetCapturedStdout();

  const Bytes written = ReadAll(dir / "sub" / "level_Rebuilt.brx");
  EXPECT_EQ(written, Rebuilt(dir / "sub" / "level.brx"));
  EXPECT_EQ(written, test::LevelBuilder().pcHeader().pcEmptyWorld().bytes());
  EXPECT_EQ(Bytes(written.begin(), written.begin() + std::min<std::size_t>(8, written.size())), kPcHeader);
  EXPECT_FALSE(std::filesystem::exists(dir / "sub" / "level_Rebuilt.brx.tmp"));
  const std::filesystem::path outputPath = dir / "sub" / "level_Rebuilt.brx";
  EXPECT_TRUE(out.starts_with("CTransition::Execute header           0x0..0x8 (8 bytes)\n")) << out;
  EXPECT_TRUE(out.ends_with("\nRebuilt file: " + outputPath.string() + "\n")) << out;
}

#ifndef _WIN32
// A level larger than the largest output is refused before it is read into memory. The file
// is sparse: its size is set, not written.
TEST(WalkFile, LevelLargerThanTheLargestOutputIsRefusedUnread) {
  test::TempDir dir;
  MinimalLevel().writeTo(dir / "huge.brx");
  std::filesystem::resize_file(dir / "huge.brx", std::uintmax_t{0xFFFFFFFF} + 1);
  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, false);
  EXPECT_FAILURE(ConvertBeside(walker, dir / "huge.brx"), "rebuilt BRX output exceeds 4 GiB");
  EXPECT_FALSE(std::filesystem::exists(dir / "huge_Rebuilt.brx"));
}
#endif

TEST(WalkFile, NamesOutsideAsciiSurvive) {
  test::TempDir dir;
  const auto folder = dir.path() / PathFromUtf8("Fen \xC3\x9C" "berfahrt");
  std::filesystem::create_directories(folder);
  MinimalLevel().writeTo(folder / PathFromUtf8("Caf\xC3\xA9 \xED\x95\x9C.brx"));

  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, true, WriteOut);
  testing::internal::CaptureStdout();
  ConvertBeside(walker, folder / PathFromUtf8("Caf\xC3\xA9 \xED\x95\x9C.brx"));
  const std::string out = testing::internal::GetCapturedStdout();

  const auto output = folder / PathFromUtf8("Caf\xC3\xA9 \xED\x95\x9C_Rebuilt.brx");
  EXPECT_EQ(ReadAll(output), Rebuilt(folder / PathFromUtf8("Caf\xC3\xA9 \xED\x95\x9C.brx")));
  EXPECT_NE(out.find("Rebuilt file: " + PathToUtf8(output) + "\n"), std::string::npos) << out;
}

// The texture section runs to the end of the file, so a walk that returns has always reached
// it: bytes after the last texture are texture data that no record refers to, and they give way
// to the PC texture data block. The end check that guards the output is met directly.
TEST(WalkFile, WalkEndingEarlyNamesOffsetAndSize) {
  test::TempDir dir;
  MinimalLevel().writeTo(dir / "complete.brx");
  const std::size_t size = MinimalLevel().offset();
  MinimalLevel().zeros(2000 - size).writeTo(dir / "level.brx");
  EXPECT_EQ(Rebuilt(dir / "level.brx"), Rebuilt(dir / "complete.brx"));

  const Bytes bytes(2000, 0);
  CBinaryInputStream stream(bytes, StringEncoding::Narrow);
  stream.Seek(size);
  EXPECT_FAILURE(RequireWalkAtEnd(stream), "BRX walk ended before EOF at offset " + std::to_string(size) + " of 2000");
  stream.Seek(2000);
  RequireWalkAtEnd(stream);
}

TEST(WalkFile, FailedWalkWritesNothing) {
  test::TempDir dir;
  test::LevelBuilder level;
  level.header().debugNameFlag(false).soundBank(9).zeros(100).writeTo(dir / "level.brx");
  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, false);
  EXPECT_FAILURE(ConvertBeside(walker, dir / "level.brx"), "unknown sound-bank index 9 at offset 9");
  EXPECT_FALSE(std::filesystem::exists(dir / "level_Rebuilt.brx"));
  EXPECT_FALSE(std::filesystem::exists(dir / "level_Rebuilt.brx.tmp"));
}

TEST(WalkFile, HeaderShorterThanEightBytes) {
  test::TempDir dir;
  test::LevelBuilder().u32(1).u16(2).writeTo(dir / "short.brx");
  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, false);
  EXPECT_FAILURE(walker.RebuildFile(dir / "short.brx"), "Unexpected EOF at 0x4");
}

TEST(WalkFile, BytesInBytesOutAsFromTheFile) {
  test::TempDir dir;
  MinimalLevel().writeTo(dir / "a.brx");
  const Bytes source = ReadAll(dir / "a.brx");
  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, false);
  EXPECT_EQ(walker.WalkFile(source).Bytes(), Rebuilt(dir / "a.brx"));
  EXPECT_EQ(RebuiltPath(std::filesystem::path("w") / "lvl.brx"), std::filesystem::path("w") / "lvl_Rebuilt.brx");
  EXPECT_EQ(RebuiltPath("lvl.brx"), std::filesystem::path("lvl_Rebuilt.brx"));
}

TEST(WalkFile, WalkerStartsEachFileAfresh) {
  test::TempDir dir;
  MinimalLevel().writeTo(dir / "a.brx");
  const Bytes expected = Rebuilt(dir / "a.brx");
  BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, false);
  walker.RecordReplacement(2, 5, {1, 2, 3});  // left over from an earlier file
  EXPECT_EQ(walker.RebuildFile(dir / "a.brx").Bytes(), expected);
  const std::size_t operations = walker.BuildState().operations.size();
  EXPECT_EQ(walker.RebuildFile(dir / "a.brx").Bytes(), expected);
  EXPECT_EQ(walker.BuildState().operations.size(), operations);
}

// The final write is made to fail by a folder standing where the file must go (tests run as
// root, so read-only folders would not stop them), or by an output name longer than a file name
// may be. An older good output must survive, and no temporary file is left.
TEST(WalkFile, FailedWriteLeavesNoFileAndKeepsOlderOutput) {
  struct Case {
    const char* name;
    std::string stem;
    bool folderAtOutput;
    const char* message;
  };
  const Case cases[] = {
      // The level's name fits; its output's name, 12 bytes longer, does not.
      {"output name too long", std::string(244, 'v'), false, "could not create rebuilt BRX output"},
      {"final name is a folder", "level", true, "failed while writing rebuilt BRX output"},
      // A folder at the name earlier versions wrote to first is no longer in the way.
      {"folder at the old temporary name", "level", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    MinimalLevel().writeTo(dir / (c.stem + ".brx"));
    const auto output = dir / (c.stem + "_Rebuilt.brx");
    if (c.folderAtOutput) std::filesystem::create_directories(output / "inner");
    std::filesystem::create_directories(dir / "level_Rebuilt.brx.tmp" / "inner");
    std::set<std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) before.insert(entry.path().filename().string());

    BrxWalker walker(StringEncoding::Narrow, BrxSourceRegion::Ntsc, false);
    if (c.message != nullptr) {
      EXPECT_FAILURE(ConvertBeside(walker, dir / (c.stem + ".brx")), c.message);
    } else {
      ConvertBeside(walker, dir / (c.stem + ".brx"));
      EXPECT_EQ(ReadAll(output), Rebuilt(dir / "level.brx"));
      before.insert("level_Rebuilt.brx");
    }
    std::set<std::string> after;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) after.insert(entry.path().filename().string());
    EXPECT_EQ(after, before);  // nothing appeared but the output
    EXPECT_TRUE(std::filesystem::is_directory(dir / "level_Rebuilt.brx.tmp" / "inner"));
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
  BrxWalker traced(StringEncoding::Narrow, BrxSourceRegion::Ntsc, true, WriteOut);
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
