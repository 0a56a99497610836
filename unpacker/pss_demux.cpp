/*
 * Splits a movie into video and sound byte ranges and decodes the sound in chunks. DemultiplexPss
 * walks the stream from start code to start code, appends packet payloads to SplitBytes lists, and
 * parses the audio headers once the whole scan is done. PssChannelDecoder then reads one channel
 * of a track through a Cursor, stepping over the other channel's blocks. The lists and cursors
 * only point into the movie buffer, so that buffer must outlive them all.
 */
#include "unpacker/pss_demux.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/endian.h"
#include "common/message.h"

namespace lumo::pal {

// ---------------------------------------------------------------------------------------------
// SplitBytes

void SplitBytes::Append(std::span<const std::byte> piece) {
  // Dropping empty pieces keeps the starts strictly increasing, so each position belongs to
  // exactly one piece.
  if (piece.empty()) return;
  pieces_.push_back(piece);
  starts_.push_back(size_);
  size_ += piece.size();
}

// Finds the last piece that starts at or before the position. With starts 0, 100 and 250, position
// 100 makes the search stop at 250, index 2, and the result is 1. At least one piece must exist,
// or the subtraction wraps.
std::size_t SplitBytes::PieceOf(std::uint64_t position) const {
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), position);
  return static_cast<std::size_t>(after - starts_.begin()) - 1;
}

std::uint8_t SplitBytes::At(std::uint64_t position) const {
  if (position >= size_) Fail("Split byte position ", position, " is outside ", size_, " bytes");
  const std::size_t piece = PieceOf(position);
  return static_cast<std::uint8_t>(pieces_[piece][position - starts_[piece]]);
}

// Goes byte by byte through At because the four bytes may lie in different pieces; a position past
// the end fails there.
std::uint32_t SplitBytes::U32At(std::uint64_t position) const {
  const std::uint8_t bytes[4] = {At(position), At(position + 1), At(position + 2), At(position + 3)};
  return LoadLe32(bytes);
}

std::uint64_t SplitBytes::Find(std::string_view tag, std::uint64_t from) const {
  // The order of the tests matters: the subtraction is reached only when `from` is below the size,
  // so it cannot wrap.
  if (tag.empty() || from >= size_ || tag.size() > size_ - from) return npos;
  // Walk the pieces once; a match may straddle pieces, so a candidate is confirmed with At.
  std::size_t piece = PieceOf(from);
  for (std::uint64_t position = from; position + tag.size() <= size_; ++piece) {
    const std::span<const std::byte> bytes = pieces_[piece];
    const std::uint64_t start = starts_[piece];
    // Only the first piece may be entered in the middle; for later pieces the position equals the
    // start and i begins at 0.
    for (std::uint64_t i = position - start; i < bytes.size(); ++i, ++position) {
      if (position + tag.size() > size_) return npos;
      if (static_cast<char>(bytes[i]) != tag[0]) continue;
      bool match = true;
      // Bytes past the end of this piece come from At. A tag with "SS" at the end of one piece and
      // "hd" at the start of the next is still found, at its first S.
      for (std::size_t k = 1; match && k < tag.size(); ++k)
        match = static_cast<char>(i + k < bytes.size() ? bytes[i + k] : std::byte{At(position + k)}) == tag[k];
      if (match) return position;
    }
  }
  return npos;
}

SplitBytes SplitBytes::Slice(std::uint64_t from, std::uint64_t count) const {
  SplitBytes slice;
  if (from > size_ || count > size_ - from) Fail("Split byte range is outside ", size_, " bytes");
  if (count == 0) return slice;
  for (std::size_t piece = PieceOf(from); count > 0; ++piece) {
    // Only the first piece can have a part to skip. With pieces of 100 and 50 bytes, Slice(80, 40)
    // takes the last 20 bytes of the first piece and then the first 20 of the second.
    const std::uint64_t skip = from > starts_[piece] ? from - starts_[piece] : 0;
    const std::uint64_t take = std::min<std::uint64_t>(pieces_[piece].size() - skip, count);
    slice.Append(pieces_[piece].subspan(skip, take));
    count -= take;
  }
  return slice;
}

void SplitBytes::WriteTo(std::ostream& out) const {
  for (const std::span<const std::byte> piece : pieces_)
    out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
}

