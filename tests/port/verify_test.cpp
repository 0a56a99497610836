// Verification stays inside its folder and is bounded: hostile entries and manifests, links and
// unlisted files.

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "builders/temp_dir.h"
#include "common/folder_lock.h"
#include "common/message.h"
#include "common/text.h"
#include "port/manifest.h"
#include "port/sha256.h"
#include "port/shown_text.h"
#include "port/verify.h"
#include "tests/support/expect_failure.h"
#include "tests/support/files.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/inotify.h>
#endif

namespace lumo::port {
namespace {

namespace fs = std::filesystem;

std::string Digest(std::string_view text) {
  Sha256 hash;
  hash.Update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return hash.FinalHex();
}

using test::MakeFileLink;
using test::MakeFolderLink;
using test::Plant;
using test::ReadAll;

struct Seen {
  std::vector<std::string> lines;
  VerifyResult result;
};

Seen Verify(const fs::path& root) {
  Seen seen;
  seen.result = VerifyFolder(root, [&](Problem problem, const std::string& path, const std::string& why) {
    seen.lines.push_back(ProblemLine(problem, path, why));
  });
  return seen;
}

// Each hostile entry fails the check for its own line, names it, and opens nothing outside the
// folder; the good entry beside it still matches.
TEST(Verify, HostileEntriesAreRefusedOneLineEach) {
  test::TempDir dir;
  const fs::path root = dir / "out";
  Plant(root / "good.bin", "good");
  Plant(dir / "secret.txt", "secret");
  const std::string secret = Digest("secret");
  struct Case {
    std::string path;
    std::string line;  // what verify says
  };
  std::vector<Case> cases = {
      {"../secret.txt", "Refused: ../secret.txt (not a path inside the folder)"},
      {"a/../../secret.txt", "Refused: a/../../secret.txt (not a path inside the folder)"},
      {PathToUtf8(dir / "secret.txt"), "Refused: " + ShownName(PathToUtf8(dir / "secret.txt")) + " (not a path inside the folder)"},
      {"/etc/passwd", "Refused: /etc/passwd (not a path inside the folder)"},
      {"a//good.bin", "Refused: a//good.bin (not a path inside the folder)"},
      {"a/./good.bin", "Refused: a/./good.bin (not a path inside the folder)"},
      {"good.bin/", "Refused: good.bin/ (not a path inside the folder)"},
      {"./", "Refused: ./ (not a path inside the folder)"},
      {"SHA256SUMS", "Refused: SHA256SUMS (not a path inside the folder)"},
      {"./SHA256SUMS", "Refused: SHA256SUMS (not a path inside the folder)"},
      {"folder", "Refused: folder (not a regular file)"},
  };
  // Where a backslash separates names and ':' names a drive or a stream, these lead out of the
  // folder; elsewhere they are plain names of files that are not there.
  for (const char* path : {"..\\secret.txt", "\\secret.txt", "Z:\\tmp\\secret.txt", "C:secret.txt"}) {
#ifdef _WIN32
    cases.push_back({path, "Refused: " + ShownName(path) + " (not a path inside the folder)"});
#else
    cases.push_back({path, "Missing: " + ShownName(path)});
#endif
  }
  // Where the system takes these for a device or (a dot or a space at the end stripped) for
  // good.bin itself, they are refused before anything is opened; elsewhere they are plain names.
  for (const char* path : {"CON", "a/nul.txt", "Com1", "LPT9.log", "CONOUT$", "aux .txt", "good.bin.", "good.bin "}) {
#ifdef _WIN32
    cases.push_back({path, "Refused: " + ShownName(path) + " (not a path inside the folder)"});
#else
    cases.push_back({path, "Missing: " + ShownName(path)});
#endif
  }
  fs::create_directories(root / "folder");
  const bool linked = MakeFolderLink(dir.path(), root / "linked");
  if (linked) cases.push_back({"linked/secret.txt", "Refused: linked/secret.txt (a link on its path is not followed)"});
  if (MakeFileLink(dir / "secret.txt", root / "file-link")) {
    cases.push_back({"file-link", "Refused: file-link (a link on its path is not followed)"});
  }
  std::string manifest = Digest("good") + "  good.bin\n";
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    manifest += secret + "  " + c.path + "\n";
    expected.push_back(c.line);
  }
  if (linked) expected.push_back("Unlisted: linked");  // the link itself is no listed file
  Plant(root / kManifestName, manifest);

