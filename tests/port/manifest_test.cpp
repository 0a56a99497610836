// The manifest's paths: files below the root, named with forward slashes.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "port/manifest.h"

namespace lumo::port {
namespace {

// Checks how ManifestPath turns a file's path into its name relative to a root. The "." and "x/.."
// steps must fold away, and an empty string is the answer for the root itself or a path outside
// it, even one sharing the root's parent "out".
TEST(ManifestPath, NamesFilesBelowTheRootWithForwardSlashes) {
  const std::filesystem::path root = std::filesystem::path("out") / "tree";
  struct Case {
    std::filesystem::path file;
    std::string expected;
  };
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

// The one splitter keeps every part, empty ones too, so that the path rules see them; what the
// joiner writes splits back into its parts.
TEST(ManifestPath, SplitsAtEverySlashAndJoinsBack) {
  struct Case {
    std::string path;
    std::vector<std::string_view> parts;
  };
  const std::vector<Case> cases = {
      {"a.bin", {"a.bin"}},
      {"Worlds/Sound Banks/Common.bnk", {"Worlds", "Sound Banks", "Common.bnk"}},
      {"a//b/", {"a", "", "b", ""}},
      {"/abs", {"", "abs"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitManifestPath(c.path), c.parts) << c.path;
  const std::filesystem::path relative = std::filesystem::path("Worlds") / "." / "Lantern Harbour" / "a.brx";
  const std::string joined = JoinManifestPath(relative);
  EXPECT_EQ(joined, "Worlds/Lantern Harbour/a.brx");
  EXPECT_EQ(SplitManifestPath(joined), (std::vector<std::string_view>{"Worlds", "Lantern Harbour", "a.brx"}));
}

}  // namespace
}  // namespace lumo::port