template <class Visit>
std::uint64_t SplitBytes::Cursor::Advance(std::uint64_t count, Visit visit) {
  // Limiting the count to what remains keeps piece_ inside the list; at the end the count becomes
  // 0 and the loop does not run.
  count = std::min(count, Remaining());
  std::uint64_t done = 0;
  while (done < count) {
    const std::span<const std::byte> piece = bytes_->pieces_[piece_];
    const std::uint64_t take = std::min<std::uint64_t>(piece.size() - inPiece_, count - done);
    visit(piece.subspan(inPiece_, take), done);
    done += take;
    inPiece_ += take;
    // Moving on as soon as a piece is used up means the next call starts with unread bytes.
    if (inPiece_ == piece.size()) {
      ++piece_;
      inPiece_ = 0;
    }
  }
  position_ += done;
  return done;
}

std::uint64_t SplitBytes::Cursor::Copy(std::byte* out, std::uint64_t count) {
  return Advance(count, [out](std::span<const std::byte> part, std::uint64_t at) {
    std::memcpy(out + at, part.data(), part.size());
  });
}

void SplitBytes::Cursor::Skip(std::uint64_t count) {
  Advance(count, [](std::span<const std::byte>, std::uint64_t) {});
}

// ---------------------------------------------------------------------------------------------
// The program stream scan

namespace {

constexpr std::uint32_t kPackHeader = 0x000001BA;
constexpr std::uint32_t kSystemHeader = 0x000001BB;
constexpr std::uint32_t kPaddingStream = 0x000001BE;
constexpr std::uint32_t kPrivateStream1 = 0x000001BD;
constexpr std::uint32_t kVideoStream0 = 0x000001E0;
constexpr std::uint32_t kProgramEnd = 0x000001B9;

constexpr std::uint64_t kPackHeaderSize = 14;    // plus (byte 13 & 7) stuffing bytes
constexpr std::uint64_t kLengthPrefixedHead = 6;  // start code and a big-endian length
constexpr std::uint64_t kPesHeadSize = 9;         // start code, length, two flag bytes, header length
// A private stream 1 payload starts with four bytes, the fourth naming the sub-stream.
constexpr std::uint64_t kPrivatePrefix = 4;

constexpr std::uint32_t kDefaultInterleave = 2048;
constexpr unsigned kSubStreams = 256;

// The next position at or after `from` whose three bytes are the start code prefix 00 00 01,
// with four bytes from there; or the end of the data. Positions in between hold no element.
std::uint64_t NextStartCode(std::span<const std::byte> movie, std::uint64_t from) {
  const std::uint64_t size = movie.size();
  while (from + 4 <= size) {
    // Searches for the 01 byte, the third of the prefix, and leaves out the last byte of the data
    // so that a fourth code byte exists. With 10 bytes and `from` 0 it looks at indexes 2 to 8; a
    // hit at 8 gives position 6.
    const void* one = std::memchr(movie.data() + from + 2, 1, static_cast<std::size_t>(size - 1 - (from + 2)));
    if (one == nullptr) return size;
    const std::uint64_t at = static_cast<std::uint64_t>(static_cast<const std::byte*>(one) - movie.data()) - 2;
    if (movie[at] == std::byte{0} && movie[at + 1] == std::byte{0}) return at;
    from = at + 1;
  }
  return size;
}

bool IsElement(std::uint32_t code) {
  switch (code) {
    case kPackHeader:
    case kSystemHeader:
    case kPaddingStream:
    case kPrivateStream1:
    case kVideoStream0:
    case kProgramEnd:
      return true;
    default:
      return false;
  }
}

// Finds the two tags and reads the words at fixed distances from them. The tags may lie anywhere
// in the sub-stream and across packets, which is why this runs only on the fully collected data.
PssStreams::Audio ReadAudioHeader(const SplitBytes& data, unsigned number) {
  const std::uint64_t h = data.Find("SShd", 0);
  const bool headerThere = h != SplitBytes::npos && data.Size() - h >= 12;
  const std::uint64_t s = headerThere ? data.Find("SSbd", h + 8) : SplitBytes::npos;
  // The size checks come before the reads: the header words used lie within 32 bytes of the first
  // tag, and the body length within 8 of the second.
  if (!headerThere || s == SplitBytes::npos || data.Size() - h < 32 || data.Size() - s < 8)
    Fail("PSS audio headers were not found for stream ", number);

  const std::uint32_t channels = data.U32At(h + 16);
  if (channels > 0xFF) Fail("Invalid PSS channel count");
  // A declared length larger than the data present is cut to what is there.
  const std::uint64_t length = std::min<std::uint64_t>(data.U32At(s + 4), data.Size() - (s + 8));
  const std::uint32_t rate = data.U32At(h + 12);
  if (length == 0 || (channels != 1 && channels != 2) || rate == 0)
    Fail("PSS audio stream ", number, " is incomplete");

  const std::uint32_t format = data.U32At(h + 8);
  // Rejecting other values here lets the decoder's switch go without a default case.
  switch (static_cast<PssAudioFormat>(format)) {
    case PssAudioFormat::BigEndianPcm:
    case PssAudioFormat::LittleEndianPcm:
    case PssAudioFormat::Adpcm:
    case PssAudioFormat::AdpcmAlt:
      break;
    default:
      Fail("Unsupported PSS audio format ", format);
  }

  PssStreams::Audio audio;
  audio.body = data.Slice(s + 8, length);
  audio.format = static_cast<PssAudioFormat>(format);
  audio.sampleRate = rate;
  audio.channels = static_cast<std::uint16_t>(channels);
  const std::uint32_t interleave = data.U32At(h + 20);
  // The value must not stay 0: ChannelBytes divides by it and FillChunk needs it to move forward.
  audio.interleave = interleave == 0 ? kDefaultInterleave : interleave;
  audio.streamId = static_cast<std::uint8_t>(number);
  return audio;
}

}  // namespace

