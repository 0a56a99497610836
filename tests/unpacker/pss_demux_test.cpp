/*
 * Assembles movies from single packets or with a muxer and checks what DemultiplexPss takes from
 * them: the video bytes, and an audio entry with rate, channels and body for a private sub-stream.
 * DecodePssChannel then turns one channel of an entry into samples, which are compared with those
 * the test put in. The Demux fixture owns the movie bytes because the returned video points into
 * them, so the results of one run must be read before the next. The scan tests cover packet
 * boundaries, the others mostly headers, interleaving and ADPCM.
 */
#include "unpacker/pss_demux.h"

#include <gtest/gtest.h>

#include "builders/memory_image.h"
#include "builders/pss_muxer.h"
#include "tests/support/expect_failure.h"
#include "tests/support/join_bytes.h"

namespace lumo::pal {
namespace {

using test::AdpcmChannel;
using test::Join;
using test::LengthPrefixed;
using test::MovieBytes;
using test::PackHeader;
using test::PesPacket;
using test::PrivatePayload;
using test::SsTrack;

MovieBytes Text(const std::string& text) { return MovieBytes(text.begin(), text.end()); }

std::string AsText(const SplitBytes& bytes) {
  std::string out;
  for (const auto piece : bytes.Pieces()) out.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  return out;
}

std::vector<std::int16_t> Pcm(std::initializer_list<int> values) {
  return std::vector<std::int16_t>(values.begin(), values.end());
}

// Demultiplexes with no progress callback.
class Demux : public testing::Test {
 protected:
  // Copies the movie into the fixture first, since callers often pass temporaries and the returned
  // video refers to the bytes it was given. A second call refills movie_, after which streams from
  // the first must not be used.
  PssStreams Run(const MovieBytes& movie) {
    movie_.assign(reinterpret_cast<const std::byte*>(movie.data()),
                  reinterpret_cast<const std::byte*>(movie.data()) + movie.size());
    return DemultiplexPss(movie_, progress_);
  }
  // A movie with one sub-stream track and a little video.
  PssStreams RunTrack(const SsTrack& track, std::size_t audioChunk = 700) {
    // audioChunk sets how much track data goes into one packet, so a test can choose where blocks
    // and frames are split.
    test::PssLayout layout;
    layout.audioChunk = audioChunk;
    return Run(test::MuxPss(Text("video"), {track}, layout));
  }

