// Muxes the cutscene movies of a test disc (the disc builder compiles and runs it on the host).
//
//   make_test_movies <europe|japan|korea> <count> <media folder> <movie folder> [<video bytes>]
//
// Movie i takes its video from <media>/src_NN.m2v (made by ffmpeg; repeated up to <video bytes>
// when given, and written back) and gets one sound track per
// language sub-stream, in formats, channel counts and interleaves that vary from movie to
// movie, plus on some movies sub-streams without a language (0 and one past the languages).
// It writes <movie folder>/CUTNN.PSS, and into the media folder the samples each track's WAV
// must hold (NN_K.raw, 16-bit little-endian, frames interleaved) and, for the tracks that an
// independent decoder reads the same way, the track alone as a sound file (NN_K.ads). Standard
// output lists them:
//   movie <i> <movie file>
//   track <i> <sub-stream> <folder or -> <channels> <rate> <raw file> <ads file or ->

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "builders/pss_muxer.h"

namespace {

using lumo::test::AdpcmChannel;
using lumo::test::MovieBytes;
using lumo::test::SsTrack;

struct Expected {
  SsTrack track;
  std::vector<std::int16_t> frames;  // interleaved
  bool independentDecoderAgrees = false;
};

std::vector<std::int16_t> Tone(std::size_t count, double step, double amplitude) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(static_cast<std::int16_t>(std::lround(amplitude * std::sin(step * static_cast<double>(i)))));
  return out;
}

std::vector<std::int16_t> Interleave(const std::vector<std::int16_t>& left, const std::vector<std::int16_t>& right) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    out.push_back(left[i]);
    out.push_back(right[i]);
  }
  return out;
}

// The track of sub-stream `k` of movie `i`; the kinds rotate over the movies.
Expected MakeTrack(unsigned i, unsigned k) {
  Expected e;
  SsTrack& t = e.track;
  t.subStream = static_cast<std::uint8_t>(k);
  t.rate = 22050 + 1000 * (k % 3);
  const std::size_t n = 600 + 37 * i + 11 * k;
  const double step = 0.01 + 0.003 * k + 0.001 * i;
  const auto seed = static_cast<std::uint32_t>(i * 977 + k * 131);
  switch ((i + k) % 6) {
    case 0: {  // mono ADPCM (format 16) with a skip frame, an end marker and bytes after it
      AdpcmChannel c;
      c.AddFrames(20 + i, 3 + k % 8, seed);
      c.AddSkipFrame();
      c.AddFrames(7, 10, seed + 1);
      c.AddEndMarker();
      c.AddFrames(5, 1, seed + 2);
      t.format = 16;
      t.body = c.bytes;
      e.frames = c.samples;
      e.frames.resize(e.frames.size() - 5 * 28);  // nothing after the end marker
      break;
    }
    case 1: {  // stereo ADPCM (format 2), interleave 0 (2048), the second channel ends early
      AdpcmChannel left, right;
      left.AddFrames(256, 5, seed);
      right.AddFrames(200, 2, seed + 1);
      right.AddEndMarker();
      right.AddFrames(55, 2, seed + 2);
      t.format = 2;
      t.channels = 2;
      t.interleave = 0;
      t.body = lumo::test::InterleaveBlocks(left.bytes, right.bytes, 2048);
      right.samples.resize(200 * 28);
      e.frames = Interleave(left.samples, right.samples);
      break;
    }
    case 2: {  // stereo little-endian PCM, interleave 512, whole blocks
      const auto left = Tone(n / 256 * 256 + 256, step, 9000), right = Tone(left.size(), step * 1.5, -7000);
      t.format = 1;
      t.channels = 2;
      t.interleave = 512;
      t.body = lumo::test::InterleaveBlocks(lumo::test::PcmBytes(left, false), lumo::test::PcmBytes(right, false), 512);
      e.frames = Interleave(left, right);
      e.independentDecoderAgrees = true;
      break;
    }
    case 3: {  // mono big-endian PCM with a body size beyond the data
      e.frames = Tone(n, step, 20000);
      t.format = 0;
      t.body = lumo::test::PcmBytes(e.frames, true);
      t.bodySize = static_cast<std::uint32_t>(t.body.size() + 1000);
      break;
    }
    case 4: {  // stereo filter-0 ADPCM (format 16), interleave 256, whole blocks
      AdpcmChannel left, right;
      left.AddFrames(16 * (2 + i % 3), 4, seed);
      right.AddFrames(16 * (2 + i % 3), 8, seed + 1);
      t.format = 16;
      t.channels = 2;
      t.interleave = 256;
      t.body = lumo::test::InterleaveBlocks(left.bytes, right.bytes, 256);
      e.frames = Interleave(left.samples, right.samples);
      e.independentDecoderAgrees = true;
      break;
    }
    default: {  // mono little-endian PCM after bytes that precede the header; whole blocks of a
                // stated interleave, which a mono track does not use, keep the file readable
                // for an independent decoder
      e.frames = Tone(n / 256 * 256 + 256, step, 12000);
      t.format = 1;
      t.interleave = 512;
      t.body = lumo::test::PcmBytes(e.frames, false);
      t.lead = {'S', 'S', 'h', 0, 0, 0, 1};
      e.independentDecoderAgrees = true;
      break;
    }
  }
  return e;
}