PssStreams DemultiplexPss(std::span<const std::byte> movie, ProgressReporter& progress) {
  PssStreams streams;
  std::array<SplitBytes, kSubStreams> subStreams;
  const std::uint64_t size = movie.size();

  for (std::uint64_t pos = NextStartCode(movie, 0); pos + 4 <= size;) {
    progress.Throttled();
    const std::uint32_t code = LoadBe32(movie.data() + pos);
    if (!IsElement(code)) {  // not an element: move on by one byte
      pos = NextStartCode(movie, pos + 1);
      continue;
    }
    const std::uint64_t remaining = size - pos;
    if (code == kProgramEnd) break;
    if (code == kPackHeader) {
      if (remaining < kPackHeaderSize) Fail("Truncated PSS pack header");
      // The low three bits of byte 13 count the stuffing: a value of 0xFB gives 3, so the header
      // takes 17 bytes.
      const std::uint64_t length = kPackHeaderSize + (std::to_integer<unsigned>(movie[pos + 13]) & 7);
      // A pack, system header or padding packet that runs past the end stops the scan and keeps
      // the streams collected so far; a video or sound packet that does so fails instead.
      if (length > remaining) break;  // stuffing past the end
      pos += length;
    } else if (code == kSystemHeader || code == kPaddingStream) {
      if (remaining < kLengthPrefixedHead) Fail("Truncated PSS packet");
      const std::uint64_t length = kLengthPrefixedHead + LoadBe16(movie.data() + pos + 4);
      if (length > remaining) break;  // runs past the end
      pos += length;
    } else {  // a PES packet: video or private stream 1
      if (remaining < kPesHeadSize) Fail("Truncated PSS PES packet");
      const std::uint64_t packetLength = LoadBe16(movie.data() + pos + 4);
      if (kLengthPrefixedHead + packetLength > remaining) Fail("Invalid PSS packet size");
      const std::uint64_t headerLength = std::to_integer<unsigned>(movie[pos + 8]);
      // The packet length counts the two flag bytes, the header length byte, the header and the
      // payload. With packet length 2028 and header length 5, the payload starts 14 bytes after
      // the start code and has 2020 bytes.
      if (headerLength + 3 > packetLength) Fail("Invalid PSS payload");
      const std::span<const std::byte> payload =
          movie.subspan(pos + kPesHeadSize + headerLength, packetLength - headerLength - 3);
      if (code == kVideoStream0) {
        streams.video.Append(payload);
      } else if (payload.size() > kPrivatePrefix) {
        // The prefix is cut from each packet so that the sound data of one sub-stream joins up
        // without gaps.
        subStreams[std::to_integer<unsigned>(payload[3])].Append(payload.subspan(kPrivatePrefix));
      }
      // Jumping over the whole packet keeps start codes inside its payload from being taken for
      // elements.
      pos += kLengthPrefixedHead + packetLength;
    }
    pos = NextStartCode(movie, pos);
  }

  for (unsigned number = 0; number < kSubStreams; ++number) {
    if (!subStreams[number].Empty()) streams.audio.push_back(ReadAudioHeader(subStreams[number], number));
  }
  return streams;
}

