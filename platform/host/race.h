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

#include <cstddef>
#include <cstdint>
#include <vector>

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

// How deep each firmware context went on its host stack: at every block the
// distance from where the context's first block stood. A host figure (x86-64
// frames, host inlining); the chip's own budget is the static stack check.
// The namer, called once per new context from inside it, says whose it is
// (the soak asks the kernel for the running task's name).
using ContextNamer = const char* (*)();
void set_context_namer(ContextNamer namer);
struct StackUse {
  const char* name;
  size_t deepest_bytes;
};
// The deepest use by name, the contexts of one name (a task created again) taken together.
std::vector<StackUse> stack_use();

}  // namespace vmcu::race
