// The recorder: every file a run writes through its tree, once, with the digest of its last
// bytes; the manifest written from it reads back through verify.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <mutex>
#include <thread>
#include <vector>

#include "builders/temp_dir.h"
#include "common/output_tree.h"
#include "port/manifest.h"
#include "port/manifest_recorder.h"
#include "port/sha256.h"
#include "port/verify.h"
#include "tests/support/files.h"

namespace lumo::port {
namespace {

// Follows files from a write to a checked manifest, in a temporary folder. WriteText sends bytes
// through an OutputTree that reports to a ManifestRecorder; the recorder's entries go to
// WriteManifest, and VerifyFolder then compares the folder with that manifest. Bytes views the
// text in place, so the text must outlive the span.
std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

using test::ReadAll;

void WriteText(const OutputTree& tree, const std::filesystem::path& relative, std::string_view text) {
  tree.Write(relative, {"cannot create", "cannot write"}, Bytes(text));
}

// Members are built in declaration order: root_ needs dir_, and tree_ takes the addresses and
// paths of those above it. Destruction runs backwards, so the temporary folder goes last.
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
  // This tree has no recorder attached, so its file must not show up among the entries.
  WriteText(OutputTree(dir_.path()), "outside.bin", "not in the tree");
  WriteText(tree_, kManifestName, "an older manifest");

  const std::vector<ManifestEntry> entries = recorder_.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, "a.bin");
  EXPECT_EQ(entries[1].path, "b/x.bin");
  Sha256 final;
  final.Update(Bytes("final"));
  EXPECT_EQ(entries[0].hash, final.FinalHex());
  EXPECT_EQ(entries[0].size, 5u);
  EXPECT_EQ(recorder_.FilesCommitted(), 2u);
  // "final" has 5 bytes and "second file" 11, so 16 in total: the 13 bytes of the overwritten
  // "first version" no longer count.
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
  // The names part after "level", where '.' (0x2E) sorts before '_' (0x5F).
  EXPECT_LT(text.find("Worlds/level.brx\n"), text.find("Worlds/level_Rebuilt.brx\n"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_EQ(recorder_.Entries().size(), 3u) << "the manifest must not list itself";

  std::vector<std::pair<std::string, Problem>> problems;
  const auto note = [&](Problem problem, const std::string& path, const std::string&) { problems.emplace_back(path, problem); };
  EXPECT_TRUE(VerifyFolder(root_, note).Passed());
  EXPECT_TRUE(problems.empty());

  // The new text is as long as the old, 13 bytes, so the size cannot give the change away and the
  // digest has to. The temporary stream closes at the end of the statement, before verification
  // reads the file.
  std::ofstream(root_ / "Worlds" / "level_Rebuilt.brx", std::ios::binary) << "rebuilt bytez";
  std::filesystem::remove(root_ / "Music" / "MUSID_01.mus");
  const VerifyResult result = VerifyFolder(root_, note);
  EXPECT_FALSE(result.Passed());
  EXPECT_EQ(result.checked, 3u);
  EXPECT_EQ(result.missing, std::vector<std::string>{"Music/MUSID_01.mus"});
  EXPECT_EQ(result.differing, std::vector<std::string>{"Worlds/level_Rebuilt.brx"});
  // The same vector served the first pass, which left it empty, so both problems come from the
  // second.
  EXPECT_EQ(problems.size(), 2u);
}

// With the hashing thread started, the starting thread's files go to it (buffers taken whole,
// large writes copied into chunks, more bytes than the pool holds, a seek that reads the file
// back, a write that fails half-way) and another thread hashes its own: every digest is the
// digest of the file as it stands. Each file is heard with that digest before it takes its name,
// so a run killed at any moment has every file of its own on its record.
TEST(ManifestRecorderThreads, EveryFileOfEitherThreadIsHashedAsItStands) {
  test::TempDir dir;
  std::mutex heardMutex;
  std::vector<std::pair<std::string, std::string>> heard;
  std::vector<std::string> heardLate;
  ManifestRecorder recorder(true, [&](const ManifestEntry& entry) {
    const std::lock_guard lock(heardMutex);
    heard.emplace_back(entry.path, entry.hash);
    if (std::filesystem::exists(dir / "out" / entry.path)) heardLate.push_back(entry.path);
  });
  recorder.Start();
  const OutputTree tree(dir / "out", &recorder);
  const AtomicWriteMessages messages{"cannot create", "cannot write"};
  std::vector<std::uint8_t> large(ManifestRecorder::kChunks * ManifestRecorder::kChunkBytes + 12345);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 31 + (i >> 13));

  // Small pieces, one piece larger than the writer's buffer, then small pieces again.
  const auto streamed = [&](std::ostream& out) {
    const auto put = [&](std::size_t at, std::size_t count) {
      out.write(reinterpret_cast<const char*>(large.data() + at), static_cast<std::streamsize>(count));
    };
    const std::size_t third = large.size() / 3;
    for (std::size_t at = 0; at < third; at += 999) put(at, std::min<std::size_t>(999, third - at));
    put(third, third);
    for (std::size_t at = 2 * third; at < large.size(); at += 999) put(at, std::min<std::size_t>(999, large.size() - at));
  };
  const auto seeking = [](std::ostream& out) {
    out << std::string(100000, 'w');
    out.seekp(0);
    out << "RIFF";
  };
  EXPECT_THROW(tree.Write("failed.bin", messages,
                          [&](std::ostream& out) {
                            streamed(out);
                            throw std::runtime_error("stop");
                          }),
               std::runtime_error);
  tree.Write("streamed.bin", messages, streamed);
  tree.Write("span.bin", messages, large);
  tree.Write("seeking.wav", messages, seeking);
  std::thread other([&] {
    tree.Write("other/streamed.bin", messages, streamed);
    tree.Write("other/span.bin", messages, large);
  });
  other.join();
  tree.Write("small.txt", messages, Bytes("last"));

  const std::vector<ManifestEntry> entries = recorder.Entries();
  std::vector<std::string> paths;
  for (const ManifestEntry& entry : entries) {
    paths.push_back(entry.path);
    const std::string bytes = ReadAll(dir / "out" / entry.path);
    Sha256 digest;
    digest.Update(Bytes(bytes));
    EXPECT_EQ(entry.hash, digest.FinalHex()) << entry.path;
    EXPECT_EQ(entry.size, bytes.size()) << entry.path;
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"other/span.bin", "other/streamed.bin", "seeking.wav", "small.txt",
                                             "span.bin", "streamed.bin"}));
  std::sort(heard.begin(), heard.end());
  std::vector<std::pair<std::string, std::string>> recorded;
  for (const ManifestEntry& entry : entries) recorded.emplace_back(entry.path, entry.hash);
  EXPECT_EQ(heard, recorded);
  EXPECT_TRUE(heardLate.empty()) << heardLate.front() << " was heard after it took its name";
}

}  // namespace
}  // namespace lumo::port