  ProgressReporter progress_;
  std::vector<std::byte> movie_;
};

TEST_F(Demux, ScanFailures) {
  const MovieBytes video = PesPacket(0xE0, Text("abc"), 0);
  struct Case {
    const char* name;
    MovieBytes movie;
    std::string error;
  };
  MovieBytes longPes = PesPacket(0xE0, Text("abcdef"), 0);
  longPes.pop_back();
  MovieBytes badHeader = PesPacket(0xBD, Text("abcdef"), 0);
  // Byte 8 is the PES header length H. L = 9 counts two flag bytes, H itself and the six payload
  // bytes, so a header of 7 would put the payload's start beyond the packet's end.
  badHeader[8] = 7;  // H + 3 = 10 > L = 9
  const MovieBytes pack = PackHeader(0);
  // The truncated inputs are one byte short of a fixed part: 14 bytes for a pack header, 6 for a
  // start code with its length, 9 for a PES header. The 8-byte packets declare length 3, which
  // also runs past the end, so the expected text shows that the truncation check comes first.
  const Case cases[] = {
      {"pack header of 13 bytes", MovieBytes(pack.begin(), pack.begin() + 13),
       "Truncated PSS pack header"},
      {"system header of 5 bytes", Join({video, MovieBytes{0, 0, 1, 0xBB, 0}}), "Truncated PSS packet"},
      {"padding of 5 bytes", MovieBytes{0, 0, 1, 0xBE, 0}, "Truncated PSS packet"},
      {"video packet of 8 bytes", MovieBytes{0, 0, 1, 0xE0, 0, 3, 0x81, 0}, "Truncated PSS PES packet"},
      {"private packet of 8 bytes", MovieBytes{0, 0, 1, 0xBD, 0, 3, 0x81, 0}, "Truncated PSS PES packet"},
      {"packet one byte longer than the data", longPes, "Invalid PSS packet size"},
      {"header length beyond the packet", badHeader, "Invalid PSS payload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FAILURE(Run(c.movie), c.error);
  }
}

TEST_F(Demux, ScanEdges) {
  const MovieBytes a = PesPacket(0xE0, Text("A1"), 5);
  const MovieBytes b = PesPacket(0xE0, Text("B2"), 0);
  // Unlike the 13-byte header in ScanFailures, this one keeps its fixed 14 bytes and loses only
  // the last of seven stuffing bytes, which is no error.
  MovieBytes cutPack = PackHeader(7);
  cutPack.pop_back();
  MovieBytes cutSystem = LengthPrefixed(0x1BB, 20);
  cutSystem.pop_back();
  MovieBytes cutPadding = LengthPrefixed(0x1BE, 3);
  cutPadding.pop_back();
  struct Case {
    const char* name;
    MovieBytes movie;
    std::string video;
  };
  // Where b follows a cut pack header or cut padding, stepping over the declared length also takes
  // b's first zero byte. The rest no longer begins with a start code, so only A1 comes out.
  const Case cases[] = {
      {"no program end: scanned to the last start code", Join({PackHeader(0), a, b, MovieBytes{0, 0, 1}}), "A1B2"},
      {"stuffing 7 makes a 21-byte pack header", Join({PackHeader(7), a, PackHeader(3), b}), "A1B2"},
      {"stuffing past the end ends quietly", Join({a, cutPack, b}), "A1"},
      {"system header past the end ends quietly", Join({a, cutSystem}), "A1"},
      {"padding past the end ends quietly", Join({a, cutPadding, b}), "A1"},
      {"system header and padding are stepped over",
       Join({PackHeader(1), LengthPrefixed(0x1BB, 12), a, LengthPrefixed(0x1BE, 40), b}), "A1B2"},
      {"program end stops the scan", Join({a, test::ProgramEnd(), b}), "A1"},
      // Unknown codes and bytes between elements move the scan on one byte at a time, so a
      // packet inside an MPEG audio packet, or inside 0x1BC and 0x1BF packets, is found.
      {"MPEG audio packets are scanned through", Join({PesPacket(0xC0, b, 0), a}), "B2A1"},
      {"stream 0xDF and codes 0x1BC, 0x1BF are scanned through",
       Join({PesPacket(0xDF, Text("x")), PesPacket(0xBC, a), PesPacket(0xBF, b, 2)}), "A1B2"},
      {"bytes between elements", Join({Text("\x01\x00\x00"), a, MovieBytes{0, 0, 0, 1}, b, MovieBytes{0, 0}}),
       "A1B2"},
      {"a packet with an empty payload", Join({PesPacket(0xE0, {}, 0), a}), "A1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PssStreams streams = Run(c.movie);
    EXPECT_EQ(AsText(streams.video), c.video);
    EXPECT_TRUE(streams.audio.empty());
  }
}

TEST_F(Demux, VideoIsTakenFromTheMovieUncopied) {
  MovieBytes video(100000);
  // i * 7 alone repeats every 256 bytes; adding i / 256 shifts each round, so byte 0 is 0 and byte
  // 256 is 1, and a lost or swapped piece shows up.
  for (std::size_t i = 0; i < video.size(); ++i) video[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  const PssStreams streams = Run(test::MuxPss(video, {}));
  EXPECT_EQ(AsText(streams.video), std::string(video.begin(), video.end()));
  for (const auto piece : streams.video.Pieces()) {
    EXPECT_GE(piece.data(), movie_.data());
    EXPECT_LE(piece.data() + piece.size(), movie_.data() + movie_.size());
  }
}

TEST_F(Demux, PrivatePayloadsOfFourAndFiveBytes) {
  SsTrack track;
  track.format = 1;
  track.body = test::PcmBytes(Pcm({1, 2, 3}), false);
  const MovieBytes data = track.Data();
  // The track's data in its own packets, with packets of 4-byte payloads (nothing) and a
  // 5-byte payload (one byte) of other sub-streams around it.
  const MovieBytes movie =
      Join({PesPacket(0xBD, MovieBytes{0xFF, 0, 0, 9}), PesPacket(0xBD, PrivatePayload(4, data)),
            PesPacket(0xBD, MovieBytes{0xFF, 0, 0, 4}), PesPacket(0xE0, Text("v"))});
  // Stream 9 appears only as a bare four-byte prefix, so it must not count as a stream; otherwise
  // its missing headers would make the run fail.
  const PssStreams streams = Run(movie);
  ASSERT_EQ(streams.audio.size(), 1u);
  EXPECT_EQ(streams.audio[0].streamId, 4);
  EXPECT_EQ(DecodePssChannel(streams.audio[0], 0), Pcm({1, 2, 3}));

  // One data byte after the prefix is enough to create stream 7, and its missing headers then fail
  // the whole movie, although stream 4 is good.
  EXPECT_FAILURE(Run(Join({movie, PesPacket(0xBD, MovieBytes{0xFF, 0, 0, 7, 'S'})})),
                 "PSS audio headers were not found for stream 7");
}

TEST_F(Demux, AudioHeaderFailures) {
  SsTrack good;
  good.subStream = 3;
  good.format = 1;
  good.body = test::PcmBytes(Pcm({5, 6}), false);
  struct Case {
    const char* name;
    MovieBytes data;  // the whole sub-stream
    std::string error;
  };
  const MovieBytes header = good.Header();
  // Overwrites one little-endian 32-bit header field. The cases use offset 8 for the format, 12
  // for the rate, 16 for the channel count and 36 for the body size.
  const auto headerWith = [&](std::size_t at, std::uint32_t value) {
    MovieBytes data = good.Data();
    for (int i = 0; i < 4; ++i) data[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    return data;
  };
  // Forty bytes are the header alone: the SSbd tag at 32, its size at 36 and then nothing, though
  // the size field still promises a body.
  MovieBytes bodyless = header;
  bodyless.resize(40);
  const std::string notFound = "PSS audio headers were not found for stream 3";
  const std::string incomplete = "PSS audio stream 3 is incomplete";
  // Channel counts 0 and 3 make a stream incomplete, while 256 and 0x01000001, which do not fit in
  // a byte, get their own message. Reading just the low byte would take 0x01000001 for mono. In
  // the 31-byte case both tags and the body size are present, but the data is one byte short of
  // 32.
  const Case cases[] = {
      {"no SShd", Text("SSbd....SSbd...."), notFound},
      {"SShd with 11 bytes", Join({Text("SShd"), MovieBytes(7, 0)}), notFound},
      {"no SSbd", MovieBytes(header.begin(), header.begin() + 32), notFound},
      {"SSbd only before h + 8", Join({Text("SShdSSbd"), MovieBytes(40, 0)}), notFound},
      {"31 bytes from SShd", Join({Text("SShd....SSbd"), MovieBytes{4, 0, 0, 0}, MovieBytes(15, 1)}), notFound},
      {"SSbd with 7 bytes", Join({MovieBytes(header.begin(), header.begin() + 32), Text("SSbd123")}), notFound},
      {"channel count 256", headerWith(16, 256), "Invalid PSS channel count"},
      {"channel count 0x01000001", headerWith(16, 0x01000001), "Invalid PSS channel count"},
      {"body size 0", headerWith(36, 0), incomplete},
      {"no body bytes", bodyless, incomplete},
      {"no channels", headerWith(16, 0), incomplete},
      {"three channels", headerWith(16, 3), incomplete},
      {"rate 0", headerWith(12, 0), incomplete},
      {"format 3", headerWith(8, 3), "Unsupported PSS audio format 3"},
      {"format 17", headerWith(8, 17), "Unsupported PSS audio format 17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FAILURE(Run(Join({PesPacket(0xE0, Text("v")), PesPacket(0xBD, PrivatePayload(3, c.data))})), c.error);
  }
  // The checks come in order: an incomplete stream with an unknown format is incomplete.
  MovieBytes both = headerWith(8, 5);
  both[12] = both[13] = both[14] = both[15] = 0;
  EXPECT_FAILURE(Run(PesPacket(0xBD, PrivatePayload(3, both))), incomplete);
  // Streams are checked in ascending number, whatever their packet order.
  EXPECT_FAILURE(Run(Join({PesPacket(0xBD, PrivatePayload(9, Text("x"))), PesPacket(0xBD, PrivatePayload(2, Text("y")))})),
                 "PSS audio headers were not found for stream 2");
}

TEST_F(Demux, HeadersAcrossPacketsAndWhereTheyStart) {
  SsTrack track;
  track.subStream = 255;
  track.format = 0;
  track.rate = 11025;
  track.body = test::PcmBytes(Pcm({-2, 300, -32768, 32767, 7}), true);
  track.body.push_back(0x55);  // an odd last byte is dropped
  // The lead puts a near miss of SShd and a body tag ahead of the real header; neither may be
  // taken for the start.
  track.lead = Text("SSh-SSbd");
  // "SSbd" in the header size field (h + 4) is not the body tag: the search starts at h + 8.
  SsTrack early = track;
  early.subStream = 0;
  early.format = 1;
  early.body = test::PcmBytes(Pcm({1, -1}), false);
  // A body size beyond the data is cut to the data.
  early.bodySize = 1000;
  MovieBytes earlyData = early.Data();
  for (int i = 0; i < 4; ++i) earlyData[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>("SSbd"[i]);
  // Chunks of 1 and 3 bytes split the four-letter tags over several packets, while 5000 puts the
  // whole track in one, so the search must work on the joined data.
  for (const std::size_t chunk : {1u, 3u, 13u, 5000u}) {
    SCOPED_TRACE(chunk);
    test::PssLayout layout;
    layout.audioChunk = chunk;
    MovieBytes movie = test::MuxPss(Text("video"), {track}, layout);
    const MovieBytes second = PesPacket(0xBD, PrivatePayload(0, earlyData), 3);
    movie.insert(movie.begin(), second.begin(), second.end());
    const PssStreams streams = Run(movie);
    ASSERT_EQ(streams.audio.size(), 2u);
    EXPECT_EQ(streams.audio[0].streamId, 0);
    EXPECT_EQ(DecodePssChannel(streams.audio[0], 0), Pcm({1, -1}));
    EXPECT_EQ(streams.audio[1].streamId, 255);
    EXPECT_EQ(streams.audio[1].sampleRate, 11025u);
    EXPECT_EQ(streams.audio[1].channels, 1);
    EXPECT_EQ(DecodePssChannel(streams.audio[1], 0), Pcm({-2, 300, -32768, 32767, 7}));
  }
}

TEST_F(Demux, StereoBlocksAlternateFromTheFirstChannel) {
  struct Case {
    const char* name;
    std::uint32_t interleave;  // as in the header
    std::size_t body;          // bytes
    std::uint64_t first, second;
  };
  // 5000 bytes split into blocks of 2048, 2048 and 904 for channels 0, 1 and 0, which gives 2952
  // and 2048. With 28 bytes in blocks of 8, the last 4 go to the second channel, so it ends with
  // 12.
  const Case cases[] = {
      {"interleave 0 means 2048", 0, 5000, 2048 + 904, 2048},
      {"whole blocks", 8, 32, 16, 16},
      {"a partial block for the second channel", 8, 28, 16, 12},
      {"one partial block", 512, 100, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SsTrack track;
    track.format = 1;
    track.channels = 2;
    track.interleave = c.interleave;
    std::vector<std::int16_t> values;
    for (std::size_t i = 0; i < c.body / 2; ++i) values.push_back(static_cast<std::int16_t>(i));
    track.body = test::PcmBytes(values, false);
    const PssStreams streams = RunTrack(track, 300);
    ASSERT_EQ(streams.audio.size(), 1u);
    const PssStreams::Audio& audio = streams.audio[0];
    EXPECT_EQ(audio.ChannelBytes(0), c.first);
    EXPECT_EQ(audio.ChannelBytes(1), c.second);
    // Channel samples: the values of the channel's blocks, in order.
    const std::size_t block = (c.interleave == 0 ? 2048 : c.interleave) / 2;
    std::vector<std::int16_t> first, second;
    for (std::size_t i = 0; i < values.size(); ++i) (i / block % 2 == 0 ? first : second).push_back(values[i]);
    EXPECT_EQ(DecodePssChannel(audio, 0), first);
    EXPECT_EQ(DecodePssChannel(audio, 1), second);
  }
}

TEST_F(Demux, AdpcmChannelsKeepTheirOwnLengths) {
  // Formats 2 and 16 decode alike; skip frames give nothing, the end marker ends a channel,
  // and a frame straddling two packets and two decoder chunks decodes whole.
  AdpcmChannel left, right;
  left.AddFrames(3000, 4, 1);  // more than one decode chunk of this channel
  left.AddSkipFrame();
  left.AddFrames(199, 12, 2);
  right.AddFrames(100, 0, 3);
  right.AddEndMarker();
  right.AddFrames(3099, 9, 4);
  // Both sides have 3200 frames of 16 bytes: 3000 + 1 + 199 on the left, 100 + 1 + 3099 on the
  // right. That makes 51200 bytes, so interleaving leaves no partial block.
  ASSERT_EQ(left.bytes.size(), 50u * 0x400);  // whole blocks
  ASSERT_EQ(right.bytes.size(), left.bytes.size());
  for (const std::uint32_t format : {2u, 16u}) {
    SCOPED_TRACE(format);
    SsTrack track;
    track.format = format;
    track.channels = 2;
    track.interleave = 0x400;
    track.body = test::InterleaveBlocks(left.bytes, right.bytes, 0x400);
    // 2001 is 125 * 16 + 1, so packet ends cut through frames.
    const PssStreams streams = RunTrack(track, 2001);
    ASSERT_EQ(streams.audio.size(), 1u);
    std::vector<std::int16_t> expectedLeft = left.samples;
    EXPECT_EQ(DecodePssChannel(streams.audio[0], 0), expectedLeft);
    // Only the 100 frames ahead of the end marker count, at 28 samples each: 2800. The left
    // channel, taken from the same body, must still run to its own end.
    std::vector<std::int16_t> expectedRight(right.samples.begin(), right.samples.begin() + 100 * 28);
    EXPECT_EQ(DecodePssChannel(streams.audio[0], 1), expectedRight);
  }
}

}  // namespace
}  // namespace lumo::pal
