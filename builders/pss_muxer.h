#pragma once
// Builds cutscene movies for the tests: MPEG-2 program streams with pack headers (0 to 7
// stuffing bytes), a system header, padding packets, video packets (stream 0xE0) and private
// stream 1 packets whose payload starts with a four-byte prefix naming the sound sub-stream.
// Each sound track is an "SShd" header and an "SSbd" body, split across as many packets as its
// chunk size asks for (so a header may straddle packets). Also the pieces that build a track's
// body: PCM in either byte order, filter-0 ADPCM frames whose samples are known exactly, skip
// frames and end markers, and the block interleave of two channels.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumo::test {

using MovieBytes = std::vector<std::uint8_t>;

inline void AppendBigEndian(MovieBytes& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
inline void AppendLittleEndian(MovieBytes& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
inline void AppendText(MovieBytes& out, const std::string& text) {
  for (const char c : text) out.push_back(static_cast<std::uint8_t>(c));
}

// ---------------------------------------------------------------------------------------------
// Program stream elements

// An MPEG-2 pack header: start code, system clock reference, mux rate, then `stuffing` (0 to 7)
// bytes 0xFF, counted in the low three bits of byte 13.
inline MovieBytes PackHeader(unsigned stuffing, std::uint64_t clock = 0) {
  MovieBytes out;
  AppendBigEndian(out, 0x000001BA, 4);
  const std::uint64_t scr = clock & 0x1FFFFFFFFull;
  out.push_back(static_cast<std::uint8_t>(0x44 | ((scr >> 27) & 0x38) | ((scr >> 28) & 0x03)));
  out.push_back(static_cast<std::uint8_t>(scr >> 20));
  out.push_back(static_cast<std::uint8_t>(((scr >> 12) & 0xF8) | 0x04 | ((scr >> 13) & 0x03)));
  out.push_back(static_cast<std::uint8_t>(scr >> 5));
  out.push_back(static_cast<std::uint8_t>(((scr << 3) & 0xF8) | 0x04));
  out.push_back(0x01);                   // clock extension and marker
  AppendBigEndian(out, 0x0189C3, 3);     // mux rate with markers
  out.push_back(static_cast<std::uint8_t>(0xF8 | (stuffing & 7)));
  out.insert(out.end(), stuffing & 7, 0xFF);
  return out;
}

// A system header (0x1BB) or padding packet (0x1BE) with `length` bytes after its length field.
inline MovieBytes LengthPrefixed(std::uint32_t code, std::uint16_t length) {
  MovieBytes out;
  AppendBigEndian(out, code, 4);
  AppendBigEndian(out, length, 2);
  if (code == 0x000001BB && length >= 6) {
    // rate bound, audio and video bounds, then one stream entry per 3 bytes that fit
    const std::uint8_t head[] = {0x80, 0xC4, 0xE1, 0x04, 0xE1, 0xFF};
    out.insert(out.end(), head, head + 6);
    for (unsigned i = 6; i + 3 <= length; i += 3) {
      const std::uint8_t entry[] = {static_cast<std::uint8_t>(i == 6 ? 0xE0 : 0xBD), 0xE0, 0x20};
      out.insert(out.end(), entry, entry + 3);
    }
    out.resize(6 + length, 0xFF);
  } else {
    out.insert(out.end(), length, 0xFF);
  }
  return out;
}

// A PES packet of stream `id` (0xE0 video, 0xBD private stream 1, 0xC0 MPEG audio, ...) with a
// header data length `headerLength` (a time stamp when 5, otherwise stuffing) and the payload.
inline MovieBytes PesPacket(std::uint8_t id, const MovieBytes& payload, std::uint8_t headerLength = 5,
                            std::uint64_t pts = 0) {
  MovieBytes out;
  AppendBigEndian(out, 0x00000100u | id, 4);
  AppendBigEndian(out, 3 + headerLength + payload.size(), 2);
  out.push_back(0x81);
  out.push_back(headerLength >= 5 ? 0x80 : 0x00);
  out.push_back(headerLength);
  if (headerLength >= 5) {
    out.push_back(static_cast<std::uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
    out.push_back(static_cast<std::uint8_t>(pts >> 22));
    out.push_back(static_cast<std::uint8_t>((pts >> 14) | 1));
    out.push_back(static_cast<std::uint8_t>(pts >> 7));
    out.push_back(static_cast<std::uint8_t>((pts << 1) | 1));
    out.insert(out.end(), headerLength - 5, 0xFF);
  } else {
    out.insert(out.end(), headerLength, 0xFF);
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The payload of a private stream 1 packet: the prefix, whose fourth byte is the sub-stream.
inline MovieBytes PrivatePayload(std::uint8_t subStream, const MovieBytes& data) {
  MovieBytes out(4 + data.size());
  out[0] = 0xFF;
  out[3] = subStream;
  for (std::size_t i = 0; i < data.size(); ++i) out[4 + i] = data[i];
  return out;
}

inline MovieBytes ProgramEnd() { return {0x00, 0x00, 0x01, 0xB9}; }

// ---------------------------------------------------------------------------------------------
// Sound tracks

struct SsTrack {
  std::uint8_t subStream = 1;
  std::uint32_t format = 16;  // 0 big-endian PCM, 1 little-endian PCM, 2 and 16 ADPCM
  std::uint32_t rate = 22050;
  std::uint32_t channels = 1;
  std::uint32_t interleave = 0;  // 0 means 2048
  MovieBytes body;
  std::optional<std::uint32_t> bodySize;  // the "SSbd" size field; the body's size by default
  MovieBytes lead;                         // bytes of the sub-stream before "SShd"

  // "SShd", header size, format, rate, channels, interleave, two loop points; "SSbd", size.
  MovieBytes Header() const {
    MovieBytes out;
    AppendText(out, "SShd");
    AppendLittleEndian(out, 0x18, 4);
    AppendLittleEndian(out, format, 4);
    AppendLittleEndian(out, rate, 4);
    AppendLittleEndian(out, channels, 4);
    AppendLittleEndian(out, interleave, 4);
    AppendLittleEndian(out, 0xFFFFFFFF, 4);
    AppendLittleEndian(out, 0xFFFFFFFF, 4);
    AppendText(out, "SSbd");
    AppendLittleEndian(out, bodySize.value_or(static_cast<std::uint32_t>(body.size())), 4);
    return out;
  }
  // The whole sub-stream: lead, header, body. Without the lead it is a standalone sound file.
  MovieBytes Data() const {
    MovieBytes out = lead;
    const MovieBytes header = Header();
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
};

// 16-bit samples as PCM bytes.
inline MovieBytes PcmBytes(const std::vector<std::int16_t>& samples, bool bigEndian) {
  MovieBytes out;
  for (const std::int16_t sample : samples) {
    if (bigEndian) {
      AppendBigEndian(out, static_cast<std::uint16_t>(sample), 2);
    } else {
      AppendLittleEndian(out, static_cast<std::uint16_t>(sample), 2);
    }
  }
  return out;
}

// One channel of filter-0 ADPCM frames with their exact samples: with filter 0 the prediction
// is 0, so each sample is the signed nibble shifted to the top of 16 bits and right by `shift`.
struct AdpcmChannel {
  MovieBytes bytes;
  std::vector<std::int16_t> samples;

  // `frames` frames of nibbles from a simple generator seeded by `seed`.
  void AddFrames(unsigned frames, unsigned shift, std::uint32_t seed) {
    for (unsigned f = 0; f < frames; ++f) {
      bytes.push_back(static_cast<std::uint8_t>(shift & 0x0F));  // filter 0
      bytes.push_back(0x00);
      for (unsigned i = 0; i < 14; ++i) {
        seed = seed * 1103515245u + 12345u;
        const std::uint8_t pair = static_cast<std::uint8_t>(seed >> 16);
        bytes.push_back(pair);
        for (const unsigned nibble : {unsigned{pair} & 0x0Fu, unsigned{pair} >> 4u}) {
          const auto top = static_cast<std::int16_t>(static_cast<std::uint16_t>(nibble << 12));
          samples.push_back(static_cast<std::int16_t>(top >> (shift & 0x0F)));
        }
      }
    }
  }
  // A frame with no filter of that number (byte 0 above 0x4F): it gives no samples.
  void AddSkipFrame() {
    bytes.push_back(0x5C);
    bytes.push_back(0x00);
    bytes.insert(bytes.end(), 14, 0x3A);
  }
  // The end marker; bytes after it give no samples.
  void AddEndMarker() {
    bytes.push_back(0x00);
    bytes.push_back(0x01);
    bytes.insert(bytes.end(), 14, 0x77);
  }
  void AddIgnoredBytes(unsigned count) { bytes.insert(bytes.end(), count, 0x12); }
};

// Two channels' bytes as blocks of `interleave` bytes, alternately, first channel first; a
// channel's last block may be shorter.
inline MovieBytes InterleaveBlocks(const MovieBytes& first, const MovieBytes& second, std::size_t interleave) {
  MovieBytes out;
  for (std::size_t at = 0; at < first.size() || at < second.size(); at += interleave) {
    for (const MovieBytes* channel : {&first, &second}) {
      if (at >= channel->size()) continue;
      const std::size_t take = std::min(interleave, channel->size() - at);
      out.insert(out.end(), channel->begin() + static_cast<std::ptrdiff_t>(at),
                 channel->begin() + static_cast<std::ptrdiff_t>(at + take));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Whole movies

struct PssLayout {
  std::size_t videoChunk = 2020;  // video payload bytes per packet
  std::size_t audioChunk = 700;   // sub-stream bytes per private stream 1 packet
  bool systemHeader = true;       // in the first pack
  bool padding = true;            // a padding packet in every third pack
  bool endCode = true;
};

// Packs in turn: a pack header (its stuffing 0, 1, ..., 7, 0, ...), in the first pack the system
// header, then the next video chunk and the next chunk of every track that has data left, with
// PES header lengths varying between 0 and 7.
inline MovieBytes MuxPss(const MovieBytes& video, const std::vector<SsTrack>& tracks, const PssLayout& layout = {}) {
  std::vector<MovieBytes> data;
  for (const SsTrack& track : tracks) data.push_back(track.Data());
  std::vector<std::size_t> sent(tracks.size(), 0);
  std::size_t videoSent = 0;
  MovieBytes out;
  const auto append = [&out](const MovieBytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
  for (unsigned pack = 0;; ++pack) {
    bool more = videoSent < video.size();
    for (std::size_t t = 0; t < tracks.size(); ++t) more = more || sent[t] < data[t].size();
    if (!more) break;
    append(PackHeader(pack % 8, pack * 3600));
    if (pack == 0 && layout.systemHeader) append(LengthPrefixed(0x000001BB, 12));
    if (videoSent < video.size()) {
      const std::size_t take = std::min(layout.videoChunk, video.size() - videoSent);
      append(PesPacket(0xE0, MovieBytes(video.begin() + static_cast<std::ptrdiff_t>(videoSent),
                                        video.begin() + static_cast<std::ptrdiff_t>(videoSent + take)),
                       5, pack * 3600));
      videoSent += take;
    }
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      if (sent[t] >= data[t].size()) continue;
      const std::size_t take = std::min(layout.audioChunk, data[t].size() - sent[t]);
      const MovieBytes chunk(data[t].begin() + static_cast<std::ptrdiff_t>(sent[t]),
                             data[t].begin() + static_cast<std::ptrdiff_t>(sent[t] + take));
      append(PesPacket(0xBD, PrivatePayload(tracks[t].subStream, chunk), static_cast<std::uint8_t>((pack + t) % 8),
                       pack * 3600));
      sent[t] += take;
    }
    if (layout.padding && pack % 3 == 2) append(LengthPrefixed(0x000001BE, static_cast<std::uint16_t>(pack % 50)));
  }
  if (layout.endCode) append(ProgramEnd());
  return out;
}

}  // namespace lumo::test