  const Seen seen = Verify(root);
  EXPECT_EQ(seen.lines, expected);
  EXPECT_EQ(seen.result.checked, cases.size() + 1);
  EXPECT_EQ(seen.result.matched, 1u);
  EXPECT_EQ(seen.result.refused.size() + seen.result.missing.size(), cases.size());
  EXPECT_FALSE(seen.result.Passed());
}

// Every form sha256sum -c reads is read, each line checked against the file it names: the
// binary marker, upper-case digests, CR LF, comments, the one-blank and tab forms, the tagged
// form, "./" before a name, blanks before a line, and escaped names (a name can hold a
// backslash or a line feed only where the system allows it). One wrong digest in each form's
// manifest shows that the line was read as meant.
TEST(Verify, ReadsWhatSha256sumReads) {
  std::string upper = Digest("alpha");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string a = Digest("alpha"), b = Digest("beta"), wrong = Digest("wrong");
  struct Case {
    const char* name;
    std::string manifest;  // lists a.bin (good) and "Worlds/b c.bin" (wrong digest)
  };
  std::vector<Case> cases = {
      {"two spaces", a + "  a.bin\n" + wrong + "  Worlds/b c.bin\n"},
      {"binary marker, upper case, CR LF, comments", "# made by hand\r\n" + upper + " *a.bin\r\n\r\n" + wrong + " *Worlds/b c.bin\r\n"},
      {"one blank", a + " a.bin\n" + wrong + " Worlds/b c.bin\n"},
      {"a tab", a + "\ta.bin\n" + wrong + "\tWorlds/b c.bin\n"},
      {"a tab and the marker", a + "\t*a.bin\n" + wrong + "\t Worlds/b c.bin\n"},
      {"tagged", "SHA256 (a.bin) = " + upper + "\nSHA256(Worlds/b c.bin)=" + wrong + "\n"},
      {"dot slash", a + "  ./a.bin\n" + wrong + "  ././Worlds/b c.bin\n"},
      {"blanks before", "  " + a + "  a.bin\n\t" + wrong + "  Worlds/b c.bin\n"},
      {"escaped plain names", "\\" + a + "  a.bin\n\\SHA256 (Worlds/b c.bin) = " + wrong + "\n"},
  };
#ifndef _WIN32
  cases.push_back({"escaped odd names", "\\" + a + "  a.bin\n" + "\\" + b + "  back\\\\slash\\nline\n" + "\\SHA256 (tag\\\\ged) = " + b +
                                            "\n" + wrong + "  Worlds/b c.bin\n"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    Plant(dir / "a.bin", "alpha");
    Plant(dir / "Worlds" / "b c.bin", "beta");
    const bool odd = std::string_view(c.name) == "escaped odd names";
    if (odd) {
      Plant(dir / "back\\slash\nline", "beta");
      Plant(dir / "tag\\ged", "beta");
    }
    Plant(dir / kManifestName, c.manifest);
    const Seen seen = Verify(dir.path());
    EXPECT_EQ(seen.lines, std::vector<std::string>{"Differs: Worlds/b c.bin"});
    EXPECT_EQ(seen.result.checked, odd ? 4u : 2u);
    EXPECT_EQ(seen.result.matched, odd ? 3u : 1u);
  }
}

// A file listed many times is read once and every line is judged on its own.
TEST(Verify, AFileListedOftenIsJudgedOnEveryLine) {
  test::TempDir dir;
  Plant(dir / "a.bin", "alpha");
  std::string manifest;
  for (int i = 0; i < 50; ++i) manifest += Digest("alpha") + "  a.bin\n";
  manifest += Digest("beta") + "  ./a.bin\n" + Digest("alpha") + "  a.bin\n";
  Plant(dir / kManifestName, manifest);
  const Seen seen = Verify(dir.path());
  EXPECT_EQ(seen.lines, std::vector<std::string>{"Differs: a.bin"});
  EXPECT_EQ(seen.result.checked, 52u);
  EXPECT_EQ(seen.result.matched, 51u);
}

// A file the manifest does not list fails the check, named once, wherever it is; the lock file
// of a run in progress and the manifest itself are no such files.
TEST(Verify, UnlistedFilesAreNamedAndFail) {
  test::TempDir dir;
  Plant(dir / "a.bin", "alpha");
  Plant(dir / "Worlds" / "French" / "stale.brx", "stale");
  Plant(dir / ".hidden", "hidden");
  fs::create_directories(dir / "empty folder");
  Plant(dir / kManifestName, Digest("alpha") + "  a.bin\n");
  const Seen seen = Verify(dir.path());
  EXPECT_EQ(seen.lines, (std::vector<std::string>{"Unlisted: .hidden", "Unlisted: Worlds/French/stale.brx"}));
  EXPECT_EQ(seen.result.matched, 1u);
  EXPECT_FALSE(seen.result.Passed());
}

// While a run holds the folder, verify says so instead of judging a tree being written; once
// the run has let go, the same folder verifies.
TEST(Verify, AFolderARunHoldsIsInUse) {
  test::TempDir dir;
  Plant(dir / "a.bin", "alpha");
  Plant(dir / kManifestName, Digest("alpha") + "  a.bin\n");
  {
    const FolderLock run(dir.path());
    EXPECT_FAILURE(Verify(dir.path()), PathToUtf8(dir.path()) + " is in use by another run");
  }
  EXPECT_TRUE(Verify(dir.path()).result.Passed());
}

#ifdef __linux__
// A listed entry that is not a regular file is refused without being opened: opening a device
// can act (a new terminal, a rewound tape). The system reports every open of the node.
TEST(Verify, ANodeThatIsNoFileIsNotOpened) {
  test::TempDir dir;
  Plant(dir / "a.bin", "alpha");
  ASSERT_EQ(mkfifo((dir / "node").c_str(), 0600), 0);
  Plant(dir / kManifestName, Digest("alpha") + "  a.bin\n" + Digest("x") + "  node\n");
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, (dir / "node").c_str(), IN_OPEN), 0);
  const Seen seen = Verify(dir.path());
  EXPECT_EQ(seen.lines, std::vector<std::string>{"Refused: node (not a regular file)"});
  alignas(inotify_event) char events[4096];
  EXPECT_LT(read(watch, events, sizeof events), 0) << "the node was opened";
  close(watch);
}
#endif