void WriteFile(const std::string& path, const MovieBytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::cerr << "usage: make_test_movies <europe|japan|korea> <count> <media folder> <movie folder> [<video bytes>]\n";
    return 2;
  }
  const std::string region = argv[1];
  const unsigned count = static_cast<unsigned>(std::stoul(argv[2]));
  const std::string media = argv[3], movies = argv[4];
  const std::size_t minimumVideo = argc == 6 ? std::stoul(argv[5]) : 0;
  std::vector<std::string> languages;
  if (region == "europe") languages = {"English", "French", "German", "Spanish", "Italian"};
  if (region == "japan") languages = {"Japanese", "English"};
  if (region == "korea") languages = {"Korean"};
  try {
    for (unsigned i = 0; i < count; ++i) {
      char nn[16];
      std::snprintf(nn, sizeof nn, "%02u", i);
      std::ifstream source(media + "/src_" + nn + ".m2v", std::ios::binary);
      MovieBytes video((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
      if (video.empty()) throw std::runtime_error(std::string("no video source ") + nn);
      if (video.size() < minimumVideo) {
        // A movie of realistic size: the elementary stream repeated (each copy a whole stream
        // from its sequence header on), written back as the source the video must equal.
        const std::size_t copies = (minimumVideo + video.size() - 1) / video.size();
        MovieBytes repeated;
        repeated.reserve(copies * video.size());
        for (std::size_t c = 0; c < copies; ++c) repeated.insert(repeated.end(), video.begin(), video.end());
        video = std::move(repeated);
        WriteFile(media + "/src_" + nn + ".m2v", video);
      }

      std::vector<unsigned> subStreams;
      for (unsigned k = 1; k <= languages.size(); ++k) subStreams.push_back(k);
      // Some movies also carry tracks without a language; the later replaces the earlier.
      if (i % 4 == 1) subStreams.insert(subStreams.begin(), 0);
      if (i % 4 == 1 || i % 4 == 2) subStreams.push_back(static_cast<unsigned>(languages.size()) + 1);

      std::vector<SsTrack> tracks;
      for (const unsigned k : subStreams) {
        const Expected e = MakeTrack(i, k);
        tracks.push_back(e.track);
        const std::string stem = media + "/" + nn + "_" + std::to_string(k);
        MovieBytes raw = lumo::test::PcmBytes(e.frames, false);
        WriteFile(stem + ".raw", raw);
        std::string ads = "-";
        if (e.independentDecoderAgrees) {
          SsTrack alone = e.track;
          alone.lead.clear();
          ads = stem + ".ads";
          WriteFile(ads, alone.Data());
        }
        const std::string folder = k >= 1 && k <= languages.size() ? languages[k - 1] : "-";
        std::cout << "track " << i << " " << k << " " << folder << " " << e.track.channels << " " << e.track.rate
                  << " " << stem << ".raw " << ads << "\n";
      }
      lumo::test::PssLayout layout;
      layout.audioChunk = 300 + 700 * (i % 3);
      layout.videoChunk = 2020 - 16 * (i % 5);
      layout.endCode = i % 3 != 0;
      const std::string movie = movies + "/CUT" + nn + ".PSS";
      WriteFile(movie, lumo::test::MuxPss(video, tracks, layout));
      std::cout << "movie " << i << " " << movie << "\n";
    }
  } catch (const std::exception& failure) {
    std::cerr << failure.what() << "\n";
    return 1;
  }
  return 0;
}
