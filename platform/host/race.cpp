#include "race.h"

#include "mcu.h"

namespace vmcu::race {

namespace {
uint64_t g_seed = 1;
uint64_t g_state = 1;
uint64_t g_blocks = 0;

// xorshift64*: cheap, and a seed of 0 still gives a sequence.
unsigned next_cycles() {
  g_state ^= g_state >> 12;
  g_state ^= g_state << 25;
  g_state ^= g_state >> 27;
  return 1u + static_cast<unsigned>((g_state * 0x2545F4914F6CDD1DULL) >> 62) % kMaxBlockCycles;
}
}  // namespace

#if defined(ORVALIS_RACE)
bool instrumented() { return true; }
#else
bool instrumented() { return false; }
#endif

void set_seed(uint64_t seed) {
  g_seed = seed;
  g_state = seed ^ 0x9E3779B97F4A7C15ULL;
  if (g_state == 0) g_state = 1;
}

uint64_t seed() { return g_seed; }
uint64_t blocks() { return g_blocks; }

}  // namespace vmcu::race

#if defined(ORVALIS_RACE)
// Called by the compiler at the start of every basic block of the firmware.
// Outside a firmware context (a test calling a firmware function from the
// host program, or no board at all) the block costs nothing.
extern "C" void __sanitizer_cov_trace_pc() {
  vmcu::Mcu* mcu = vmcu::Mcu::current_if_any();
  if (!mcu || !mcu->firmware_running()) return;
  ++vmcu::race::g_blocks;
  mcu->advance(vmcu::cycles_to_time(vmcu::race::next_cycles()));
}
#endif
