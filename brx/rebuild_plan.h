#pragma once
// The converter never writes while it walks: loaders record edits over source offsets, and the
// output is assembled from the unchanged source bytes and those edits in one pass at the end.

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

// Applies the operations to the source. Operations are taken in order of their start offset;
// among equal starts the recording order holds (the walk records zero-length insertions before
// the construct that follows them). When `trailer` is given, the localization trailer built from
// it is appended: a u32 count, each string as a u32 length and its bytes, "PLOC", and the
// length of that block. The output's size is worked out from the sorted operations first, so
// the output is allocated once; an output longer than kMaxOutputSize fails before anything is
// allocated.
std::vector<std::uint8_t> AssembleRebuild(std::span<const std::uint8_t> source,
                                          std::span<const RebuildOperation> operations,
                                          const std::vector<std::string>* trailer);

}  // namespace lumo
