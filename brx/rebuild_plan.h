#pragma once
// The converter never writes while it walks: loaders record edits over source offsets, and the
// output is laid out from the unchanged source bytes and those edits in one pass at the end.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "brx/binary_input_stream.h"

namespace lumo {

// One edit. Source bytes [start, end) become `bytes` (alignment 0: a replacement, a deletion
// when bytes is empty, an insertion when start == end), or are dropped and the output is padded
// with zeros to a multiple of `alignment` at that point (alignment > 0, bytes empty).
struct RebuildOperation {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t alignment = 0;
  std::vector<std::uint8_t> bytes;
};

// The largest output a PC level can be: its contents are addressed with u32 offsets.
inline constexpr std::uint64_t kMaxOutputSize = 0xFFFFFFFF;
// The failure when an output would be larger.
[[noreturn]] void FailOutputTooLarge();

// How much an operation lengthens the output (negative when it shortens it); alignment padding
// is counted at its most, alignment - 1 bytes.
std::int64_t OutputGrowth(const RebuildOperation& operation);

// Builders of replacement bytes, all little-endian.
void AppendU16(std::vector<std::uint8_t>& out, std::uint16_t value);
void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t value);
void AppendF32(std::vector<std::uint8_t>& out, float value);
void AppendVec3(std::vector<std::uint8_t>& out, const Vec3& value);

// A rebuilt level as the pieces of its output, in order: runs of the source, the operations'
// bytes, zero padding and the localization trailer. Written one after another they are the PC
// level, so a level is written without ever being assembled in one buffer (which would hold a
// second copy of the output beside the converted images it is made of).
//
// Operations are taken in order of their start offset; among equal starts the recording order
// holds (the walk records zero-length insertions before the construct that follows them). When
// `trailer` is given, the localization trailer built from it comes last: a u32 count, each string
// as a u32 length and its bytes, "PLOC", and the length of that block. A plan whose output would
// be longer than kMaxOutputSize fails here, before anything is copied.
//
// The pieces point into the source, the operations and the level's own trailer: the source must
// outlive the level unless the level keeps it (KeepSource), and so must operations given as a span.
class RebuiltLevel {
 public:
  RebuiltLevel(std::span<const std::uint8_t> source, std::vector<RebuildOperation> operations,
               const std::vector<std::string>* trailer);
  RebuiltLevel(std::span<const std::uint8_t> source, std::span<const RebuildOperation> operations,
               const std::vector<std::string>* trailer);
  // Moving keeps the pieces valid: every buffer they point into moves with its owner.
  RebuiltLevel(RebuiltLevel&&) = default;
  RebuiltLevel& operator=(RebuiltLevel&&) = default;
  RebuiltLevel(const RebuiltLevel&) = delete;
  RebuiltLevel& operator=(const RebuiltLevel&) = delete;

  // Takes over the bytes the source span shows (the same buffer, moved in, not a copy).
  void KeepSource(std::vector<std::uint8_t> source);

  std::uint64_t Size() const { return size_; }
  // Never empty pieces.
  std::span<const std::span<const std::uint8_t>> Pieces() const { return pieces_; }
  // The pieces joined, for callers that want the level as one buffer.
  std::vector<std::uint8_t> Bytes() const;

 private:
  void Plan(std::span<const std::uint8_t> source, std::span<const RebuildOperation> operations,
            const std::vector<std::string>* trailer);

  std::span<const std::uint8_t> source_;
  std::vector<std::uint8_t> kept_;  // the source's bytes, when the level keeps them
  std::vector<RebuildOperation> operations_;
  std::vector<std::uint8_t> trailer_;
  std::vector<std::span<const std::uint8_t>> pieces_;
  std::uint64_t size_ = 0;
};

// The output of the operations over the source in one buffer, as RebuiltLevel lays it out.
std::vector<std::uint8_t> AssembleRebuild(std::span<const std::uint8_t> source,
                                          std::span<const RebuildOperation> operations,
                                          const std::vector<std::string>* trailer);

}  // namespace lumo