// ---------------------------------------------------------------------------------------------
// Channels and decoding

std::uint64_t PssStreams::Audio::ChannelBytes(unsigned channel) const {
  if (channels == 1) return channel == 0 ? body.Size() : 0;
  // Whole blocks alternate from the first channel; the last, partial block goes to the channel
  // whose turn it is.
  const std::uint64_t whole = body.Size() / interleave;
  const std::uint64_t rest = body.Size() % interleave;
  // With 5000 bytes and blocks of 2048 there are 2 whole blocks and 904 bytes left. Each channel
  // gets one block and the rest goes to channel 0, whose turn it is: 2952 and 2048 bytes.
  const std::uint64_t blocks = whole / 2 + (channel == 0 ? whole % 2 : 0);
  return blocks * interleave + (whole % 2 == channel ? rest : 0);
}

namespace {
// Bytes of one channel decoded at a time: whole ADPCM frames and whole PCM samples.
constexpr std::uint64_t kDecodeChunk = 65536;
}  // namespace

// Keeps a reference to the track, which must outlive the decoder. A mono track has no blocks to
// alternate, so its block size is set beyond any real length.
PssChannelDecoder::PssChannelDecoder(const PssStreams::Audio& audio, unsigned channel)
    : audio_(audio), cursor_(audio.body), inBlock_(audio.channels == 1 ? UINT64_MAX : audio.interleave) {
  if (channel >= audio.channels) {
    done_ = true;
    return;
  }
  if (channel == 1) cursor_.Skip(audio.interleave);  // the second channel starts with the second block
}

std::uint64_t PssChannelDecoder::FillChunk() {
  chunk_.resize(kDecodeChunk);
  std::uint64_t filled = 0;
  while (filled < kDecodeChunk && cursor_.Remaining() > 0) {
    // A chunk may end inside a block; inBlock_ keeps what is left of it for the next call. With
    // blocks of 2048 bytes, 32 of them fill a chunk.
    const std::uint64_t copied = cursor_.Copy(chunk_.data() + filled, std::min(kDecodeChunk - filled, inBlock_));
    filled += copied;
    if (audio_.channels == 1) continue;
    inBlock_ -= copied;
    if (inBlock_ == 0) {  // the other channel's block follows
      cursor_.Skip(audio_.interleave);
      inBlock_ = audio_.interleave;
    }
  }
  return filled;
}

// One decoder serves one channel from front to back, since the cursor and the ADPCM decoder carry
// over between calls. Callers must go by the return value: a last chunk of one PCM byte returns
// true with no samples.
bool PssChannelDecoder::Next(std::vector<std::int16_t>& samples) {
  samples.clear();
  if (done_) return false;
  const std::uint64_t bytes = FillChunk();
  if (bytes == 0) {
    done_ = true;
    return false;
  }
  const std::span<const std::byte> chunk(chunk_.data(), bytes);
  switch (audio_.format) {
    case PssAudioFormat::Adpcm:
    case PssAudioFormat::AdpcmAlt:
      // The buffer is first sized for the largest possible result and then cut to the number of
      // samples decoded.
      samples.resize(adpcm_.MaxSamples(chunk.size()));
      samples.resize(adpcm_.Decode(chunk, samples.data()));
      done_ = adpcm_.Ended();
      break;
    case PssAudioFormat::LittleEndianPcm:
    case PssAudioFormat::BigEndianPcm: {
      // Chunks are even except the last, whose odd byte is dropped.
      const bool bigEndian = audio_.format == PssAudioFormat::BigEndianPcm;
      samples.resize(bytes / 2);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::byte* at = chunk.data() + 2 * i;
        samples[i] = static_cast<std::int16_t>(bigEndian ? LoadBe16(at) : LoadLe16(at));
      }
      break;
    }
  }
  return true;
}

std::vector<std::int16_t> DecodePssChannel(const PssStreams::Audio& audio, unsigned channel) {
  std::vector<std::int16_t> all;
  std::vector<std::int16_t> samples;
  for (PssChannelDecoder decoder(audio, channel); decoder.Next(samples);) all.insert(all.end(), samples.begin(), samples.end());
  return all;
}

}  // namespace lumo::pal
