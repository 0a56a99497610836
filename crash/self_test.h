#pragma once
// The self test driven by QUILLMERE_CRASH_TEST.

namespace lumo::crash::detail {

// Fails as QUILLMERE_CRASH_TEST asks (segv, abort, terminate, stack, hang); nothing when unset.
void selfTest();

}  // namespace lumo::crash::detail
