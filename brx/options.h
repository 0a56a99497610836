#pragma once
// Option lists: the level format's generic property lists. Each entry is a 16-bit option id
// (EOPID) and a value whose size follows from the id alone, so the walker carries a schema of
// every option id.

#include <array>
#include <cstddef>
#include <cstdint>

#include "brx/binary_input_stream.h"

namespace lumo {

// Size and type of a fixed-size option value.
enum class OptionKind : std::uint8_t {
  U8 = 0,       // 1 byte
  F32 = 1,      // 4 bytes
  Vector = 2,   // three floats
  Vector4 = 3,  // four floats
  S32 = 4,      // 4 bytes
  F32Pair = 5,  // two floats
  U32 = 6,      // 4 bytes
  S16 = 7,      // 2 bytes
  S16Pair = 8,  // two S16
};

// A dynamic option carries a typed argument list instead of a fixed-size value.
inline constexpr std::uint32_t kDynamicOption = 0x400;

struct OptionSchema {
  OptionKind kind = OptionKind::U8;  // fixed-size options; dynamic rows say S16 and it is unused
  std::uint32_t flags = 0;
  std::uint16_t argumentCount = 0;  // dynamic options: the number of typed arguments
  bool valid = false;
};

inline constexpr std::size_t kOptionIdCount = 1184;

// The schema of option ids 0 to 1183, built on first use and read-only afterwards.
const std::array<OptionSchema, kOptionIdCount>& GetOptionSchema();

// Consumes one value of the given kind; a kind outside the enumeration consumes nothing.
void SkipOptionValue(CBinaryInputStream& stream, OptionKind kind);

}  // namespace lumo