// A manifest that is not a bounded regular file, or holds a line too long or not a checksum
// line, is one failure at once.
TEST(Verify, AManifestThatIsNotABoundedFileFailsAtOnce) {
  struct Case {
    const char* name;
    std::function<bool(const fs::path& root)> prepare;  // false: the system cannot make it (links under Wine)
    std::string message;                                // after the manifest's path
  };
  const std::vector<Case> cases = {
      {"a folder", [](const fs::path& root) { return fs::create_directories(root / kManifestName); }, " is not a regular file"},
      {"a link",
       [](const fs::path& root) {
         Plant(root.parent_path() / "elsewhere", std::string(64, 'a') + "  x\n");
         return MakeFileLink(root.parent_path() / "elsewhere", root / kManifestName);
       },
       " is a link, not a file"},
#ifndef _WIN32
      {"a FIFO", [](const fs::path& root) { return mkfifo((root / kManifestName).c_str(), 0600) == 0; },
       " is not a regular file"},
#endif
      {"larger than 64 MiB",
       [](const fs::path& root) {
         std::ofstream(root / kManifestName, std::ios::binary) << "x";
         fs::resize_file(root / kManifestName, (std::uint64_t{64} << 20) + 1);
         return true;
       },
       " is larger than 64 MiB"},
      {"a line too long",
       [](const fs::path& root) {
         Plant(root / kManifestName, std::string(64, 'a') + "  " + std::string(kLongestManifestLine, 'n') + "\n");
         return true;
       },
       Message(" line 1 is longer than ", kLongestManifestLine, " bytes")},
      {"not a checksum line",
       [](const fs::path& root) {
         Plant(root / kManifestName, "# fine\n" + std::string(64, 'a') + "=x\n");
         return true;
       },
       " line 2 is not a checksum line"},
      {"only comments", [](const fs::path& root) {
         Plant(root / kManifestName, "# nothing\n\n");
         return true;
       },
       " lists no files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path root = dir / "out";
    fs::create_directories(root);
    if (!c.prepare(root)) {
      std::cout << "this system cannot make " << c.name << "; case left out\n";
      continue;
    }
    EXPECT_FAILURE(Verify(root), PathToUtf8(root / kManifestName) + c.message);
  }
}

// What sha256sum -c does not read either is no checksum line.
TEST(VerifyManifest, RefusesAMissingEmptyOrMalformedManifest) {
  test::TempDir dir;
  const auto quiet = [](Problem, const std::string&, const std::string&) {};
  EXPECT_THROW(VerifyFolder(dir.path(), quiet), std::runtime_error);
  const std::string digest(64, 'a');
  const std::vector<std::string> texts = {
      std::string(),
      digest + "\n",                                        // no name
      digest + " \n",                                       // a blank and no name
      digest.substr(1) + "  short\n",                       // 63 digits
      std::string(64, 'G') + "  not-hex\n",
      digest + "a  long\n",                                 // 65 digits
      digest + "x name\n",                                  // no blank after the digest
      "  # not a comment after blanks\n",
      "SHA256 (a) = " + digest.substr(1) + "\n",            // tagged, short digest
      "SHA256 (a) = " + digest + " \n",                     // tagged, a blank after the digest
      "SHA256 (a = " + digest + "\n",                       // tagged, no ')'
      "SHA256  (a) = " + digest + "\n",                     // tagged, two spaces before '('
      "sha256 (a) = " + digest + "\n",                      // tagged, lower-case tag
      "MD5 (a) = " + digest + "\n",
      "\\" + digest + "  a\\tb\n",                          // escaped, an escape it does not know
      "\\" + digest + "  a\\\n",                            // escaped, a lone backslash at the end
      digest + "  a\n" + digest + " b\n",                    // two spaces, then one blank
      digest + std::string("  a\0b\n", 7),                   // a NUL in the name
  };
  for (const std::string& text : texts) {
    std::ofstream(dir / kManifestName, std::ios::binary) << text;
    EXPECT_THROW(VerifyFolder(dir.path(), quiet), std::runtime_error) << text;
  }
}

}  // namespace
}  // namespace lumo::port
