#include "host_cpu.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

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

namespace vmcu {

Context::Context() = default;

Context::Context(HostCpu& cpu, Entry entry, void* arg, size_t stack_bytes)
    : cpu_(&cpu), stack_(new char[stack_bytes]), stack_bytes_(stack_bytes), entry_(entry), arg_(arg) {
  if (getcontext(&uc_) != 0) {
    std::perror("getcontext");
    std::abort();
  }
  uc_.uc_stack.ss_sp = stack_.get();
  uc_.uc_stack.ss_size = stack_bytes_;
  uc_.uc_link = nullptr;
  const auto self = reinterpret_cast<uintptr_t>(this);
  makecontext(&uc_, reinterpret_cast<void (*)()>(&Context::trampoline), 2,
              static_cast<unsigned>(self & 0xFFFFFFFFu), static_cast<unsigned>(self >> 32));
}

Context::~Context() = default;

void Context::trampoline(unsigned lo, unsigned hi) {
  auto* self = reinterpret_cast<Context*>((static_cast<uintptr_t>(hi) << 32) | lo);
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
  swapcontext(&from->uc_, &to.uc_);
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
