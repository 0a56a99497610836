#pragma once
// Cutscene movies are MPEG-2 program streams: the video is an ordinary MPEG-2 elementary stream
// in packets of stream 0xE0, and the sound travels in private stream 1 packets, one sub-stream
// per language (the fourth payload byte names it), each beginning with an "SShd"/"SSbd" audio
// header.
//
// A movie can be hundreds of MiB, so the demultiplexer copies nothing: the movie stays the only
// movie-sized buffer, and the video and each sound body are lists of byte ranges inside it, in
// the order the packets carried them. The caller keeps the movie alive while it uses the
// result. A sound track is decoded only while it is written, a chunk at a time
// (PssChannelDecoder), so no whole sample list is ever held either.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "unpacker/adpcm_wav.h"
#include "unpacker/progress.h"

namespace lumo::pal {

// Bytes that lie in pieces inside a larger buffer, read as one sequence.
class SplitBytes {
 public:
  static constexpr std::uint64_t npos = UINT64_MAX;

  void Append(std::span<const std::byte> piece);
  std::uint64_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  const std::vector<std::span<const std::byte>>& Pieces() const { return pieces_; }

  std::uint8_t At(std::uint64_t position) const;  // position below Size()
  std::uint32_t U32At(std::uint64_t position) const;  // little-endian; four bytes must be there
  // The first position at or after `from` where `tag` starts, or npos.
  std::uint64_t Find(std::string_view tag, std::uint64_t from) const;
  // The bytes [from, from + count), which must lie inside, as pieces of the same buffer.
  SplitBytes Slice(std::uint64_t from, std::uint64_t count) const;
  void WriteTo(std::ostream& out) const;

  // Reads the sequence front to back.
  class Cursor {
   public:
    explicit Cursor(const SplitBytes& bytes) : bytes_(&bytes) {}
    std::uint64_t Remaining() const { return bytes_->size_ - position_; }
    // Copies the next min(count, Remaining()) bytes to `out`; returns how many.
    std::uint64_t Copy(std::byte* out, std::uint64_t count);
    void Skip(std::uint64_t count);

   private:
    template <class Visit>
    std::uint64_t Advance(std::uint64_t count, Visit visit);
    const SplitBytes* bytes_;
    std::size_t piece_ = 0;
    std::uint64_t inPiece_ = 0;
    std::uint64_t position_ = 0;
  };

 private:
  std::size_t PieceOf(std::uint64_t position) const;

  std::vector<std::span<const std::byte>> pieces_;
  std::vector<std::uint64_t> starts_;  // position of each piece in the sequence
  std::uint64_t size_ = 0;
};

// Sound data formats of the audio header.
enum class PssAudioFormat : std::uint32_t {
  BigEndianPcm = 0,
  LittleEndianPcm = 1,
  Adpcm = 2,
  AdpcmAlt = 16,  // decoded exactly like Adpcm
};

struct PssStreams {
  // One audio sub-stream: its header values and its body (the sound data) inside the movie.
  // With two channels the body alternates blocks of `interleave` bytes, first channel first.
  struct Audio {
    SplitBytes body;
    PssAudioFormat format = PssAudioFormat::Adpcm;
    std::uint32_t sampleRate = 0;
    std::uint32_t interleave = 0;  // never 0 here: a header's 0 means 2048
    std::uint16_t channels = 0;    // 1 or 2
    std::uint8_t streamId = 0;     // the sub-stream number

    // The bytes of one channel (0 or 1) in the body.
    std::uint64_t ChannelBytes(unsigned channel) const;
  };

  SplitBytes video;          // the payloads of all video packets, in file order
  std::vector<Audio> audio;  // sub-streams that carried data, by ascending number
};

// Splits a movie into its video and its audio sub-streams; every sub-stream's header is checked
// here, so decoding a track later cannot fail. Makes a throttled progress report as it scans.
PssStreams DemultiplexPss(std::span<const std::byte> movie, ProgressReporter& progress);

// Decodes one channel of a track, a chunk at a time, in order.
class PssChannelDecoder {
 public:
  PssChannelDecoder(const PssStreams::Audio& audio, unsigned channel);
  // Replaces `samples` with the next decoded samples; false (and empty) once the channel is done.
  bool Next(std::vector<std::int16_t>& samples);

 private:
  std::uint64_t FillChunk();

  const PssStreams::Audio& audio_;
  SplitBytes::Cursor cursor_;
  std::uint64_t inBlock_;  // bytes of the current block still to read
  std::vector<std::byte> chunk_;
  AdpcmDecoder adpcm_;
  bool done_ = false;
};

// A whole channel at once; for small tracks and tests.
std::vector<std::int16_t> DecodePssChannel(const PssStreams::Audio& audio, unsigned channel);

}  // namespace lumo::pal
