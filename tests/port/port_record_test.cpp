// The port's record of what it wrote: a folder that is someone else's is refused untouched, and a
// run removes only what its own record proves it wrote (a layout name, unchanged, not the image,
// reached without links), then the folders that leaves empty; a killed run's files are known to
// the next run.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "builders/temp_dir.h"
#include "common/folder_lock.h"
#include "common/text.h"
#include "port/already_ported.h"
#include "port/manifest.h"
#include "port/port_record.h"
#include "port/sha256.h"
#include "port/verify.h"
#include "tests/support/expect_failure.h"
#include "tests/support/files.h"

namespace lumo::port {
namespace {

namespace fs = std::filesystem;
using test::MakeFileLink;
using test::MakeFolderLink;
using test::Plant;
using test::ReadAll;

std::string Hex(std::string_view text) {
  Sha256 hash;
  hash.Update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return hash.FinalHex();
}

system::Folder Open(const fs::path& root) {
  system::Folder folder;
  EXPECT_EQ(system::OpenRoot(root, false, folder), system::Outcome::Done) << root;
  return folder;
}

// Every file and folder below `root` with the bytes of each file ("/" for a folder).
std::map<std::string, std::string> Contents(const fs::path& root) {
  std::map<std::string, std::string> contents;
  for (const std::string& path : test::Tree(root))
    contents[path] = fs::is_directory(fs::symlink_status(root / path)) ? "/" : ReadAll(root / path);
  return contents;
}

// The problems verify names in `root`.
std::vector<std::string> VerifyLines(const fs::path& root) {
  std::vector<std::string> lines;
  VerifyFolder(root, [&](Problem problem, const std::string& path, const std::string& why) {
    lines.push_back(ProblemLine(problem, path, why));
  });
  return lines;
}

// A run that writes `files` into `root` as the port does: the record begun, each file planted and
// added to the record as it is committed, then (unless `killed`) the end of the run.
FinishedRecord PortRun(const fs::path& root, const std::vector<std::pair<std::string, std::string>>& files,
                   std::vector<std::string>* notes = nullptr, std::optional<system::FileIdentity> image = std::nullopt,
                   bool killed = false, const RunStamp& stamp = {}) {
  const system::Folder folder = Open(root);
  const PortRecord record = BeginPortRecord(folder);
  RecordJournal journal(folder);
  std::vector<ManifestEntry> written;
  for (const auto& [path, text] : files) {
    Plant(root / path, text);
    written.push_back({path, Hex(text), text.size()});
    journal.Add(written.back());
  }
  EXPECT_EQ(journal.Close(), std::nullopt);
  if (killed) return {};
  std::sort(written.begin(), written.end(), [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
  return FinishPortRecord(folder, record, written, image, [&](const std::string& line) {
    if (notes) notes->push_back(line);
  }, {}, stamp);
}

const std::string kNotOurs =
    " that this program did not write, and nothing in it was changed; port into an empty folder, or into the folder an "
    "earlier port made";

// A folder with a SHA256SUMS (or a record) this program did not write is not a port folder: it
// is refused before anything changes, whatever the manifest says of the files beside it.
TEST(PortRecord, AFolderThatIsSomeoneElsesIsRefusedUntouched) {
  const std::string iso = "the image's bytes";
  const std::string readme = "read me first";
  std::string wrongs;
  for (int i = 0; i < 50; ++i) wrongs += Hex("wrong " + std::to_string(i)) + "  game.iso\n";
  std::string upper = Hex(iso);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string what;
  };
  const std::vector<Case> cases = {
      {"a download's SHA256SUMS",
       {{kManifestName, Hex(iso) + "  game.iso\n" + Hex(readme) + "  README.txt\n"}}, "a SHA256SUMS"},
      {"binary marker, upper-case digest", {{kManifestName, upper + " *game.iso\n"}}, "a SHA256SUMS"},
      {"the right digest among fifty wrong ones", {{kManifestName, wrongs + Hex(iso) + "  game.iso\n"}}, "a SHA256SUMS"},
      {"a file in a subfolder", {{"sub/game.iso", iso}, {kManifestName, Hex(iso) + "  sub/game.iso\n"}}, "a SHA256SUMS"},
      {"the entry only in the unfinished name", {{"SHA256SUMS.unfinished", Hex(iso) + "  game.iso\n"}},
       "a SHA256SUMS.unfinished"},
      {"a record that is not ours", {{kRecordName, "some other program's notes\n"}}, std::string("a ") + kRecordName},
      {"a port folder whose SHA256SUMS was changed",
       {{kRecordName, "Wexley1Port record 1\nmanifest " + Hex("what the port wrote") + "\n"},
        {kManifestName, Hex(iso) + "  game.iso\n"}},
       "a SHA256SUMS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path root = dir / "dl";
    Plant(root / "game.iso", iso);
    Plant(root / "README.txt", readme);
    for (const auto& [path, text] : c.files) Plant(root / path, text);
    const std::map<std::string, std::string> before = Contents(root);
    EXPECT_FAILURE(BeginPortRecord(Open(root)),
                   PathToUtf8(root) + " is not a folder Wexley1Port made: it holds " + c.what + kNotOurs);
    EXPECT_EQ(Contents(root), before);
  }
  // A folder in SHA256SUMS's place is not the port's either.
  test::TempDir dir;
  fs::create_directories(dir / "dl" / kManifestName);
  EXPECT_FAILURE(BeginPortRecord(Open(dir / "dl")),
                 PathToUtf8(dir / "dl") + " is not a folder Wexley1Port made: it holds a SHA256SUMS" + kNotOurs);
}

std::string kInTheWay(const std::string& files, const std::string& named, const std::string& them) {
  return " holds " + files + " that Wexley1Port did not write where it writes its own (" + named +
         "), and nothing in it was changed; move " + them + " out of the folder and run again, or port into an empty folder";
}

// Whatever stands at a name the port writes and no earlier run recorded is someone else's (the
// unpacker's output, a copy the user put there, a link): the run would replace it, so the folder
// is refused before anything in it changes. Names the port does not write are no obstacle.
TEST(PortRecord, AFileAtALayoutNameNoRunRecordedIsRefusedUntouched) {
  const std::string level = "Worlds/Lantern Harbour/English/Lantern Harbour.brx";
  struct Case {
    bool ported;  // an earlier port run recorded Common.bnk
    std::vector<std::string> planted;
    std::string refusal;  // "" when the folder is taken
  };
  const std::vector<Case> cases = {
      {false, {level}, kInTheWay("a file", level, "it")},
      {false, {"Cutscenes/Cutscene_02.m2v", "Worlds/Sound Banks/Intro.bnk", level},
       kInTheWay("files", "Cutscenes/Cutscene_02.m2v and 2 more", "them")},
      {true, {"Worlds/Lantern Harbour/English/Lantern Harbour_Rebuilt.brx"},
       kInTheWay("a file", "Worlds/Lantern Harbour/English/Lantern Harbour_Rebuilt.brx", "it")},
      {true, {"Worlds/notes.txt", "Mods/Worlds/Sound Banks/Intro.bnk", "Common.bnk"}, ""},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const fs::path root = dir / "out";
    fs::create_directories(root);
    if (c.ported) PortRun(root, {{"Worlds/Sound Banks/Common.bnk", "bank"}});
    for (const std::string& path : c.planted) Plant(root / path, "the user's");
    const std::map<std::string, std::string> before = Contents(root);
    if (c.refusal.empty()) {
      EXPECT_NO_THROW(BeginPortRecord(Open(root)));
      continue;
    }
    EXPECT_FAILURE(BeginPortRecord(Open(root)), PathToUtf8(root) + c.refusal);
    EXPECT_EQ(Contents(root), before);
  }
  // A link at a layout name is no file of a run's either.
  test::TempDir dir;
  const fs::path root = dir / "out";
  Plant(dir / "elsewhere.bnk", "the user's");
  fs::create_directories(root / "Worlds" / "Sound Banks");
  if (MakeFileLink(dir / "elsewhere.bnk", root / "Worlds" / "Sound Banks" / "Snow.bnk")) {
    EXPECT_FAILURE(BeginPortRecord(Open(root)), PathToUtf8(root) + kInTheWay("a file", "Worlds/Sound Banks/Snow.bnk", "it"));
  }
}

// A run over an earlier run's tree: what only the earlier run recorded goes when it is a layout
// name, unchanged, and not the image, and the folders that leaves empty go with it; anything else
// stays and is named. SHA256SUMS lists exactly this run's files, and is absent while it runs.
TEST(PortRecord, ARunRemovesOnlyWhatItsRecordProvesItWrote) {
  test::TempDir dir;
  const fs::path root = dir / "out";
  fs::create_directories(root);
  const std::string level = "Worlds/Lantern Harbour/French/Lantern Harbour.brx";
  const std::string dialogue = "Worlds/Fenlands/Reedwater Crossing/French/Dialogs/VAG_0001_000100.wav";
  const std::string bank = "Worlds/Sound Banks/Snow.bnk";
  const std::string image = "Cutscenes/Cutscene_01.m2v";
  const std::string linked = "Worlds/Music/MUSID_01.mus";
  PortRun(root, {{level, "level"}, {dialogue, "dialogue"}, {bank, "bank"}, {image, "the image"}, {linked, "music"},
             {"Worlds/Lantern Harbour/English/Lantern Harbour.brx", "english"}});
  EXPECT_TRUE(VerifyLines(root).empty());

  // The earlier record is crafted to claim a file no port writes, with its right digest.
  Plant(root / "game.iso", "not a port file");
  test::Plant(root / kRecordName, ReadAll(root / kRecordName) + "file " + Hex("not a port file") + " game.iso\n");
  Plant(root / bank, "changed by the user");
  // A folder link on the way (natively: Wine makes a host link, which it then follows as Windows
  // would never see it).
  fs::rename(root / "Worlds" / "Music", dir / "Music");
#ifdef _WIN32
  const bool link = false;
#else
  const bool link = MakeFolderLink(dir / "Music", root / "Worlds" / "Music");
#endif
  if (!link) fs::rename(dir / "Music", root / "Worlds" / "Music");
  system::FileIdentity identity;
  ASSERT_TRUE(system::IdentityOfPath(root / image, identity));

  {
    // While the run is under way there is no SHA256SUMS, and verify says why.
    const PortRecord record = BeginPortRecord(Open(root));
    EXPECT_FALSE(fs::exists(root / kManifestName));
    EXPECT_FAILURE(VerifyLines(root), PathToUtf8(root) + " holds no SHA256SUMS: a port run into it did not finish");
  }
  std::vector<std::string> notes;
  const FinishedRecord finished =
      PortRun(root, {{"Worlds/Lantern Harbour/English/Lantern Harbour.brx", "english again"}}, &notes, identity);

  EXPECT_FALSE(fs::exists(root / level));
  EXPECT_FALSE(fs::exists(root / "Worlds" / "Lantern Harbour" / "French")) << "an emptied folder stayed";
  EXPECT_FALSE(fs::exists(root / "Worlds" / "Fenlands")) << "emptied folders stayed";
  EXPECT_EQ(ReadAll(root / "game.iso"), "not a port file");
  EXPECT_EQ(ReadAll(root / bank), "changed by the user");
  EXPECT_EQ(ReadAll(root / image), "the image");
  // Without the link it is one more unchanged file an earlier run wrote.
  if (link) EXPECT_EQ(ReadAll(root / linked), "music");
  else EXPECT_FALSE(fs::exists(root / linked));
  std::vector<std::string> expected = {"Kept: " + image + " (it is the image being read)",
                                       "Kept: " + bank + " (changed since an earlier run wrote it)"};
  if (link) expected.insert(expected.begin() + 1, "Kept: " + linked + " (a link on its path is not followed)");
  EXPECT_EQ(notes, expected);
  EXPECT_EQ(finished.removed, link ? 2u : 3u);
  EXPECT_EQ(finished.kept, expected.size());
  std::vector<std::string> unlisted = {"Unlisted: " + image, "Unlisted: Worlds/Sound Banks/Snow.bnk", "Unlisted: game.iso"};
  // verify names the link itself, and does not go through it.
  if (link) unlisted.insert(unlisted.begin() + 1, "Unlisted: Worlds/Music");
  EXPECT_EQ(VerifyLines(root), unlisted);

  // The kept files stay in the record: once the user puts one back as it was, the next run
  // removes it.
  Plant(root / bank, "bank");
  notes.clear();
  PortRun(root, {{"Worlds/Lantern Harbour/English/Lantern Harbour.brx", "english again"}}, &notes, identity);
  EXPECT_FALSE(fs::exists(root / bank));
}

// The image is known by what it is, not by its name: a hard link to it or the target of the link
// it was named by is never removed.
TEST(PortRecord, TheImageIsKeptUnderAnyName) {
  test::TempDir dir;
  const fs::path root = dir / "out";
  fs::create_directories(root);
  const std::string bank = "Worlds/Sound Banks/Common.bnk";
  PortRun(root, {{bank, "image bytes"}});
  std::error_code error;
  fs::create_hard_link(root / bank, dir / "hard.iso", error);
  const bool soft = MakeFileLink(root / bank, dir / "soft.iso");
  if (error && !soft) GTEST_SKIP() << "the system makes neither hard nor symbolic links here";
  for (const fs::path& named : {dir / "hard.iso", dir / "soft.iso"}) {
    if (!fs::exists(named)) continue;
    SCOPED_TRACE(PathToUtf8(named));
    system::FileIdentity image;
    ASSERT_TRUE(system::IdentityOfPath(named, image));
    std::vector<std::string> notes;
    PortRun(root, {{"Worlds/Sound Banks/Snow.bnk", "snow"}}, &notes, image);
    EXPECT_EQ(ReadAll(root / bank), "image bytes");
    EXPECT_EQ(notes, std::vector<std::string>{"Kept: " + bank + " (it is the image being read)"});
  }
}

// Each file is in the record as soon as it is committed: the next run after a killed one removes
// the killed run's files (a line the kill cut short aside) and its folder verifies.
TEST(PortRecord, AKilledRunsFilesAreKnownToTheNextRun) {
  test::TempDir dir;
  const fs::path root = dir / "out";
  fs::create_directories(root);
  PortRun(root, {{"Worlds/Sound Banks/Common.bnk", "europe's bank"}});
  PortRun(root, {{"Worlds/Sound Banks/Intro.bnk", "korea's bank"}, {"Cutscenes/Cutscene_02.m2v", "movie"}}, nullptr,
      std::nullopt, true);
  Plant(root / "Cutscenes" / "Cutscene_03.m2v", "half");
  Plant(root / kRecordName, ReadAll(root / kRecordName) + "file " + Hex("half") + " Cutscenes/Cutscene_03.m2v");
  // The half line is left out, so the file it names is not known for the port's: the folder is
  // refused while it is there, as for any file at a name the port writes that no run recorded.
  const std::string record = ReadAll(root / kRecordName);
  EXPECT_FAILURE(BeginPortRecord(Open(root)), PathToUtf8(root) + kInTheWay("a file", "Cutscenes/Cutscene_03.m2v", "it"));
  EXPECT_EQ(ReadAll(root / kRecordName), record);
  fs::remove(root / "Cutscenes" / "Cutscene_03.m2v");
  {
    const PortRecord begun = BeginPortRecord(Open(root));
    std::vector<std::string> paths;
    for (const ManifestEntry& entry : begun.earlier) paths.push_back(entry.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"Cutscenes/Cutscene_02.m2v", "Worlds/Sound Banks/Common.bnk",
                                               "Worlds/Sound Banks/Intro.bnk"}));
  }
  std::vector<std::string> notes;
  PortRun(root, {{"Worlds/Sound Banks/Snow.bnk", "japan's bank"}}, &notes);
  EXPECT_TRUE(notes.empty());
  EXPECT_TRUE(VerifyLines(root).empty());
  EXPECT_EQ(Contents(root), (std::map<std::string, std::string>{{std::string(kRecordName), ReadAll(root / kRecordName)},
                                                                {kManifestName, ReadAll(root / kManifestName)},
                                                                {"Worlds", "/"},
                                                                {"Worlds/Sound Banks", "/"},
                                                                {"Worlds/Sound Banks/Snow.bnk", "japan's bank"}}));
}

// A run that writes nothing into a folder that had no record leaves it as it found it.
TEST(PortRecord, ARunThatWroteNothingLeavesNoRecord) {
  test::TempDir dir;
  fs::create_directories(dir / "out");
  const system::Folder folder = Open(dir / "out");
  DropEmptyPortRecord(folder, BeginPortRecord(folder));
  EXPECT_TRUE(test::Tree(dir / "out").empty());
}

TEST(PortRecord, LayoutPathsAreTheNamesThePortWrites) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {".pal-level-identities.txt", true},
      {"Worlds/Sound Banks/Common.bnk", true},
      {"Worlds/Music/MUSID_0A.mus", true},
      {"Cutscenes/Cutscene_07.m2v", true},
      {"Cutscenes/Cutscene_17.wav", true},
      {"Cutscenes/English/Cutscene_17.wav", true},
      {"Cutscenes/English/Cutscene_17.m2v", false},
      {"Cutscenes/English/Other/Cutscene_17.wav", false},
      {"Worlds/Lantern Harbour/German/Lantern Harbour.brx", true},
      {"Worlds/Lantern Harbour/German/Lantern Harbour_Rebuilt.brx", true},
      {"Worlds/Fenlands/Heron Hollow/Japanese/Heron Hollow_Rebuilt.brx", true},
      {"Worlds/Fenlands/Heron Hollow/Japanese/Dialogs/VAG_0288_004008.wav", true},
      {"Worlds/Fenlands/Heron Hollow/Japanese/Commentary/VAG_1234_ABCDEF.wav", true},
      {"game.iso", false},
      {"README.txt", false},
      {"SHA256SUMS", false},
      {"sub/game.iso", false},
      {"Worlds/Sound Banks/Other.bnk", false},
      {"Worlds/Music/MUSID_0a.mus", false},
      {"Worlds/Music/notes.txt", false},
      {"Cutscenes/Cutscene_7.m2v", false},
      {"Cutscenes/Cutscene_07.mp4", false},
      {"Worlds/Lantern Harbour/German/Heron Hollow.brx", false},   // another level's name
      {"Worlds/Lantern Harbour/German/Lantern Harbour.txt", false},
      {"Worlds/Unknown Level/German/Unknown Level.brx", false},
      {"Worlds/Lantern Harbour/Lantern Harbour.brx", false},        // no slot folder
      {"Worlds/Fenlands/Heron Hollow/Japanese/Dialogs/VAG_288_004008.wav", false},
      {"Worlds/Fenlands/Heron Hollow/Japanese/Dialogs/game.iso", false},
      {"Worlds/Fenlands/Heron Hollow/Japanese/Other/VAG_0288_004008.wav", false},
      {"../Worlds/Sound Banks/Common.bnk", false},
      {"Worlds//Sound Banks/Common.bnk", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(IsPortLayoutPath(path), expected) << path;
}

// A finished run's record names the image's digest (when it had one) and the program's version;
// the record a run begins with names neither, so only a finished tree carries them.
TEST(PortRecord, AFinishedRunNamesItsImageAndVersion) {
  test::TempDir dir;
  const fs::path root = dir / "out";
  fs::create_directories(root);
  const std::string digest = Hex("the image");
  const std::string version = "version " + std::string(PortVersion()) + "\n";
  PortRun(root, {{"Worlds/Sound Banks/Common.bnk", "bank"}}, nullptr, std::nullopt, false, {digest, "North American"});
  std::string text = ReadAll(root / kRecordName);
  EXPECT_NE(text.find("\nimage " + digest + "\n" + version + "release North American\n"), std::string::npos) << text;
  std::optional<FinishedPort> finished = ReadFinishedPort(Open(root));
  ASSERT_TRUE(finished);
  EXPECT_TRUE(finished->finished);
  EXPECT_EQ(finished->image, digest);
  EXPECT_EQ(finished->version, PortVersion());
  EXPECT_EQ(finished->release, "North American");

  // Without the image's digest: the version alone.
  PortRun(root, {{"Worlds/Sound Banks/Common.bnk", "bank"}});
  text = ReadAll(root / kRecordName);
  EXPECT_EQ(text.find("\nimage "), std::string::npos) << text;
  EXPECT_NE(text.find("\n" + version), std::string::npos) << text;
  EXPECT_EQ(text.find("\nrelease "), std::string::npos) << text;
  EXPECT_EQ(ReadFinishedPort(Open(root))->image, "");

  // A run that did not finish: neither line, and not finished.
  PortRun(root, {{"Worlds/Sound Banks/Common.bnk", "bank"}}, nullptr, std::nullopt, true, {digest, ""});
  text = ReadAll(root / kRecordName);
  EXPECT_EQ(text.find("\nimage "), std::string::npos) << text;
  EXPECT_EQ(text.find("\nversion "), std::string::npos) << text;
  finished = ReadFinishedPort(Open(root));
  ASSERT_TRUE(finished);
  EXPECT_FALSE(finished->finished);

  // No record, or a SHA256SUMS the record does not vouch for: nothing.
  fs::create_directories(dir / "empty");
  EXPECT_FALSE(ReadFinishedPort(Open(dir / "empty")));
  PortRun(root, {{"Worlds/Sound Banks/Common.bnk", "bank"}}, nullptr, std::nullopt, false, {digest, ""});
  Plant(root / kManifestName, ReadAll(root / kManifestName) + "\n");
  EXPECT_FALSE(ReadFinishedPort(Open(root)));
}

// A drop of an image on the tree a run of this version finished from it, intact: nothing to do;
// anything else is ported again, and the check writes nothing either way.
TEST(EarlierPort, OnlyTheSameImageAndVersionOnAnIntactTreeIsComplete) {
  const std::string bank = "Worlds/Sound Banks/Common.bnk", movie = "Cutscenes/Cutscene_02.m2v";
  struct Case {
    std::string name;
    std::function<void(const fs::path& image, const fs::path& root)> change;
    std::string version;  // the checking program's; empty: this one's
    EarlierPort want;
  };
  const auto editRecord = [](const fs::path& root, const std::string& from, const std::string& to) {
    std::string text = ReadAll(root / kRecordName);
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << text;
    Plant(root / kRecordName, text.replace(at, from.size(), to));
  };
  const std::string versionLine = "version " + std::string(PortVersion()) + "\n";
  const std::vector<Case> cases = {
      {"the same image, version and tree", [](const fs::path&, const fs::path&) {}, "", EarlierPort::Complete},
      {"another version checks", [](const fs::path&, const fs::path&) {}, "0.0.1", EarlierPort::OtherVersion},
      {"another image", [](const fs::path& image, const fs::path&) { Plant(image, "another image"); }, "",
       EarlierPort::OtherImage},
      {"a changed file", [&](const fs::path&, const fs::path& root) { Plant(root / movie, "mended"); }, "",
       EarlierPort::NotIntact},
      {"a file added", [&](const fs::path&, const fs::path& root) { Plant(root / "Cutscenes/notes.txt", "mine"); }, "",
       EarlierPort::NotIntact},
      {"a record from before the two lines, with a line of an unknown kind",
       [&](const fs::path&, const fs::path& root) {
         const std::string text = ReadAll(root / kRecordName);
         editRecord(root, text.substr(text.find("\nimage ") + 1, 6 + 64 + 1) + versionLine, "future 1\n");
       },
       "", EarlierPort::OtherVersion},
      {"a record without the image's digest",
       [&](const fs::path&, const fs::path& root) {
         const std::string text = ReadAll(root / kRecordName);
         editRecord(root, text.substr(text.find("\nimage ") + 1, 6 + 64 + 1), "");
       },
       "", EarlierPort::ImageUnknown},
      {"a run since that did not finish",
       [&](const fs::path&, const fs::path& root) {
         PortRun(root, {{bank, "bank"}, {movie, "movie"}}, nullptr, std::nullopt, true);
       },
       "", EarlierPort::Unfinished},
      {"no output folder", [](const fs::path&, const fs::path& root) { fs::remove_all(root); }, "", EarlierPort::None},
      {"an image that cannot be read", [](const fs::path& image, const fs::path&) { fs::remove(image); }, "",
       EarlierPort::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path image = dir / "disc.iso", root = dir / "disc (PC)";
    Plant(image, "the image's bytes");
    fs::create_directories(root);
    PortRun(root, {{bank, "bank"}, {movie, "movie"}}, nullptr, std::nullopt, false, {Hex("the image's bytes"), ""});
    c.change(image, root);
    const std::map<std::string, std::string> before = Contents(dir.path());
    EarlierProgress progress;
    const EarlierCheck check =
        CheckEarlierPort(image, root, c.version.empty() ? PortVersion() : std::string_view(c.version), &progress);
    EXPECT_EQ(check.verdict, c.want);
    EXPECT_EQ(Contents(dir.path()), before);
    if (c.want == EarlierPort::Complete) {
      EXPECT_EQ(check.files, 2u);
      EXPECT_EQ(check.bytes, std::string("bankmovie").size());
      EXPECT_EQ(progress.imageBytes.load(), std::string("the image's bytes").size());
    }
  }
}

// A folder a run holds, or a link in the folder's place, is not looked into.
TEST(EarlierPort, AFolderInUseOrALinkIsLeftToThePort) {
  test::TempDir dir;
  const fs::path image = dir / "disc.iso", root = dir / "disc (PC)";
  Plant(image, "the image's bytes");
  fs::create_directories(root);
  PortRun(root, {{"Worlds/Sound Banks/Common.bnk", "bank"}}, nullptr, std::nullopt, false, {Hex("the image's bytes"), ""});
  ASSERT_EQ(CheckEarlierPort(image, root, PortVersion()).verdict, EarlierPort::Complete);
  {
    const FolderLock lock(root);
    EXPECT_EQ(CheckEarlierPort(image, root, PortVersion()).verdict, EarlierPort::None);
  }
  if (!MakeFolderLink(root, dir / "linked (PC)")) GTEST_SKIP() << "the system makes no folder links here";
  EXPECT_EQ(CheckEarlierPort(image, dir / "linked (PC)", PortVersion()).verdict, EarlierPort::None);
}

}  // namespace
}  // namespace lumo::port
