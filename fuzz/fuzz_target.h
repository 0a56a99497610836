#pragma once
// What every fuzz target shares: the entry that libFuzzer (or the replay driver) calls with one
// input, and the rule that a std::runtime_error is the programs' normal way to reject an input.
// Any other exception escapes the entry and ends the run as a finding, like a sanitizer report.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace lumo::fuzz {

// Runs `body`; returns true when it completed and false when it threw std::runtime_error.
template <class Body>
bool Completes(Body&& body) {
  try {
    body();
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// A finding that is not a crash (a wrong result): reported and ended like one, so the fuzzer
// keeps the input.
[[noreturn]] inline void Finding(const char* what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what);
  std::abort();
}

}  // namespace lumo::fuzz
