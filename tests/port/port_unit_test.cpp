// The whole-job program's pieces that need no disc: the platform's SHA-256, the manifest the
// run records through the atomic writer and its verification, and the status line.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/output_tree.h"
#include "port/manifest_recorder.h"
#include "port/progress.h"
#include "port/sha256.h"
#include "port/verify.h"
#include "tests/support/temp_dir.h"

namespace lumo::port {
namespace {

// Exercises hashing, manifest paths, recording, verification and the status line with small
// inputs. In the fixture's tests a write through tree_ reaches recorder_, whose entries become the
// manifest that VerifyFolder reads back from disk. The path and status line tests work on values
// alone and create no files. Bytes only views its text, which must stay alive while the span is
// used.
std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Binary mode keeps line endings as they are on disk, which the exact comparison of manifest text
// depends on.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteText(const OutputTree& tree, const std::filesystem::path& relative, std::string_view text) {
  tree.Write(relative, {"cannot create", "cannot write"}, Bytes(text));
}

// The published test vectors of the standard, the long one fed in uneven pieces.
TEST(Sha256, DigestsOfTheStandardsTestVectors) {
  struct Case {
    std::string input;
    std::size_t piece;
    const char* digest;
  };
  // The third input is 56 bytes, fed as eight pieces of 7. With SHA-256's padding byte and 8-byte
  // length it no longer fits one 64-byte block, so finishing it takes a second block.
  const std::vector<Case> cases = {
      {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 7,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), 65537, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    // Cut to 16 characters so that a failure does not print the million-byte input.
    SCOPED_TRACE(c.input.substr(0, 16));
    Sha256 hash;
    // An empty input skips the loop, so FinalHex is also tested with no Update before it. substr
    // clips the last piece: 1000000 bytes make 15 pieces of 65537 and one of 16945.
    for (std::size_t at = 0; at < c.input.size(); at += c.piece)
      hash.Update(Bytes(std::string_view(c.input).substr(at, c.piece)));
    EXPECT_EQ(hash.FinalHex(), c.digest);
  }
}

TEST(ManifestPath, NamesFilesBelowTheRootWithForwardSlashes) {
  const std::filesystem::path root = std::filesystem::path("out") / "tree";
  struct Case {
    std::filesystem::path file;
    std::string expected;
  };
  // Paths are built from parts so the platform's own separator goes in, while the expected names
  // use forward slashes everywhere. A path that is not below the root gives an empty name.
  const std::vector<Case> cases = {
      {root / "a.bin", "a.bin"},
      {root / "Worlds" / "Sound Banks" / "Common.bnk", "Worlds/Sound Banks/Common.bnk"},
      {root / "." / "x" / ".." / "y.bin", "y.bin"},
      {std::filesystem::path("out") / "other.bin", ""},
      {std::filesystem::path("elsewhere") / "a.bin", ""},
      {root, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ManifestPath(root, c.file), c.expected) << c.file;
}

// The order of the members matters: tree_ keeps to root_ and reports to recorder_, so both must be
// built before it.
class ManifestTest : public testing::Test {
 protected:
  test::TempDir dir_;
  std::filesystem::path root_ = dir_ / "out";
  ManifestRecorder recorder_;
  OutputTree tree_{root_, &recorder_};
};

TEST_F(ManifestTest, RecordsEveryFileOfTheTreeOnceWithItsLastBytes) {
  WriteText(tree_, std::filesystem::path("b") / "x.bin", "second file");
  WriteText(tree_, "a.bin", "first version");
  WriteText(tree_, "a.bin", "final");
  WriteText(OutputTree(dir_.path()), "outside.bin", "not in the tree");
  // Goes through the recorded tree like the other files, yet must leave the count at two, since a
  // manifest does not list itself.
  WriteText(tree_, kManifestName, "an older manifest");

  const std::vector<ManifestEntry> entries = recorder_.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, "a.bin");
  EXPECT_EQ(entries[1].path, "b/x.bin");
  Sha256 final;
  final.Update(Bytes("final"));
  EXPECT_EQ(entries[0].hash, final.FinalHex());
  EXPECT_EQ(entries[0].size, 5u);
  // Three recorded writes to two paths count as two files; rewriting a.bin replaces its entry and
  // its bytes.
  EXPECT_EQ(recorder_.FilesCommitted(), 2u);
  EXPECT_EQ(recorder_.BytesCommitted(), 5u + 11u);
}

TEST_F(ManifestTest, TheManifestIsReadBackByVerifyAndCatchesEveryChange) {
  WriteText(tree_, std::filesystem::path("Worlds") / "level.brx", "level bytes");
  WriteText(tree_, std::filesystem::path("Worlds") / "level_Rebuilt.brx", "rebuilt bytes");
  WriteText(tree_, std::filesystem::path("Music") / "MUSID_01.mus", "music");
  WriteManifest(root_, recorder_.Entries());

  // sha256sum's format: digest, two spaces, path; sorted by path.
  const std::string text = ReadAll(root_ / kManifestName);
  Sha256 music;
  music.Update(Bytes("music"));
  const std::string firstLine = music.FinalHex() + "  Music/MUSID_01.mus\n";
  EXPECT_EQ(text.substr(0, firstLine.size()), firstLine);
  EXPECT_NE(text.find("  Worlds/level.brx\n"), std::string::npos);
  EXPECT_LT(text.find("Worlds/level.brx\n"), text.find("Worlds/level_Rebuilt.brx\n"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_EQ(recorder_.Entries().size(), 3u) << "the manifest must not list itself";

  std::vector<std::pair<std::string, Problem>> problems;
  // Keeps the path and the kind of problem and drops the explanation, whose wording this test does
  // not fix.
  const auto note = [&](Problem problem, const std::string& path, const std::string&) { problems.emplace_back(path, problem); };
  EXPECT_TRUE(VerifyFolder(root_, note).Passed());
  EXPECT_TRUE(problems.empty());

  std::ofstream(root_ / "Worlds" / "level_Rebuilt.brx", std::ios::binary) << "rebuilt bytez";
  std::filesystem::remove(root_ / "Music" / "MUSID_01.mus");
  const VerifyResult result = VerifyFolder(root_, note);
  EXPECT_FALSE(result.Passed());
  // The removed file still counts as checked: the number follows the manifest's lines, not the
  // files found.
  EXPECT_EQ(result.checked, 3u);
  EXPECT_EQ(result.missing, std::vector<std::string>{"Music/MUSID_01.mus"});
  EXPECT_EQ(result.differing, std::vector<std::string>{"Worlds/level_Rebuilt.brx"});
  EXPECT_EQ(problems.size(), 2u);
}

TEST(VerifyManifest, RefusesAMissingEmptyOrMalformedManifest) {
  test::TempDir dir;
  const auto quiet = [](Problem, const std::string&, const std::string&) {};
  // Has to come before the loop, while the folder still holds no manifest.
  EXPECT_THROW(VerifyFolder(dir.path(), quiet), std::runtime_error);
  const std::string digest(64, 'a');
  // In order: an empty file, one space instead of two, a digest of 63 digits, a letter that is no
  // hex digit, and a line with no path after the spaces.
  for (const std::string& text : {std::string(), digest + " one-space\n", digest.substr(1) + "  short\n",
                                  std::string(64, 'G') + "  not-hex\n", digest + "  \n"}) {
    // Opening the stream truncates the previous text, so each round sees just its own manifest.
    std::ofstream(dir / kManifestName, std::ios::binary) << text;
    EXPECT_THROW(VerifyFolder(dir.path(), quiet), std::runtime_error) << text;
  }
}

TEST(StatusLine, ShowsPhaseItemsBytesRateElapsedAndTimeLeftWithoutControlCharacters) {
  // 50u << 20 is 50 MiB, which over 10 s gives 5.0 MiB/s. 25 items took 10 s, so the 75 left take
  // about 30 s.
  const std::string line = ProgressDisplay::StatusLine("Extracting levels", {25, 100, 50u << 20}, 10.0);
  EXPECT_EQ(line, "Extracting levels  25/100 items  50.0 MiB  5.0 MiB/s  0:10 elapsed  about 0:30 left");
  // Nothing done yet: no estimate.
  EXPECT_EQ(ProgressDisplay::StatusLine("Opening the image", {0, 0, 0}, 0.0), "Opening the image  0/0 items  0.0 MiB  0:00 elapsed");
  // 3725 s is 1 h, 2 min and 5 s, so the hours field appears. One of two items is done, so the
  // time left equals the time elapsed. A rate of zero is still shown once time has passed.
  EXPECT_EQ(ProgressDisplay::StatusLine("Converting levels", {1, 2, 0}, 3725.0),
            "Converting levels  1/2 items  0.0 MiB  0.0 MiB/s  1:02:05 elapsed  about 1:02:05 left");
}

}  // namespace
}  // namespace lumo::port
