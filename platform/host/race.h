// The race build: the firmware compiled with a call at the start of every
// basic block (GCC's -fsanitize-coverage=trace-pc). Each call spends a few
// core cycles of virtual time, so a due tick or interrupt is taken between
// any two blocks, as on the chip, and code that spins on RAM lets time pass.
// The cycles each block costs come from a seeded generator: another seed is
// another interleaving, and the same seed replays a run exactly.
//
// In the ordinary host build the firmware has no such calls; these functions
// exist there too and say so.
#pragma once

#include <cstdint>

namespace vmcu::race {

// Whether this build's firmware is instrumented.
bool instrumented();
// Chooses the jitter of the run; call before the firmware is powered on.
void set_seed(uint64_t seed);
uint64_t seed();
// Basic blocks the firmware has run since the process started.
uint64_t blocks();

// Cycles a basic block costs: 1 to kMaxBlockCycles.
constexpr unsigned kMaxBlockCycles = 4;

}  // namespace vmcu::race
