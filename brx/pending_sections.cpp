// Sections whose readers are not built yet. Reaching one ends the walk with a message that
// names the reader, so no level is reported as converted while they are missing.

#include "brx/message.h"
#include "brx/walker.h"

namespace lumo {

template <class Build>
void BasicWalker<Build>::LoadShadersFromBrx(CBinaryInputStream&) {
  Fail("LoadShadersFromBrx is not built yet");
}

template <class Build>
void BasicWalker<Build>::LoadTexturesFromBrx(CBinaryInputStream&) {
  Fail("LoadTexturesFromBrx is not built yet");
}

template void BasicWalker<ConverterBuild>::LoadShadersFromBrx(CBinaryInputStream&);
template void BasicWalker<HarvestBuild>::LoadShadersFromBrx(CBinaryInputStream&);
template void BasicWalker<ConverterBuild>::LoadTexturesFromBrx(CBinaryInputStream&);
template void BasicWalker<HarvestBuild>::LoadTexturesFromBrx(CBinaryInputStream&);

}  // namespace lumo
