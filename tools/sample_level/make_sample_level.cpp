// Writes the built-in sample level that README's sample command converts.
//   make_sample_level <output.brx>

#include <exception>
#include <iostream>

#include "tests/support/level_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_sample_level <output.brx>\n";
    return 2;
  }
  try {
    lumo::test::LevelBuilder level;
    level.header();
    // The world's sections follow the header; the sample grows with the walk.
    level.u8(0);
    level.writeTo(argv[1]);
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 1;
  }
  return 0;
}
