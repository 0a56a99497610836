// The manifest's paths: files below the root, named with forward slashes.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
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

}  // namespace
}  // namespace lumo::port
