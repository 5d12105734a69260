#include "host_cpu.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVALIS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ORVALIS_ASAN 1
#endif

#if defined(ORVALIS_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif

#if defined(ORVALIS_STACK_SWITCH)

// orvalis_switch(save, load): pushes the callee-saved registers, stores the
// stack pointer in *save, takes `load` as the stack pointer and pops the
// registers saved there; its return goes to where that context left off.
// A new coroutine's stack is laid out as if it had been left by a switch whose
// return address is orvalis_context_start, with its Context in a callee-saved
// register (rbx on x86-64, x19 on AArch64).
extern "C" void orvalis_switch(void** save, void* load);
extern "C" void orvalis_context_start();

// Called from orvalis_context_start: it must stay an ordinary external symbol.
extern "C" __attribute__((used, noinline)) void orvalis_context_entry(vmcu::Context* self) {
  vmcu::Context::start(self);
}

#if defined(__x86_64__)
// Saved frame, from the stack pointer up: r15 r14 r13 r12 rbx rbp, return address.
constexpr size_t kFrameWords = 7, kSelfWord = 4, kReturnWord = 6;
asm(R"(
  .text
  .globl orvalis_switch
  .type orvalis_switch, @function
  .p2align 4
orvalis_switch:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size orvalis_switch, .-orvalis_switch

  .globl orvalis_context_start
  .type orvalis_context_start, @function
  .p2align 4
orvalis_context_start:
  movq %rbx, %rdi
  xorl %ebp, %ebp
  call orvalis_context_entry
  ud2
  .size orvalis_context_start, .-orvalis_context_start
)");
#elif defined(__aarch64__)
// Saved frame, from the stack pointer up: x19..x28, x29 (frame), x30 (return), d8..d15.
constexpr size_t kFrameWords = 20, kSelfWord = 0, kReturnWord = 11;
asm(R"(
  .text
  .globl orvalis_switch
  .type orvalis_switch, %function
  .p2align 4
orvalis_switch:
  sub sp, sp, #160
  stp x19, x20, [sp, #0]
  stp x21, x22, [sp, #16]
  stp x23, x24, [sp, #32]
  stp x25, x26, [sp, #48]
  stp x27, x28, [sp, #64]
  stp x29, x30, [sp, #80]
  stp d8, d9, [sp, #96]
  stp d10, d11, [sp, #112]
  stp d12, d13, [sp, #128]
  stp d14, d15, [sp, #144]
  mov x9, sp
  str x9, [x0]
  mov sp, x1
  ldp x19, x20, [sp, #0]
  ldp x21, x22, [sp, #16]
  ldp x23, x24, [sp, #32]
  ldp x25, x26, [sp, #48]
  ldp x27, x28, [sp, #64]
  ldp x29, x30, [sp, #80]
  ldp d8, d9, [sp, #96]
  ldp d10, d11, [sp, #112]
  ldp d12, d13, [sp, #128]
  ldp d14, d15, [sp, #144]
  add sp, sp, #160
  ret
  .size orvalis_switch, .-orvalis_switch

  .globl orvalis_context_start
  .type orvalis_context_start, %function
  .p2align 4
orvalis_context_start:
  mov x0, x19
  mov x29, #0
  bl orvalis_context_entry
  brk #0
  .size orvalis_context_start, .-orvalis_context_start
)");
#endif

#endif  // ORVALIS_STACK_SWITCH

namespace vmcu {

#if defined(ORVALIS_FIBER)
// The fiber's saved call stack: the firmware's deepest chain of calls fits
// many times over.
constexpr size_t kUnwoundBytes = 64 * 1024;

Context::Context() : unwound_(new char[kUnwoundBytes]) {
  emscripten_fiber_init_from_current_context(&fiber_, unwound_.get(), kUnwoundBytes);
}

void Context::fiber_entry(void* self) { start(static_cast<Context*>(self)); }
#else
Context::Context() = default;
#endif

Context::Context(HostCpu& cpu, Entry entry, void* arg, size_t stack_bytes)
    : cpu_(&cpu), stack_(new char[stack_bytes]), stack_bytes_(stack_bytes), entry_(entry), arg_(arg) {
#if defined(ORVALIS_FIBER)
  unwound_.reset(new char[kUnwoundBytes]);
  emscripten_fiber_init(&fiber_, &Context::fiber_entry, this, stack_.get(), stack_bytes_, unwound_.get(),
                        kUnwoundBytes);
#elif defined(ORVALIS_STACK_SWITCH)
  // The frame a switch would have left, right below the 16-byte aligned top
  // of the stack: once it is popped the stack pointer is that aligned top.
  const auto top = reinterpret_cast<uintptr_t>(stack_.get() + stack_bytes_) & ~uintptr_t{15};
  auto* frame = reinterpret_cast<uintptr_t*>(top) - kFrameWords;
  std::memset(frame, 0, kFrameWords * sizeof(uintptr_t));
  frame[kSelfWord] = reinterpret_cast<uintptr_t>(this);
  frame[kReturnWord] = reinterpret_cast<uintptr_t>(&orvalis_context_start);
  sp_ = frame;
#else
  if (getcontext(&uc_) != 0) {
    std::perror("getcontext");
    std::abort();
  }
  uc_.uc_stack.ss_sp = stack_.get();
  uc_.uc_stack.ss_size = stack_bytes_;
  uc_.uc_link = nullptr;
  const auto self = reinterpret_cast<uintptr_t>(this);
  makecontext(&uc_, reinterpret_cast<void (*)()>(&Context::trampoline), 2, static_cast<unsigned>(self & 0xFFFFFFFFu),
              static_cast<unsigned>(self >> 32));
#endif
}

Context::~Context() = default;

#if !defined(ORVALIS_STACK_SWITCH) && !defined(ORVALIS_FIBER)
void Context::trampoline(unsigned lo, unsigned hi) {
  start(reinterpret_cast<Context*>((static_cast<uintptr_t>(hi) << 32) | lo));
}
#endif

void Context::start(Context* self) {
  self->cpu_->arrived(nullptr);
  self->entry_(self->arg_);
  std::fprintf(stderr, "virtual MCU: a context returned from its entry function\n");
  std::abort();
}

HostCpu::HostCpu() : current_(&runner_) {}

Context& HostCpu::create(Context::Entry entry, void* arg) {
  owned_.push_back(std::make_unique<Context>(*this, entry, arg, kStackBytes));
  return *owned_.back();
}

void HostCpu::destroy(Context& c) {
  if (&c == current_) {
    std::fprintf(stderr, "virtual MCU: a context cannot release itself\n");
    std::abort();
  }
  owned_.remove_if([&](const std::unique_ptr<Context>& p) { return p.get() == &c; });
}

void HostCpu::drop_all() {
  if (current_ != &runner_) {
    std::fprintf(stderr, "virtual MCU: the firmware's contexts can only be dropped from the host program\n");
    std::abort();
  }
  owned_.clear();
  previous_ = nullptr;
}

void HostCpu::switch_to(Context& to, bool leaving_for_good) {
  if (&to == current_) return;
  Context* from = current_;
  previous_ = from;
  current_ = &to;
#if defined(ORVALIS_ASAN)
  const void* bottom = to.stack_ ? to.stack_.get() : runner_bottom_;
  const size_t size = to.stack_ ? to.stack_bytes_ : runner_size_;
  __sanitizer_start_switch_fiber(leaving_for_good ? nullptr : &from->fake_stack_, bottom, size);
#else
  (void)leaving_for_good;
#endif
#if defined(ORVALIS_FIBER)
  emscripten_fiber_swap(&from->fiber_, &to.fiber_);
#elif defined(ORVALIS_STACK_SWITCH)
  orvalis_switch(&from->sp_, to.sp_);
#else
  swapcontext(&from->uc_, &to.uc_);
#endif
  arrived(from);
}

void HostCpu::arrived(Context* self) {
#if defined(ORVALIS_ASAN)
  const void* bottom = nullptr;
  size_t size = 0;
  __sanitizer_finish_switch_fiber(self ? self->fake_stack_ : nullptr, &bottom, &size);
  // The runner's stack bounds are learnt the first time it is left.
  if (previous_ == &runner_ && runner_bottom_ == nullptr) {
    runner_bottom_ = bottom;
    runner_size_ = size;
  }
#else
  (void)self;
#endif
}

}  // namespace vmcu
