// Independent tools as oracles: ffmpeg decodes "VAGp" files of filter-0 frames made from a sox
// tone exactly as we do (its rounding differs from ours only where a prediction filter is used,
// so filters 1 to 4 are checked against hand-computed tables elsewhere); soxi, ffprobe and sox
// read our WAV files back.

#include <gtest/gtest.h>

#include <fstream>

#include "builders/temp_dir.h"
#include "builders/test_disc.h"
#include "builders/vag_encoder.h"
#include "common/output_tree.h"
#include "unpacker/adpcm_wav.h"

namespace lumo::pal {
namespace {

using Samples = std::vector<std::int16_t>;

Samples FromS16(const std::string& bytes) {
  Samples samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(std::uint8_t(bytes[2 * i]) | std::uint8_t(bytes[2 * i + 1]) << 8);
  return samples;
}

TEST(AudioOracles, FfmpegDecodesOurFilterZeroFramesAlike) {
  test::TempDir dir;
  const Samples tone = FromS16(test::RunCommand("sox -n -r 22050 -b 16 -c 1 -e signed -t raw - synth 0.4 sine 300-2000 vol 0.6"));
  ASSERT_GT(tone.size(), 8000u);
  test::VagOptions options;
  options.filter = 0;
  options.skipBefore = {10, 11};
  options.tail = std::vector<std::uint8_t>(64, 0x23);  // after the end marker: not ours to decode
  const test::VagEncoding vag = test::EncodeVag(tone, options);
  const auto file = test::MakeVagFile(vag.adpcm, 22050, static_cast<std::uint32_t>(vag.adpcm.size()));
  std::ofstream(dir / "tone.vag", std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));

  const Samples ours = DecodeAdpcm(std::as_bytes(std::span(vag.adpcm)));
  Samples theirs = FromS16(test::RunCommand("ffmpeg -v quiet -i " + test::Quote(dir / "tone.vag") + " -f s16le -"));
  ASSERT_GE(theirs.size(), ours.size());
  theirs.resize(ours.size());  // ffmpeg decodes on past the end marker
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(ours.size(), (tone.size() + 27) / 28 * 28);
}

TEST(AudioOracles, ToolsReadOurWavFiles) {
  test::TempDir dir;
  struct Case {
    std::uint16_t channels;
    std::uint32_t rate;
    std::size_t frames;
  };
  for (const Case c : {Case{1, 22050, 30001}, Case{2, 48000, 12345}, Case{1, 4000, 0}}) {
    SCOPED_TRACE(c.channels);
    const Samples samples = test::Tone(c.frames * c.channels, 0.003, 25000);
    const auto path = dir / ("out" + std::to_string(c.channels) + "-" + std::to_string(c.rate) + ".wav");
    WriteWav(OutputTree((path).parent_path()), (path).filename(), samples, c.channels, c.rate);
    const std::string q = test::Quote(path);
    EXPECT_EQ(test::RunCommand("soxi -c " + q), std::to_string(c.channels) + "\n");
    EXPECT_EQ(test::RunCommand("soxi -r " + q), std::to_string(c.rate) + "\n");
    EXPECT_EQ(test::RunCommand("soxi -s " + q), std::to_string(c.frames) + "\n");
    EXPECT_EQ(test::RunCommand("ffprobe -v error -show_entries stream=channels,sample_rate,codec_name -of csv=p=0 " + q),
              "pcm_s16le," + std::to_string(c.rate) + "," + std::to_string(c.channels) + "\n");
    if (c.frames != 0) {
      EXPECT_EQ(FromS16(test::RunCommand("sox " + q + " -t s16 -")), samples);
    }
  }
}

}  // namespace
}  // namespace lumo::pal
