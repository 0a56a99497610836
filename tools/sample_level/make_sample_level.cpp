// Writes the built-in sample level that README's sample command converts: a small European
// level with its localization table, two shaders with textures, a font and a few LO objects.
//   make_sample_level <output.brx>

#include <exception>
#include <iostream>

#include "builders/sample_level.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_sample_level <output.brx>\n";
    return 2;
  }
  try {
    lumo::test::SampleLevel().writeTo(argv[1]);
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 1;
  }
  return 0;
}
