#pragma once
// Console ADPCM ("VAG" sound) decoding and WAV output.
//
// Frame layout: byte 0 holds the prediction filter (high nibble) and the shift (low nibble),
// byte 1 flags, bytes 2 to 15 the 28 four-bit samples, the earlier one in the low nibble. A
// frame with byte 0 above 0x4F (no such filter) is skipped without touching the history; the
// frame 00 01 followed by fourteen 0x77 ends the data.
//
// Every WAV goes through the atomic writer: on failure an older file at its path stays as it
// was. Failures are "Could not create " + path (the file cannot be opened) and "Could not
// write " + path (a write, the close or the rename failed); a failure thrown by a sample
// producer passes through.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/output_tree.h"

#include "common/names.h"

namespace lumo::pal {

inline constexpr std::size_t kAdpcmFrameBytes = 16;
inline constexpr std::size_t kAdpcmFrameSamples = 28;

// Decodes data that arrives in pieces of any length (a frame may straddle two pieces):
// prediction history, a partial frame and the end marker carry over between calls, so feeding a
// buffer in pieces gives exactly DecodeAdpcm's result.
class AdpcmDecoder {
 public:
  // The most samples a call with `bytes` new bytes can produce.
  std::size_t MaxSamples(std::size_t bytes) const { return (pendingCount_ + bytes) / kAdpcmFrameBytes * kAdpcmFrameSamples; }
  // Writes at most MaxSamples(bytes.size()) samples to `out` and returns how many.
  std::size_t Decode(std::span<const std::byte> bytes, std::int16_t* out);
  // Whether the end marker has been seen; nothing is decoded after it.
  bool Ended() const { return ended_; }

 private:
  std::size_t DecodeFrame(const std::uint8_t* frame, std::int16_t* out);
  template <std::int32_t C0, std::int32_t C1>
  void Predict(const std::int32_t* scaled, std::int16_t* out);

  std::int32_t last_ = 0;
  std::int32_t before_ = 0;
  bool ended_ = false;
  std::uint8_t pending_[kAdpcmFrameBytes] = {};
  std::size_t pendingCount_ = 0;
};

// Decodes whole frames into one channel of samples, in memory.
std::vector<std::int16_t> DecodeAdpcm(std::span<const std::byte> bytes);

// Receives consecutive pieces of interleaved samples.
using WavSampleSink = std::function<void(std::span<const std::int16_t>)>;

// Writes a whole sample list (interleaved left, right, ... for two channels).
// Every writer names its file by a path relative to the tree it writes into.
void WriteWav(const OutputTree& tree, const std::filesystem::path& relative, std::span<const std::int16_t> samples,
              std::uint16_t channels, std::uint32_t sampleRate);
// Streams samples: `produce` calls the sink it receives with consecutive pieces of interleaved
// samples; the header's sizes are filled in when `produce` returns.
void WriteWavStream(const OutputTree& tree, const std::filesystem::path& relative, std::uint16_t channels,
                    std::uint32_t sampleRate, const std::function<void(const WavSampleSink&)>& produce);
// Decodes mono ADPCM straight into a WAV file, a chunk at a time (no sample list).
void WriteAdpcmWav(const OutputTree& tree, const std::filesystem::path& relative, std::span<const std::byte> adpcm,
                   std::uint32_t sampleRate);

inline constexpr std::size_t kWavHeaderBytes = 44;

}  // namespace lumo::pal
