#include "race.h"

#include <cstring>
#include <map>
#include <string>

#include "mcu.h"

namespace vmcu::race {

namespace {
uint64_t g_seed = 1;
uint64_t g_state = 1;
uint64_t g_blocks = 0;

ContextNamer g_namer = nullptr;
// Per context and name (a context's memory may serve another task later):
// where its first block stood, and the deepest use of each name.
struct Frame {
  uintptr_t top = 0;
  size_t* deepest = nullptr;
};
std::map<std::string, size_t> g_deepest_by_name;
std::map<std::pair<const void*, std::string>, Frame> g_frames;
const void* g_context = nullptr;
Frame* g_frame = nullptr;
bool g_naming = false;

[[maybe_unused]] void note_stack(const void* context, uintptr_t sp) {
  if (context != g_context || !g_frame) {
    if (g_naming) return;  // the namer's own blocks
    g_naming = true;
    const char* name = g_namer ? g_namer() : nullptr;
    g_naming = false;
    const std::string key = name ? name : "start-up";
    Frame& f = g_frames[{context, key}];
    if (!f.deepest) f = Frame{sp, &g_deepest_by_name[key]};
    g_context = context;
    g_frame = &f;
  }
  // A stack far from the one seen before is a new coroutine in old memory.
  constexpr uintptr_t kFar = 512u * 1024u;  // a coroutine's whole host stack
  if (sp > g_frame->top || g_frame->top - sp > kFar) g_frame->top = sp;
  const size_t depth = g_frame->top - sp;
  if (depth > *g_frame->deepest) *g_frame->deepest = depth;
}

// xorshift64*: cheap, and a seed of 0 still gives a sequence.
// Used by the hook, which only the race build has.
[[maybe_unused]] unsigned next_cycles() {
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

void set_context_namer(ContextNamer namer) { g_namer = namer; }

std::vector<StackUse> stack_use() {
  std::vector<StackUse> use;
  for (const auto& [name, deepest] : g_deepest_by_name) use.push_back({name.c_str(), deepest});
  return use;
}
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
  vmcu::race::note_stack(mcu->cpu().current(), reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
  mcu->advance(vmcu::cycles_to_time(vmcu::race::next_cycles()));
}
#endif
