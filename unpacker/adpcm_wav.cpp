#include "unpacker/adpcm_wav.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "common/atomic_file.h"
#include "common/endian.h"
#include "common/message.h"
#include "common/text.h"

namespace lumo::pal {

namespace {

// Prediction coefficient pairs of filters 0 to 4, with 6 fractional bits.
constexpr std::int32_t kFilters[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

constexpr std::uint8_t kLargestFrameHead = 0x4F;  // filter 4, shift 15

bool IsEndMarker(const std::uint8_t* frame) {
  if (frame[0] != 0 || frame[1] != 1) return false;
  for (std::size_t i = 2; i < kAdpcmFrameBytes; ++i)
    if (frame[i] != 0x77) return false;
  return true;
}

// Samples are written in pieces of this many bytes.
constexpr std::size_t kWavChunkBytes = 65536;
// ADPCM is decoded this many frames at a time when it streams into a WAV file.
constexpr std::size_t kAdpcmChunkFrames = 4096;

std::array<std::uint8_t, kWavHeaderBytes> WavHeader(std::uint32_t dataBytes, std::uint16_t channels,
                                                    std::uint32_t sampleRate) {
  std::array<std::uint8_t, kWavHeaderBytes> header{};
  std::memcpy(&header[0], "RIFF", 4);
  StoreLe(&header[4], dataBytes + 36, 4);
  std::memcpy(&header[8], "WAVEfmt ", 8);
  StoreLe(&header[16], 16, 4);
  StoreLe(&header[20], 1, 2);  // PCM
  StoreLe(&header[22], channels, 2);
  StoreLe(&header[24], sampleRate, 4);
  StoreLe(&header[28], sampleRate * channels * 2u, 4);
  StoreLe(&header[32], channels * 2u, 2);
  StoreLe(&header[34], 16, 2);
  std::memcpy(&header[36], "data", 4);
  StoreLe(&header[40], dataBytes, 4);
  return header;
}

void WriteBytes(std::ostream& out, const std::uint8_t* bytes, std::size_t count, const std::string& failure) {
  out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
  if (!out) Fail(failure);
}

}  // namespace

// One frame's samples: each nibble plus the prediction from the two samples before it, clamped
// to 16 bits; the clamped value is what the next prediction sees. The coefficients are
// constants so that each filter's multiplications become shifts and adds.
template <std::int32_t C0, std::int32_t C1>
void AdpcmDecoder::Predict(const std::int32_t* scaled, std::int16_t* out) {
  std::int32_t last = last_;
  std::int32_t before = before_;
  for (std::size_t i = 0; i < kAdpcmFrameSamples; ++i) {
    std::int32_t sample = scaled[i] + ((C0 * last + C1 * before + 32) >> 6);
    // Out of range is rare: a branch keeps the clamp off the path from one sample to the next.
    if (static_cast<std::uint32_t>(sample + 32768) > 65535u) [[unlikely]]
      sample = sample < 0 ? -32768 : 32767;
    before = last;
    last = sample;
    out[i] = static_cast<std::int16_t>(sample);
  }
  last_ = last;
  before_ = before;
}

std::size_t AdpcmDecoder::DecodeFrame(const std::uint8_t* frame, std::int16_t* out) {
  if (frame[0] > kLargestFrameHead) return 0;
  if (IsEndMarker(frame)) {
    ended_ = true;
    return 0;
  }
  const int shift = frame[0] & 0x0F;
  // The nibbles, each in the top four bits of a 16-bit word as a signed value, shifted: they do
  // not depend on the history, so they are all worked out before the prediction runs.
  std::int32_t scaled[kAdpcmFrameSamples];
  for (std::size_t i = 0; i < kAdpcmFrameSamples / 2; ++i) {
    const std::uint32_t byte = frame[2 + i];
    scaled[2 * i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(byte << 12)) >> shift;
    scaled[2 * i + 1] = static_cast<std::int16_t>(static_cast<std::uint16_t>((byte & 0xF0) << 8)) >> shift;
  }
  switch (frame[0] >> 4) {
    case 0: Predict<kFilters[0][0], kFilters[0][1]>(scaled, out); break;
    case 1: Predict<kFilters[1][0], kFilters[1][1]>(scaled, out); break;
    case 2: Predict<kFilters[2][0], kFilters[2][1]>(scaled, out); break;
    case 3: Predict<kFilters[3][0], kFilters[3][1]>(scaled, out); break;
    default: Predict<kFilters[4][0], kFilters[4][1]>(scaled, out); break;
  }
  return kAdpcmFrameSamples;
}

std::size_t AdpcmDecoder::Decode(std::span<const std::byte> bytes, std::int16_t* out) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t remaining = bytes.size();
  std::size_t produced = 0;
  if (pendingCount_ != 0) {  // finish the frame the previous piece began
    const std::size_t take = std::min(remaining, kAdpcmFrameBytes - pendingCount_);
    std::memcpy(pending_ + pendingCount_, in, take);
    pendingCount_ += take;
    in += take;
    remaining -= take;
    if (pendingCount_ < kAdpcmFrameBytes) return 0;
    pendingCount_ = 0;
    if (!ended_) produced += DecodeFrame(pending_, out);
  }
  for (; remaining >= kAdpcmFrameBytes && !ended_; in += kAdpcmFrameBytes, remaining -= kAdpcmFrameBytes)
    produced += DecodeFrame(in, out + produced);
  if (ended_) return produced;
  std::memcpy(pending_, in, remaining);
  pendingCount_ = remaining;
  return produced;
}

std::vector<std::int16_t> DecodeAdpcm(std::span<const std::byte> bytes) {
  AdpcmDecoder decoder;
  std::vector<std::int16_t> samples(decoder.MaxSamples(bytes.size()));
  samples.resize(decoder.Decode(bytes, samples.data()));
  return samples;
}

void WriteWavStream(const OutputTree& tree, const std::filesystem::path& relative, std::uint16_t channels,
                    std::uint32_t sampleRate, const std::function<void(const WavSampleSink&)>& produce) {
  const std::string name = PathToUtf8(tree.PathOf(relative));
  const AtomicWriteMessages messages = WriteMessages(WriteWording::CreateOrWrite, name);
  const std::string& writeFailed = messages.writeFailed;
  tree.Write(relative, messages, [&](std::ostream& out) {
    // The header goes first with sizes of 0 and is completed once the samples are counted.
    WriteBytes(out, WavHeader(0, channels, sampleRate).data(), kWavHeaderBytes, writeFailed);
    std::uint64_t dataBytes = 0;
    std::vector<std::uint8_t> chunk(kWavChunkBytes);
    const WavSampleSink sink = [&](std::span<const std::int16_t> samples) {
      while (!samples.empty()) {
        const std::size_t count = std::min(samples.size(), kWavChunkBytes / 2);
        for (std::size_t i = 0; i < count; ++i) {
          StoreLe(&chunk[2 * i], static_cast<std::uint16_t>(samples[i]), 2);
        }
        WriteBytes(out, chunk.data(), 2 * count, writeFailed);
        dataBytes += 2 * count;
        samples = samples.subspan(count);
      }
    };
    produce(sink);
    // The size fields are 32 bits wide: a longer file could not say how long it is.
    if (dataBytes > 0xFFFFFFFFu - 36) Fail(writeFailed);
    out.seekp(0);
    WriteBytes(out, WavHeader(static_cast<std::uint32_t>(dataBytes), channels, sampleRate).data(), kWavHeaderBytes,
               writeFailed);
  });
}

void WriteWav(const OutputTree& tree, const std::filesystem::path& relative, std::span<const std::int16_t> samples,
              std::uint16_t channels, std::uint32_t sampleRate) {
  WriteWavStream(tree, relative, channels, sampleRate, [&](const WavSampleSink& sink) { sink(samples); });
}

void WriteAdpcmWav(const OutputTree& tree, const std::filesystem::path& relative, std::span<const std::byte> adpcm,
                   std::uint32_t sampleRate) {
  WriteWavStream(tree, relative, 1, sampleRate, [&](const WavSampleSink& sink) {
    AdpcmDecoder decoder;
    std::vector<std::int16_t> samples(kAdpcmChunkFrames * kAdpcmFrameSamples);
    constexpr std::size_t kPiece = kAdpcmChunkFrames * kAdpcmFrameBytes;
    for (std::size_t at = 0; at < adpcm.size() && !decoder.Ended(); at += kPiece) {
      const std::size_t count = decoder.Decode(adpcm.subspan(at, std::min(kPiece, adpcm.size() - at)), samples.data());
      sink(std::span<const std::int16_t>(samples.data(), count));
    }
  });
}

}  // namespace lumo::pal
