// What the port says of an input that is not a disc image it reads, before anything is written.

#include "port/image_survey.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "builders/temp_dir.h"

namespace lumo::port {
namespace {

std::optional<std::string> Recognised(const test::TempDir& dir, const std::string& content) {
  const auto path = dir / "input";
  std::ofstream(path, std::ios::binary) << content;
  return RecogniseInput(path);
}

TEST(RecogniseInput, CueSheetsAreNamedWithTheImageTheyName) {
  struct Case {
    const char* content;
    const char* named;  // the image the line names; nullptr: not taken for a cue sheet
  };
  const Case cases[] = {
      {"FILE \"Disc Image.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n", "Disc Image.bin"},
      {"REM made by hand\nfile disc.bin binary\ntrack 1 mode1/2048\n", "disc.bin"},
      {"FILE first.bin BINARY\nTRACK 01 MODE1/2352\nFILE second.bin BINARY\nTRACK 02 AUDIO\n", "first.bin"},
      {"\tFILE\t\"tabbed name.img\"\tBINARY\n\tTRACK 01 MODE1/2048\n", "tabbed name.img"},
      {"FILE disc.bin BINARY\n", nullptr},                   // no track
      {"TRACK 01 MODE1/2048\n", nullptr},                    // no file
      {"FILE \"open quote BINARY\nTRACK 01 AUDIO\n", nullptr},
      {"FILE disc.bin BINARY\nTRACK one MODE1/2048\n", nullptr},
      {"PROFILE disc.bin BINARY\nTRACK 01 AUDIO\n", nullptr},
  };
  const test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const std::optional<std::string> line = Recognised(dir, c.content);
    ASSERT_TRUE(line.has_value());  // every one of these is text, which is not a disc image either
    const bool namesCue = line->find("a cue sheet") != std::string::npos;
    EXPECT_EQ(namesCue, c.named != nullptr) << *line;
    if (c.named != nullptr) {
      EXPECT_NE(line->find(std::string("(") + c.named + ")"), std::string::npos) << *line;
    }
  }
}

}  // namespace
}  // namespace lumo::port
