#pragma once
// A console ADPCM encoder for test data: turns 16-bit PCM into 16-byte frames (filter and shift
// chosen per frame by trying every pair, or one filter forced), with skip frames, loop flags and
// the end marker where a test asks for them, and wraps the frames in a "VAGp" file. It also
// returns the samples its own model of the decoder reconstructs from the frames it chose, so a
// test has the expected decoder output without running the decoder under test.
//
// PCM comes from Tone below, or from sox or ffmpeg in the Linux-only checks.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace lumo::test {

struct VagOptions {
  int filter = -1;                    // -1: the best filter per frame; 0 to 4: always that one
  int largestShift = 12;              // shifts tried: 0 to this
  std::set<std::size_t> skipBefore;   // a frame with byte 0 = 0x5C goes before these frame numbers
  std::set<std::size_t> loopStart;    // flag byte 0x06 (loop start) on these frames
  std::set<std::size_t> loopEnd;      // flag byte 0x03 (loop end); decoding goes on through it
  bool endMarker = true;              // 00 01 and fourteen 0x77 after the last frame
  std::vector<std::uint8_t> tail;     // bytes after the end marker (frames that must not decode)
};

struct VagEncoding {
  std::vector<std::uint8_t> adpcm;    // frames, skip frames and end marker
  std::vector<std::int16_t> decoded;  // what the decoding rule gives for those frames
};

// The decoding rule for one sample, on which the encoder relies: the nibble in the top four
// bits of a 16-bit word shifted right arithmetically, plus the rounded prediction, clamped.
inline std::int32_t VagModelSample(std::uint32_t nibble, int shift, int filter, std::int32_t last, std::int32_t before) {
  static constexpr std::int32_t kPairs[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};
  std::int32_t scaled = static_cast<std::int32_t>(nibble & 0xF) << 12;
  if (scaled >= 0x8000) scaled -= 0x10000;
  scaled >>= shift;
  const std::int32_t sum = scaled + ((kPairs[filter][0] * last + kPairs[filter][1] * before + 32) >> 6);
  return std::min(32767, std::max(-32768, sum));
}

inline VagEncoding EncodeVag(const std::vector<std::int16_t>& pcm, const VagOptions& options = {}) {
  VagEncoding out;
  std::int32_t last = 0, before = 0;
  const std::size_t frames = (pcm.size() + 27) / 28;
  for (std::size_t f = 0; f < frames; ++f) {
    if (options.skipBefore.count(f)) {
      out.adpcm.push_back(0x5C);
      for (int i = 1; i < 16; ++i) out.adpcm.push_back(static_cast<std::uint8_t>(0x31 * i));
    }
    std::int32_t target[28];
    for (std::size_t i = 0; i < 28; ++i) target[i] = f * 28 + i < pcm.size() ? pcm[f * 28 + i] : 0;

    std::uint8_t best[14] = {};
    std::int32_t bestSamples[28] = {};
    int bestFilter = 0, bestShift = 0;
    double bestError = -1;
    const int firstFilter = options.filter < 0 ? 0 : options.filter;
    const int lastFilter = options.filter < 0 ? 4 : options.filter;
    for (int filter = firstFilter; filter <= lastFilter; ++filter) {
      for (int shift = 0; shift <= options.largestShift; ++shift) {
        std::uint8_t nibbles[14] = {};
        std::int32_t samples[28];
        std::int32_t l = last, b = before;
        double error = 0;
        for (int i = 0; i < 28; ++i) {
          // The nibble whose reconstruction comes closest to the target.
          int chosen = 0;
          std::int32_t chosenValue = 0;
          std::int64_t chosenError = -1;
          for (int n = -8; n <= 7; ++n) {
            const std::int32_t value = VagModelSample(static_cast<std::uint32_t>(n) & 0xF, shift, filter, l, b);
            const std::int64_t e = std::llabs(std::int64_t{value} - target[i]);
            if (chosenError < 0 || e < chosenError) chosen = n, chosenValue = value, chosenError = e;
          }
          nibbles[i / 2] |= static_cast<std::uint8_t>((chosen & 0xF) << ((i & 1) * 4));
          samples[i] = chosenValue;
          error += double(chosenError) * double(chosenError);
          b = l;
          l = chosenValue;
        }
        if (bestError < 0 || error < bestError) {
          bestError = error, bestFilter = filter, bestShift = shift;
          std::copy(nibbles, nibbles + 14, best);
          std::copy(samples, samples + 28, bestSamples);
        }
      }
    }
    out.adpcm.push_back(static_cast<std::uint8_t>(bestFilter << 4 | bestShift));
    out.adpcm.push_back(options.loopEnd.count(f) ? 0x03 : options.loopStart.count(f) ? 0x06 : 0x00);
    out.adpcm.insert(out.adpcm.end(), best, best + 14);
    out.decoded.insert(out.decoded.end(), bestSamples, bestSamples + 28);
    before = bestSamples[26];
    last = bestSamples[27];
  }
  if (options.endMarker) {
    out.adpcm.push_back(0x00);
    out.adpcm.push_back(0x01);
    out.adpcm.insert(out.adpcm.end(), 14, 0x77);
  }
  out.adpcm.insert(out.adpcm.end(), options.tail.begin(), options.tail.end());
  return out;
}

// A "VAGp" file: the 48-byte header (big-endian version, data length and sample rate, a name)
// and the frames. `lengthField` is what the header claims (normally the frames' size).
inline std::vector<std::uint8_t> MakeVagFile(const std::vector<std::uint8_t>& adpcm, std::uint32_t sampleRate,
                                             std::uint32_t lengthField) {
  std::vector<std::uint8_t> file(48 + adpcm.size(), 0);
  const auto putBig = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  };
  file[0] = 'V', file[1] = 'A', file[2] = 'G', file[3] = 'p';
  putBig(4, 0x20);
  putBig(12, lengthField);
  putBig(16, sampleRate);
  const std::string name = "test tone";
  std::copy(name.begin(), name.end(), file.begin() + 32);
  std::copy(adpcm.begin(), adpcm.end(), file.begin() + 48);
  return file;
}

// A sine tone with a slow rise, `count` samples long.
inline std::vector<std::int16_t> Tone(std::size_t count, double cyclesPerSample, double amplitude) {
  std::vector<std::int16_t> pcm(count);
  for (std::size_t i = 0; i < count; ++i)
    pcm[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(6.283185307179586 * cyclesPerSample * double(i)) *
                                                   std::min(1.0, double(i) / 200.0)));
  return pcm;
}

}  // namespace lumo::test
