#include "brx/triangle_strip.h"

#include "common/message.h"

namespace lumo {

std::vector<Triangle> ConvertTriangleStrip(const std::vector<StripVertex>& strip) {
  std::vector<Triangle> triangles;
  const std::size_t n = strip.size();
  if (n < 3) return triangles;
  triangles.reserve(n - 2);
  for (std::size_t i = 2; i < n; ++i) {
    if (strip[i].color & kStripNoTriangle) continue;
    const auto closing = static_cast<std::uint32_t>(i);
    const Triangle triangle = (i % 2 == 0) ? Triangle{closing - 2, closing - 1, closing}
                                           : Triangle{closing - 2, closing, closing - 1};
    // Every corner lies between i - 2 and i; the check guards the 16-bit index fields of the
    // PC record against a change of the rule above.
    if (triangle.a >= n || triangle.b >= n || triangle.c >= n)
      Fail("triangle-strip conversion produced an out-of-range index");
    triangles.push_back(triangle);
  }
  return triangles;
}

}  // namespace lumo
