// Verification stays inside its folder and is bounded: hostile entries and manifests, links and
// unlisted files.

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "builders/temp_dir.h"
#include "common/text.h"
#include "port/manifest.h"
#include "port/sha256.h"
#include "port/verify.h"
#include "tests/support/expect_failure.h"
#include "tests/support/files.h"

#ifndef _WIN32
#include <sys/stat.h>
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
      {PathToUtf8(dir / "secret.txt"), "Refused: " + PathToUtf8(dir / "secret.txt") + " (not a path inside the folder)"},
      {"/etc/passwd", "Refused: /etc/passwd (not a path inside the folder)"},
      {"..\\secret.txt", "Refused: ..\\secret.txt (not a path inside the folder)"},
      {"\\secret.txt", "Refused: \\secret.txt (not a path inside the folder)"},
      {"Z:\\tmp\\secret.txt", "Refused: Z:\\tmp\\secret.txt (not a path inside the folder)"},
      {"C:secret.txt", "Refused: C:secret.txt (not a path inside the folder)"},
      {"./good.bin", "Refused: ./good.bin (not a path inside the folder)"},
      {"a//good.bin", "Refused: a//good.bin (not a path inside the folder)"},
      {"good.bin/", "Refused: good.bin/ (not a path inside the folder)"},
      {"SHA256SUMS", "Refused: SHA256SUMS (not a path inside the folder)"},
      {"folder", "Refused: folder (not a regular file)"},
  };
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
  EXPECT_EQ(seen.result.refused.size(), cases.size());
  EXPECT_FALSE(seen.result.Passed());
}

// What sha256sum -c reads is read: upper-case digests, the binary marker, CR LF, comments.
TEST(Verify, ReadsWhatSha256sumReads) {
  test::TempDir dir;
  Plant(dir / "a.bin", "alpha");
  Plant(dir / "Worlds" / "b c.bin", "beta");
  std::string upper = Digest("alpha");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Plant(dir / kManifestName, "# made by hand\r\n" + upper + " *a.bin\r\n\r\n" + Digest("beta") + "  Worlds/b c.bin\r\n");
  const Seen seen = Verify(dir.path());
  EXPECT_TRUE(seen.lines.empty()) << seen.lines.front();
  EXPECT_EQ(seen.result.checked, 2u);
  EXPECT_EQ(seen.result.matched, 2u);
  EXPECT_TRUE(seen.result.Passed());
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
         Plant(root / kManifestName, std::string(64, 'a') + "  " + std::string(5000, 'n') + "\n");
         return true;
       },
       " line 1 is longer than 4162 bytes"},
      {"not a checksum line",
       [](const fs::path& root) {
         Plant(root / kManifestName, "# fine\n" + std::string(64, 'a') + "\tx\n");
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

TEST(VerifyManifest, RefusesAMissingEmptyOrMalformedManifest) {
  test::TempDir dir;
  const auto quiet = [](Problem, const std::string&, const std::string&) {};
  EXPECT_THROW(VerifyFolder(dir.path(), quiet), std::runtime_error);
  const std::string digest(64, 'a');
  for (const std::string& text : {std::string(), digest + " one-space\n", digest.substr(1) + "  short\n",
                                  std::string(64, 'G') + "  not-hex\n", digest + "  \n"}) {
    std::ofstream(dir / kManifestName, std::ios::binary) << text;
    EXPECT_THROW(VerifyFolder(dir.path(), quiet), std::runtime_error) << text;
  }
}

}  // namespace
}  // namespace lumo::port
