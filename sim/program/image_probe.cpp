#include "image_probe.h"

#include <cstring>

namespace sim {

namespace {

// The kernel's task control block as the chip's compiler lays it out
// (32-bit pointers and words): the fields the host program reads.
constexpr uint32_t kTcbPriority = 44, kTcbStack = 48, kTcbStackDepth = 52, kTcbNextCreated = 60, kTcbName = 64;
constexpr uint32_t kTcbNameLength = 16;
constexpr uint32_t kStackPaint = 0xA5A5A5A5u;

}  // namespace

bool ImageProbe::attach(::image::EmulatedCore& core, std::string& error) {
  core_ = &core;
  const ::image::ElfImage& elf = core.elf();
  for (const char* name :
       {"xMainTaskHandle", "state", "cnt5Min", "cntTimePagepir", "PageNumber", "PageSetting", "xFreeBytesRemaining",
        "xMinimumEverFreeBytesRemaining", "pxFirstCreated", "__main_stack_limit__", "__main_stack_top__"}) {
    const auto s = elf.variable(name);
    if (!s) {
      error = elf.path() + ": the image has no symbol " + name + " (not the station's firmware?)";
      return false;
    }
    vars_[name] = Var{s->address, s->size};
  }
  const auto get_state = elf.function("eTaskGetState"), scheduler = elf.function("xTaskGetSchedulerState");
  if (!get_state || !scheduler) {
    error = elf.path() + ": the image has no eTaskGetState or xTaskGetSchedulerState";
    return false;
  }
  get_state_ = *get_state;
  scheduler_state_ = *scheduler;
  stack_limit_ = vars_["__main_stack_limit__"].address;
  stack_top_ = vars_["__main_stack_top__"].address;
  return true;
}

uint32_t ImageProbe::word(const std::string& name) {
  const Var& v = vars_.at(name);
  const uint32_t size = v.size == 0 || v.size > 4 ? 4 : v.size;
  uint32_t value = 0;
  core_->read(v.address, &value, size);
  return value;
}

eTaskState ImageProbe::task_state(uint32_t tcb) {
  const auto s = core_->call(get_state_, {tcb});
  return s ? static_cast<eTaskState>(*s) : eDeleted;
}

bool ImageProbe::main_task_busy() {
  const uint32_t handle = word("xMainTaskHandle");
  if (handle == 0) return false;
  const auto scheduler = core_->call(scheduler_state_, {});
  if (!scheduler || *scheduler == static_cast<uint32_t>(taskSCHEDULER_NOT_STARTED)) return false;
  const eTaskState s = task_state(handle);
  return s == eRunning || s == eReady;
}

std::vector<TaskFacts> ImageProbe::tasks() {
  std::vector<TaskFacts> out;
  uint32_t tcb = word("pxFirstCreated");
  for (int guard = 0; tcb != 0 && guard < 32; ++guard) {
    TaskFacts t;
    char name[kTcbNameLength + 1] = {};
    uint32_t priority = 0, stack = 0, next = 0;
    uint16_t depth = 0;
    if (!core_->read(tcb + kTcbName, name, kTcbNameLength) || !core_->read(tcb + kTcbPriority, &priority, 4) ||
        !core_->read(tcb + kTcbStack, &stack, 4) || !core_->read(tcb + kTcbStackDepth, &depth, 2) ||
        !core_->read(tcb + kTcbNextCreated, &next, 4))
      break;
    t.name = name;
    t.priority = priority;
    t.stack_words = depth;
    t.state = task_state(tcb);
    // The first word from the bottom that is not the paint is the deepest the stack went.
    uint32_t unused = 0;
    for (uint32_t w = 0; w < depth; ++w) {
      uint32_t v = 0;
      if (!core_->read(stack + 4 * w, &v, 4) || v != kStackPaint) break;
      ++unused;
    }
    t.deepest_bytes = static_cast<long>(depth - unused) * 4;
    const auto it = core_->task_cycles().find(tcb);
    t.cpu_cycles = it == core_->task_cycles().end() ? 0 : it->second;
    out.push_back(std::move(t));
    tcb = next;
  }
  return out;
}

uint64_t ImageProbe::main_task_cycles() {
  const auto it = core_->task_cycles().find(word("xMainTaskHandle"));
  return it == core_->task_cycles().end() ? 0 : it->second;
}

long ImageProbe::main_stack_deepest() {
  for (uint32_t a = stack_limit_; a < stack_top_; a += 4) {
    uint32_t v = 0;
    core_->read(a, &v, 4);
    if (v != core_->garbage_word(a)) return static_cast<long>(stack_top_ - a);
  }
  return 0;
}

}  // namespace sim
