/*
 * Turns recorded edits and the untouched source into the final output. AssembleRebuild sorts the
 * edits by start offset, then runs over them twice with the same cursor logic: once to validate
 * them and add up the exact size, once to copy. Source bytes between edits are carried over as
 * they are, and the optional trailer follows the last of them. The append helpers build both the
 * replacement bytes that callers record and the trailer's integers.
 */
#include "brx/rebuild_plan.h"

#include <algorithm>
#include <bit>

#include "common/endian.h"
#include "common/message.h"

namespace lumo {

void AppendU16(std::vector<std::uint8_t>& out, std::uint16_t value) { AppendLe16(out, value); }

void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t value) { AppendLe32(out, value); }

// Keeps the float's exact bit pattern: 1.0f is appended as 00 00 80 3F.
void AppendF32(std::vector<std::uint8_t>& out, float value) { AppendU32(out, std::bit_cast<std::uint32_t>(value)); }

void AppendVec3(std::vector<std::uint8_t>& out, const Vec3& value) {
  AppendF32(out, value.x);
  AppendF32(out, value.y);
  AppendF32(out, value.z);
}

void FailOutputTooLarge() { Fail("rebuilt BRX output exceeds 4 GiB"); }

// Replacing 8 bytes with 32 gives 24. Dropping 10 bytes and aligning to 16 gives 15 - 10 = 5, an
// upper bound because the real padding depends on the output's length at that point.
std::int64_t OutputGrowth(const RebuildOperation& operation) {
  const auto removed = static_cast<std::int64_t>(operation.end - operation.start);
  if (operation.alignment != 0) return static_cast<std::int64_t>(operation.alignment - 1) - removed;
  return static_cast<std::int64_t>(operation.bytes.size()) - removed;
}

namespace {

// Padding that brings an output of `length` bytes to a multiple of `alignment`.
std::uint64_t Padding(std::uint64_t length, std::uint64_t alignment) {
  const std::uint64_t r = length % alignment;
  return r == 0 ? 0 : alignment - r;
}

}  // namespace

std::vector<std::uint8_t> AssembleRebuild(std::span<const std::uint8_t> source,
                                          std::span<const RebuildOperation> operations,
                                          const std::vector<std::string>* trailer) {
  // The sort keys sit next to the pointers, so sorting thousands of edits stays in the cache.
  struct Entry {
    std::uint64_t start;
    const RebuildOperation* operation;
  };
  std::vector<Entry> entries;
  entries.reserve(operations.size());
  for (const RebuildOperation& operation : operations) entries.push_back({operation.start, &operation});
  // Stability matters for more than output order: an insertion at 10 recorded before a replacement
  // of [10, 18) passes the check below, but the other way round the insertion would start before
  // the cursor and fail.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.start < b.start; });

  // First pass: check the plan and work out the output's exact size, padding included.
  std::uint64_t size = 0;
  std::uint64_t cursor = 0;
  for (const auto& [start, operation] : entries) {
    // An edit may begin exactly where the previous one ended.
    if (operation->start < cursor || operation->end < operation->start || operation->end > source.size())
      Fail("overlapping or invalid rebuild operation");
    size += operation->start - cursor;
    cursor = operation->end;
    // Padding depends on the output's length so far, so the kept source bytes must be added to
    // `size` first. At 13 bytes an alignment of 16 adds 3; at 16 it adds none.
    size += operation->alignment == 0 ? operation->bytes.size() : Padding(size, operation->alignment);
  }
  size += source.size() - cursor;
  if (trailer != nullptr) {
    size += 4 + 8;  // count, magic, block length
    for (const std::string& text : *trailer) size += 4 + text.size();
  }
  // This bound also makes the u32 casts of the trailer's count and lengths below lossless.
  if (size > kMaxOutputSize) FailOutputTooLarge();

  // Second pass: copy into an output reserved at that size, so it never grows.
  std::vector<std::uint8_t> out;
  out.reserve(size);
  cursor = 0;
  for (const auto& [start, operation] : entries) {
    out.insert(out.end(), source.begin() + cursor, source.begin() + operation->start);
    cursor = operation->end;
    // Here out.size() equals what `size` was at the same edit in the first pass, so both passes
    // arrive at the same padding.
    if (operation->alignment == 0)
      out.insert(out.end(), operation->bytes.begin(), operation->bytes.end());
    else
      out.resize(out.size() + Padding(out.size(), operation->alignment), 0);
  }
  out.insert(out.end(), source.begin() + cursor, source.end());

  if (trailer != nullptr) {
    const std::size_t blockStart = out.size();
    AppendU32(out, static_cast<std::uint32_t>(trailer->size()));
    for (const std::string& text : *trailer) {
      AppendU32(out, static_cast<std::uint32_t>(text.size()));
      out.insert(out.end(), text.begin(), text.end());
    }
    // Covers the count and the strings, but not the magic or the length itself: "ab" and "cde"
    // give 4 + 6 + 7 = 17.
    const std::size_t blockLength = out.size() - blockStart;
    AppendU32(out, 0x434F4C50);  // "PLOC"
    AppendU32(out, static_cast<std::uint32_t>(blockLength));
  }
  return out;
}

}  // namespace lumo
