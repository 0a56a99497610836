#pragma once
// Triangle strips of subglob meshes. An entry whose colour byte has bit 7 set closes no
// triangle; that is how one strip holds several disconnected runs.

#include <cstdint>
#include <vector>

namespace lumo {

// One strip entry as stored: indices into the subglob's attribute pools.
struct StripVertex {
  std::uint8_t position = 0;
  std::uint8_t normal = 0;    // 0xFF: none
  std::uint8_t texcoord = 0;  // 0xFF: none
  std::uint8_t color = 0;     // bits 0-6 colour index (0x7F: none); bit 7: closes no triangle
};

inline constexpr std::uint8_t kStripNoTriangle = 0x80;

// Three strip-entry positions, in drawing order.
struct Triangle {
  std::uint32_t a = 0, b = 0, c = 0;
  friend bool operator==(const Triangle&, const Triangle&) = default;
};

// The triangles of a strip. Entry i (from 2 on) closes the triangle (i-2, i-1, i) when i is even
// and (i-2, i, i-1) when i is odd: the winding follows the entry's position in the whole strip,
// not inside its run, and marked entries still serve as corners of the triangles after them.
std::vector<Triangle> ConvertTriangleStrip(const std::vector<StripVertex>& strip);

}  // namespace lumo
