// Names as the port prints and records them: escaped as sha256sum escapes them, with every
// control character escaped on the screen; a manifest line's name reads back as it was.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builders/temp_dir.h"
#include "port/manifest.h"
#include "port/shown_text.h"
#include "tests/support/files.h"

namespace lumo::port {
namespace {

TEST(ShownText, EscapesBackslashesAndControlCharacters) {
  struct Case {
    std::string name, screen, manifest;
  };
  const std::vector<Case> cases = {
      {"Worlds/Lantern Harbour.brx", "Worlds/Lantern Harbour.brx", "Worlds/Lantern Harbour.brx"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"back\\slash", "\\back\\\\slash", "\\back\\\\slash"},
      {"line\nfeed", "\\line\\nfeed", "\\line\\nfeed"},
      {"carriage\rreturn", "\\carriage\\rreturn", "\\carriage\\rreturn"},
      {"tab\there", "\\tab\\there", "tab\there"},
      {"\x1B[2Jcleared", "\\\\x1b[2Jcleared", "\x1B[2Jcleared"},
      {"del\x7F", "\\del\\x7f", "del\x7F"},
      {"c1 \xC2\x9B" "2J", "\\c1 \\xc2\\x9b2J", "c1 \xC2\x9B" "2J"},
      {"\xC2\xA0no-break space", "\xC2\xA0no-break space", "\xC2\xA0no-break space"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShownName(c.name), c.screen) << c.name;
    EXPECT_EQ(EscapedForManifest(c.name), c.manifest) << c.name;
  }
  // In native paths and messages a backslash separates names on Windows and stays there.
#ifdef _WIN32
  EXPECT_EQ(ShownText("Could not write out\\a\n.brx"), "\\Could not write out\\a\\n.brx");
#else
  EXPECT_EQ(ShownText("Could not write out/a\\b\n.brx"), "\\Could not write out/a\\\\b\\n.brx");
#endif
}

#ifndef _WIN32
// What the manifest writer escapes, its reader unescapes.
TEST(ShownText, AManifestsNamesReadBackAsTheyWere) {
  test::TempDir dir;
  const std::vector<std::string> names = {"plain.bin", "back\\slash", "line\nfeed", "\rcarriage", "\\\\n"};
  std::vector<ManifestEntry> entries;
  for (const std::string& name : names) entries.push_back({name, std::string(64, 'a'), 0});
  WriteManifest(dir.path(), entries);
  const std::vector<ManifestLine> lines = ParseManifest(test::ReadAll(dir / kManifestName), "SHA256SUMS");
  ASSERT_EQ(lines.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(lines[i].path, names[i]);
}
#endif

}  // namespace
}  // namespace lumo::port
