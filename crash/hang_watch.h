#pragma once
// Hang episodes: what the watcher's window probes add up to.

#include <cstdint>

namespace lumo::crash::detail {

struct HangWatch {
  std::uint32_t since;  // tick of the first unanswered probe of this episode (when it was sent)
  bool reported;
  bool dumped;
};

enum class Probe { NoWindow, Answered, Unanswered };

struct HangEvent {
  enum Kind { None, Hung, RespondsAgain } kind;
  std::uint32_t seconds;
};

// One probe's outcome: sentTick is when the probe was sent, nowTick when its answer (or time-out)
// came. An episode is reported once, after 10 s without an answer.
HangEvent hangStep(HangWatch& watch, Probe probe, std::uint32_t sentTick, std::uint32_t nowTick);

}  // namespace lumo::crash::detail
