/*
 * Lays out an edited copy of a byte buffer as a list of spans instead of writing it. Both
 * constructors hand over to Plan, which sorts the edits, walks the source once with a cursor and
 * adds source runs, replacement bytes, zeros and the trailer to the piece list. The running size
 * serves as output position for padding and for the limit check. Bytes and AssembleRebuild then
 * join the pieces.
 */
#include "brx/rebuild_plan.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <bit>

#include "common/endian.h"
#include "common/message.h"

namespace lumo {

void AppendU16(std::vector<std::uint8_t>& out, std::uint16_t value) { AppendLe16(out, value); }

void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t value) { AppendLe32(out, value); }

void AppendF32(std::vector<std::uint8_t>& out, float value) { AppendU32(out, std::bit_cast<std::uint32_t>(value)); }

void AppendVec3(std::vector<std::uint8_t>& out, const Vec3& value) {
  AppendF32(out, value.x);
  AppendF32(out, value.y);
  AppendF32(out, value.z);
}

void FailOutputTooLarge() { Fail("rebuilt BRX output exceeds 4 GiB"); }

// Replacing 8 bytes with 32 gives +24; a pure alignment to 16 gives +15, though the real padding
// may be less.
std::int64_t OutputGrowth(const RebuildOperation& operation) {
  const auto removed = static_cast<std::int64_t>(operation.end - operation.start);
  if (operation.alignment != 0) return static_cast<std::int64_t>(operation.alignment - 1) - removed;
  return static_cast<std::int64_t>(operation.bytes.size()) - removed;
}

namespace {

// Padding that brings an output of `length` bytes to a multiple of `alignment`.
std::uint64_t Padding(std::uint64_t length, std::uint64_t alignment) {
  // Length 20 with alignment 16 leaves 4, so 12 bytes are added; length 32 adds none. The
  // alignment must not be zero.
  const std::uint64_t r = length % alignment;
  return r == 0 ? 0 : alignment - r;
}

}  // namespace

RebuiltLevel::RebuiltLevel(std::span<const std::uint8_t> source, std::vector<RebuildOperation> operations,
                           const std::vector<std::string>* trailer)
    : operations_(std::move(operations)) {
  // The parameter has been moved from, so the plan must use the member, whose byte buffers the
  // pieces will point into.
  Plan(source, operations_, trailer);
}

RebuiltLevel::RebuiltLevel(std::span<const std::uint8_t> source, std::span<const RebuildOperation> operations,
                           const std::vector<std::string>* trailer) {
  Plan(source, operations, trailer);
}

void RebuiltLevel::Plan(std::span<const std::uint8_t> source, std::span<const RebuildOperation> operations,
                        const std::vector<std::string>* trailer) {
  // Padding comes from one block of zeros (the walk aligns to 16 bytes).
  static constexpr std::array<std::uint8_t, 256> kZeros{};
  source_ = source;

  // The sort keys sit next to the pointers, so sorting thousands of edits stays in the cache.
  struct Entry {
    std::uint64_t start;
    const RebuildOperation* operation;
  };
  std::vector<Entry> entries;
  entries.reserve(operations.size());
  for (const RebuildOperation& operation : operations) entries.push_back({operation.start, &operation});
  // Stability keeps edits with equal starts in recording order.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.start < b.start; });

  const auto add = [&](std::span<const std::uint8_t> piece) {
    if (piece.empty()) return;
    pieces_.push_back(piece);
    size_ += piece.size();
  };
  pieces_.reserve(2 * entries.size() + 2);
  std::uint64_t cursor = 0;
  for (const auto& [start, operation] : entries) {
    // A start equal to the cursor is accepted, so edits may touch: after [10, 20), one at 20
    // passes and one at 15 fails.
    if (operation->start < cursor || operation->end < operation->start || operation->end > source.size())
      Fail("overlapping or invalid rebuild operation");
    add(source.subspan(cursor, operation->start - cursor));
    cursor = operation->end;
    if (operation->alignment == 0) {
      add(operation->bytes);
    } else {
      // Padding depends on the output size so far, not the source offset, as earlier edits may
      // have shifted it. Alignments above 256 take several pieces.
      for (std::uint64_t padding = Padding(size_, operation->alignment); padding != 0;) {
        const std::uint64_t count = std::min<std::uint64_t>(padding, kZeros.size());
        add(std::span(kZeros).first(count));
        padding -= count;
      }
    }
  }
  add(source.subspan(cursor));

  if (trailer != nullptr) {
    // The stored length leaves out the marker and itself: one 3-byte string gives 4 + 4 + 3 = 11,
    // in a block of 19 bytes.
    std::uint64_t length = 4;
    for (const std::string& text : *trailer) length += 4 + text.size();
    // A trailer that would take the output past the limit fails before it is built.
    if (size_ + length + 8 > kMaxOutputSize) FailOutputTooLarge();
    trailer_.reserve(length + 8);
    AppendU32(trailer_, static_cast<std::uint32_t>(trailer->size()));
    for (const std::string& text : *trailer) {
      AppendU32(trailer_, static_cast<std::uint32_t>(text.size()));
      trailer_.insert(trailer_.end(), text.begin(), text.end());
    }
    AppendU32(trailer_, 0x434F4C50);  // "PLOC"
    AppendU32(trailer_, static_cast<std::uint32_t>(length));
    // Added only once complete, since growth of the vector could move the buffer under the span.
    add(trailer_);
  }
  if (size_ > kMaxOutputSize) FailOutputTooLarge();
}

void RebuiltLevel::KeepSource(std::vector<std::uint8_t> source) {
  // Pointer and size must both match, because the pieces already point into this very buffer;
  // moving the vector leaves it in place.
  if (source.data() != source_.data() || source.size() != source_.size())
    throw std::logic_error("a rebuilt level can only keep the bytes it was planned over");
  kept_ = std::move(source);
}

std::vector<std::uint8_t> RebuiltLevel::Bytes() const {
  std::vector<std::uint8_t> out;
  out.reserve(size_);
  for (const std::span<const std::uint8_t> piece : pieces_) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

std::vector<std::uint8_t> AssembleRebuild(std::span<const std::uint8_t> source,
                                          std::span<const RebuildOperation> operations,
                                          const std::vector<std::string>* trailer) {
  return RebuiltLevel(source, operations, trailer).Bytes();
}

}  // namespace lumo
