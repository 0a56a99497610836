// The ADPCM decoder against a model written separately from the format's rule, fed one byte at
// a time; and the piecewise decoder, fed the same bytes in pieces of varying length. Both must
// give exactly the samples of DecodeAdpcm.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "unpacker/adpcm_wav.h"

namespace {

// The format as written down: 16-byte frames; byte 0 is the filter (high nibble, 0 to 4) and
// the shift (low nibble); bytes 2 to 15 carry 28 four-bit samples, the earlier in the low
// nibble. A frame with no such filter is skipped; 00 01 and fourteen 0x77 end the data.
class ByteModel {
 public:
  void Feed(std::uint8_t byte) {
    if (ended_) return;
    frame_[filled_++] = byte;
    if (filled_ < 16) return;
    filled_ = 0;
    if (frame_[0] > 0x4F) return;
    if (frame_[0] == 0 && frame_[1] == 1 && std::all_of(frame_ + 2, frame_ + 16, [](std::uint8_t b) { return b == 0x77; })) {
      ended_ = true;
      return;
    }
    static constexpr int kPairs[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};
    const int filter = frame_[0] >> 4;
    const int shift = frame_[0] & 0x0F;
    for (int k = 0; k < 28; ++k) {
      const int nibble = k % 2 == 0 ? frame_[2 + k / 2] & 0x0F : frame_[2 + k / 2] >> 4;
      const int signedNibble = nibble >= 8 ? nibble - 16 : nibble;
      // The nibble sits in the top four bits of a 16-bit word and is shifted arithmetically.
      int sample = (signedNibble * 4096) >> shift;
      sample += (kPairs[filter][0] * last_ + kPairs[filter][1] * before_ + 32) >> 6;
      sample = std::clamp(sample, -32768, 32767);
      before_ = last_;
      last_ = sample;
      samples.push_back(static_cast<std::int16_t>(sample));
    }
  }

  std::vector<std::int16_t> samples;

 private:
  std::uint8_t frame_[16] = {};
  int filled_ = 0;
  int last_ = 0;
  int before_ = 0;
  bool ended_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  const std::vector<std::int16_t> decoded = lumo::pal::DecodeAdpcm(bytes);

  ByteModel model;
  for (std::size_t i = 0; i < size; ++i) model.Feed(data[i]);
  if (decoded != model.samples) lumo::fuzz::Finding("DecodeAdpcm differs from the format's rule");

  // Piece lengths from 1 to 40 bytes, a fixed sequence that straddles frames every way.
  lumo::pal::AdpcmDecoder decoder;
  std::vector<std::int16_t> pieces;
  std::uint32_t state = static_cast<std::uint32_t>(size) * 2654435761u + 1;
  for (std::size_t at = 0; at < size;) {
    state = state * 1103515245u + 12345u;
    const std::size_t length = std::min<std::size_t>(size - at, 1 + (state >> 16) % 40);
    const std::size_t room = decoder.MaxSamples(length);
    const std::size_t before = pieces.size();
    pieces.resize(before + room);
    const std::size_t produced = decoder.Decode(bytes.subspan(at, length), pieces.data() + before);
    if (produced > room) lumo::fuzz::Finding("AdpcmDecoder wrote more samples than it promised");
    pieces.resize(before + produced);
    at += length;
  }
  if (pieces != decoded) lumo::fuzz::Finding("AdpcmDecoder in pieces differs from DecodeAdpcm");
  return 0;
}
