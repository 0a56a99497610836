// ADPCM decoding against hand-computed samples and the test encoder's own model, WAV files
// byte by byte, their failures, and the audio file names.

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "builders/temp_dir.h"
#include "builders/vag_encoder.h"
#include "common/output_tree.h"
#include "common/text.h"
#include "tests/support/expect_failure.h"
#include "tests/support/join_bytes.h"
#include "unpacker/adpcm_wav.h"

namespace lumo::pal {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::int16_t>;
using test::Join;

std::span<const std::byte> AsBytes(const Bytes& bytes) { return std::as_bytes(std::span(bytes)); }

Bytes Frame(std::uint8_t head, std::uint8_t flags, std::vector<std::uint8_t> data) {
  Bytes frame = {head, flags};
  data.resize(14, data.empty() ? 0 : data.back());  // the last given byte repeats to fill the frame
  frame.insert(frame.end(), data.begin(), data.end());
  return frame;
}

Samples Repeat(std::initializer_list<std::int16_t> pattern, std::size_t count) {
  Samples out;
  while (out.size() < count)
    for (std::int16_t value : pattern) out.push_back(value);
  out.resize(count);
  return out;
}

const Bytes kEndMarker = Frame(0x00, 0x01, {0x77});

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Samples Join(Samples a, const Samples& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(DecodeAdpcm, FrameRules) {
  struct Case {
    const char* name;
    Bytes input;
    Samples expected;  // the whole result, or its start when `prefixOnly`
    bool prefixOnly = false;
  };
  Samples almostMarker(28, 28672);  // filter 0, shift 0: nibble 7 is 28672
  almostMarker[26] = 4096;          // the last byte 0x71: nibble 1, then 7
  const Case cases[] = {
      {"filter 0, shift 12, nibbles 1", Frame(0x0C, 0x00, {0x11}), Samples(28, 1)},
      {"nibble 8 with shift 0, then 0", Frame(0x00, 0x00, {0x08}), Repeat({-32768, 0}, 28)},
      {"nibble 8 with shift 15", Frame(0x0F, 0x00, {0x88}), Samples(28, -1)},
      // 28672, then 28672 + 26880 clamps to 32767, and the clamped value predicts the rest.
      {"clamp high", Frame(0x10, 0x00, {0x77, 0x00}), {28672, 32767, 30719, 28799}, true},
      // -32768 - 30720 clamps to -32768; the prediction rounds towards minus infinity.
      {"clamp low", Frame(0x10, 0x00, {0x88, 0x00}), {-32768, -32768, -30720, -28800}, true},
      {"17 bytes: the last one is ignored", Join({Frame(0x0C, 0x00, {0x11}), {0x5A}}), Samples(28, 1)},
      {"fewer than 16 bytes", Bytes(15, 0x11), {}},
      {"end marker stops before later frames", Join({Frame(0x0C, 0, {0x11}), kEndMarker, Frame(0x0C, 0, {0x22})}),
       Samples(28, 1)},
      {"end marker first", Join({kEndMarker, Frame(0x0C, 0, {0x22})}), {}},
      {"00 01 followed by zeros is an ordinary frame", Frame(0x00, 0x01, {0x00}), Samples(28, 0)},
      {"00 01 with its last byte off the marker",
       Frame(0x00, 0x01, {0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x71}),
       almostMarker},
      {"a loop end flag does not stop", Join({Frame(0x0C, 0x03, {0x11}), Frame(0x0C, 0x01, {0x22})}),
       Join(Samples(28, 1), Samples(28, 2))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Samples got = DecodeAdpcm(AsBytes(c.input));
    if (c.prefixOnly) {
      ASSERT_EQ(got.size(), 28u);
      got.resize(c.expected.size());
    }
    EXPECT_EQ(got, c.expected);
  }
}

// Filters 2 to 4 with negative predictions (where rounding down and rounding towards zero
// differ), history carried across frames, and a skip frame between them that changes nothing.
TEST(DecodeAdpcm, FiltersAndHistoryAcrossFrames) {
  const Bytes frames[] = {
      Frame(0x04, 0x00, {0xD3}),  // filter 0, shift 4: 768, -768, ...
      Frame(0x4C, 0x00, {0x00}),  // filter 4, shift 12, nibbles 0: prediction alone
      Frame(0x2C, 0x00, {0x71}),  // filter 2, shift 12, nibbles 1, 7
      Frame(0x3A, 0x00, {0x9F}),  // filter 3, shift 10, nibbles F, 9
  };
  const Samples expected = {
      768,   -768,  768,   -768,  768,   -768,  768,   -768,  768,   -768,  768,   -768,  768,   -768,
      768,   -768,  768,   -768,  768,   -768,  768,   -768,  768,   -768,  768,   -768,  768,   -768,
      -2184, -3443, -4516, -5381, -6024, -6439, -6627, -6596, -6361, -5942, -5363, -4653, -3842, -2962,
      -2044, -1119, -217,  635,   1414,  2100,  2678,  3136,  3467,  3669,  3744,  3697,  3537,  3276,
      3014,  2761,  2513,  2279,  2054,  1846,  1649,  1470,  1303,  1154,  1016,  895,   784,   689,
      602,   529,   462,   407,   357,   318,   282,   255,   230,   213,   197,   188,   179,   176,
      112,   -8,    -112,  -193,  -203,  -173,  -94,   -23,   42,    56,    46,    -6,    -53,   -104,
      -118,  -119,  -85,   -56,   -17,   -6,    1,     -21,   -37,   -67,   -75,   -85,   -70,   -62,
  };
  EXPECT_EQ(DecodeAdpcm(AsBytes(Join({frames[0], frames[1], frames[2], frames[3]}))), expected);
  // Frames whose byte 0 is above 0x4F decode nothing and leave the history alone.
  for (std::uint8_t head : {0x50, 0x5C, 0xFF}) {
    SCOPED_TRACE(int(head));
    const Bytes skip = Frame(head, 0x00, {0xA5});
    EXPECT_EQ(DecodeAdpcm(AsBytes(Join({frames[0], skip, frames[1], skip, skip, frames[2], frames[3]}))), expected);
  }
}

// Encoded tones with every filter, skip frames, loop flags and garbage after the end marker
// decode to what the encoder's model reconstructs; fed in pieces of any length, the streaming
// decoder gives the same.
TEST(DecodeAdpcm, EncodedTonesWholeAndInPieces) {
  std::mt19937 random(7);
  struct Case {
    const char* name;
    test::VagOptions options;
    double amplitude;
  };
  test::VagOptions skips;
  skips.skipBefore = {0, 3, 4, 20};
  skips.loopStart = {2};
  skips.loopEnd = {5, 30};
  skips.tail = Join({Frame(0x0C, 0, {0x11}), Frame(0x4C, 0, {0x7F})});
  test::VagOptions loud;
  loud.largestShift = 0;  // large steps overshoot and clamp
  test::VagOptions noEnd;
  noEnd.endMarker = false;
  const Case cases[] = {
      {"best filter per frame", {}, 12000},
      {"skips, loop flags, tail after the end marker", skips, 9000},
      {"clamping", loud, 32000},
      {"no end marker", noEnd, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::VagEncoding vag = test::EncodeVag(test::Tone(1500, 0.013, c.amplitude), c.options);
    const Samples whole = DecodeAdpcm(AsBytes(vag.adpcm));
    EXPECT_EQ(whole, vag.decoded);

    AdpcmDecoder decoder;
    Samples pieces;
    for (std::size_t at = 0; at < vag.adpcm.size();) {
      const std::size_t length = std::min<std::size_t>(random() % 40, vag.adpcm.size() - at);
      const auto piece = AsBytes(vag.adpcm).subspan(at, length);
      Samples out(decoder.MaxSamples(length));
      out.resize(decoder.Decode(piece, out.data()));
      pieces.insert(pieces.end(), out.begin(), out.end());
      at += length;
    }
    EXPECT_EQ(pieces, whole);
    EXPECT_EQ(decoder.Ended(), c.options.endMarker);
  }
}

std::string Header(std::uint32_t dataBytes, std::uint16_t channels, std::uint32_t rate) {
  const auto le = [](std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
    return out;
  };
  return "RIFF" + le(dataBytes + 36, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(channels, 2) + le(rate, 4) +
         le(rate * channels * 2, 4) + le(channels * 2, 2) + le(16, 2) + "data" + le(dataBytes, 4);
}

TEST(WriteWav, BytesOfTheFile) {
  test::TempDir dir;
  WriteWav(OutputTree((dir / "empty.wav").parent_path()), (dir / "empty.wav").filename(), {}, 1, 22050);
  EXPECT_EQ(ReadFile(dir / "empty.wav"), Header(0, 1, 22050));
  EXPECT_EQ(ReadFile(dir / "empty.wav").size(), 44u);

  const Samples stereo = {1, -1, 0x1234, -32768, 32767, 0};
  WriteWav(OutputTree((dir / "stereo.wav").parent_path()), (dir / "stereo.wav").filename(), stereo, 2, 48000);
  EXPECT_EQ(ReadFile(dir / "stereo.wav"),
            Header(12, 2, 48000) + std::string("\x01\x00\xFF\xFF\x34\x12\x00\x80\xFF\x7F\x00\x00", 12));

  // Streamed in pieces, across the writer's chunk size: the same bytes as in one piece.
  const Samples tone = test::Tone(100000, 0.01, 20000);
  WriteWav(OutputTree((dir / "whole.wav").parent_path()), (dir / "whole.wav").filename(), tone, 1, 32000);
  WriteWavStream(OutputTree((dir / "pieces.wav").parent_path()), (dir / "pieces.wav").filename(), 1, 32000, [&](const WavSampleSink& sink) {
    for (std::size_t at = 0; at < tone.size(); at += 7777)
      sink(std::span(tone).subspan(at, std::min<std::size_t>(7777, tone.size() - at)));
  });
  EXPECT_EQ(ReadFile(dir / "pieces.wav"), ReadFile(dir / "whole.wav"));

  // ADPCM straight into a file: the samples DecodeAdpcm gives, and a replaced older file.
  test::VagOptions filterOne;
  filterOne.filter = 1;
  const test::VagEncoding vag = test::EncodeVag(test::Tone(130000, 0.007, 15000), filterOne);
  const Samples decoded = DecodeAdpcm(AsBytes(vag.adpcm));
  WriteWav(OutputTree((dir / "decoded.wav").parent_path()), (dir / "decoded.wav").filename(), decoded, 1, 44100);
  WriteAdpcmWav(OutputTree((dir / "whole.wav").parent_path()), (dir / "whole.wav").filename(), AsBytes(vag.adpcm), 44100);
  EXPECT_EQ(ReadFile(dir / "whole.wav"), ReadFile(dir / "decoded.wav"));
  EXPECT_FALSE(std::filesystem::exists(dir / "whole.wav.tmp"));
}

// A failing write leaves neither the final nor the temporary file, and an older file as it was.
TEST(WriteWav, FailuresLeaveOlderFiles) {
  test::TempDir dir;
  const auto path = dir / "VAG_0001_000010.wav";
  const auto temporary = dir / "VAG_0001_000010.wav.tmp";
  const std::string name = PathToUtf8(path);
  const Samples samples(1000, 5);
  const std::string older = "older file";
  const auto writeOlder = [&] { std::ofstream(path, std::ios::binary) << older; };

  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::function<void()> write;
    std::string message;
    bool olderStays;
  };
  const Case cases[] = {
      {"a name longer than a file name may be", writeOlder,
       [&] { WriteWav(OutputTree(dir.path()), std::string(253, 'w') + ".wav", samples, 1, 8000); },
       "Could not create " + PathToUtf8(dir / (std::string(253, 'w') + ".wav")), true},
      // The name earlier versions wrote to first is no longer in the way.
      {"folder at the old temporary name", [&] { writeOlder(), std::filesystem::create_directory(temporary); },
       [&] {
         WriteWav(OutputTree((path).parent_path()), (path).filename(), samples, 1, 8000);
         throw std::runtime_error("written");
       },
       "written", false},
      {"folder at the final name", [&] { std::filesystem::create_directory(path); },
       [&] { WriteWav(OutputTree((path).parent_path()), (path).filename(), samples, 1, 8000); }, "Could not write " + name, false},
      {"the samples' source fails midway", writeOlder,
       [&] {
         WriteWavStream(OutputTree((path).parent_path()), (path).filename(), 1, 8000, [&](const WavSampleSink& sink) {
           sink(samples);
           throw std::runtime_error("Could not read ISO");
         });
       },
       "Could not read ISO", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    EXPECT_FAILURE(c.write(), c.message);
    if (c.olderStays) {
      EXPECT_EQ(ReadFile(path), older);
    } else if (std::string(c.what) == "folder at the old temporary name") {
      EXPECT_EQ(ReadFile(path).size(), kWavHeaderBytes + 2000);
    } else {
      EXPECT_TRUE(std::filesystem::is_directory(path));
    }
    EXPECT_TRUE(!std::filesystem::exists(temporary) || std::filesystem::is_directory(temporary));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, std::filesystem::exists(temporary) ? 2u : 1u);  // no temporary file of any name left
    std::filesystem::remove_all(path);
    std::filesystem::remove_all(temporary);
  }
}

TEST(AudioFileName, Names) {
  struct Case {
    std::uint32_t id, sector;
    const char* name;
  };
  const Case cases[] = {
      {0xA, 0x1F, "VAG_000A_00001F.wav"},
      {0x12345, 0x1234567, "VAG_12345_1234567.wav"},
      {0xFFFFFFFF, 0xFFFFFFFF, "VAG_FFFFFFFF_FFFFFFFF.wav"},
      {0, 0, "VAG_0000_000000.wav"},
  };
  for (const Case& c : cases) EXPECT_EQ(AudioFileName({c.sector, 0, c.id}), c.name);
  EXPECT_EQ(MusicFileName(5), "MUSID_05.mus");
  EXPECT_EQ(MusicFileName(0x1AB), "MUSID_1AB.mus");
}

}  // namespace
}  // namespace lumo::pal
