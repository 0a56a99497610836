// Cutscene movies: the demultiplexer over one movie held in memory, then every sound track it
// accepted decoded channel by channel. The demultiplexer checks every track's header, so
// decoding an accepted track must not fail; decoding it in chunks must give the whole-channel
// result.

#include <memory>
#include <sstream>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "unpacker/pss_demux.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumo::pal;
  ProgressReporter progress;
  const std::span<const std::byte> movie(reinterpret_cast<const std::byte*>(data), size);

  PssStreams streams;
  if (!lumo::fuzz::Completes([&] { streams = DemultiplexPss(movie, progress); })) return 0;
  if (streams.video.Size() > size) lumo::fuzz::Finding("more video than movie");
  int previous = -1;
  for (const PssStreams::Audio& audio : streams.audio) {
    if (audio.streamId <= previous) lumo::fuzz::Finding("sound tracks out of order");
    previous = audio.streamId;
    if (audio.channels != 1 && audio.channels != 2) lumo::fuzz::Finding("a track of neither one nor two channels");
    for (unsigned channel = 0; channel < audio.channels; ++channel) {
      // Not wrapped in Completes: a failure here escapes and is a finding.
      std::vector<std::int16_t> chunked;
      PssChannelDecoder decoder(audio, channel);
      std::vector<std::int16_t> samples;
      while (decoder.Next(samples)) chunked.insert(chunked.end(), samples.begin(), samples.end());
      if (chunked != DecodePssChannel(audio, channel)) lumo::fuzz::Finding("chunked decoding differs");
    }
  }
  return 0;
}
