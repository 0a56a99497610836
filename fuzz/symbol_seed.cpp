// A small program whose executables (ELF from the host compiler, PE from mingw-w64) seed the
// fuzz targets of the crash reporter's symbol readers: a few functions of each kind of name.
#include <cstdio>

namespace lumo_seed {
struct Lantern {
  int Light(int level) const { return level * 3 + 1; }
};
static int QuietHelper(int x) { return x ^ 0x5A; }
int Tinker(int x) { return QuietHelper(x) + Lantern{}.Light(x); }
}  // namespace lumo_seed

extern "C" int plain_c_function(int x) { return lumo_seed::Tinker(x) * 2; }

int main(int argc, char**) {
  std::printf("%d\n", plain_c_function(argc));
  return 0;
}
