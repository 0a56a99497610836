// Globsets: the meshes of ALO records, rewritten into the PC vertex and index layout.

#include "brx/message.h"
#include "brx/walker.h"

namespace lumo {

template <class Build>
std::uint8_t BasicWalker<Build>::LoadGlobset(CBinaryInputStream&) {
  Fail("LoadGlobset is not built yet");
}

template std::uint8_t BasicWalker<ConverterBuild>::LoadGlobset(CBinaryInputStream&);
template std::uint8_t BasicWalker<HarvestBuild>::LoadGlobset(CBinaryInputStream&);

}  // namespace lumo
