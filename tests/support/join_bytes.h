#pragma once
// Byte strings written as their parts, one after another: Join({header, body, {0xFF}}).

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace lumo::test {

inline std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const std::vector<std::uint8_t>& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace lumo::test
