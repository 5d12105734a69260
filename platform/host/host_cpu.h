// Execution contexts of the virtual core: the host program's own context (the
// runner) and coroutines for the firmware's reset context and its tasks.
// A switch between them is what a context switch is on the chip.
//
// On x86-64 and AArch64 a switch saves the callee-saved registers on the
// stack it leaves and loads them from the one it resumes: a few instructions
// and no system call. Elsewhere it is swapcontext, which also saves and
// restores the signal mask with a system call each time; building with
// ORVALIS_SWAPCONTEXT defined keeps that portable switch on any host. In
// WebAssembly, which has no stack to switch, each context is an emscripten
// fiber: a switch unwinds the call stack it leaves into the fiber's own
// buffer and rewinds the one it resumes (-sASYNCIFY).
#pragma once

#include <cstddef>
#include <list>
#include <memory>

#if defined(__EMSCRIPTEN__)
#include <emscripten/fiber.h>
#define ORVALIS_FIBER 1
#elif (defined(__x86_64__) || defined(__aarch64__)) && !defined(ORVALIS_SWAPCONTEXT)
#define ORVALIS_STACK_SWITCH 1
#else
#include <ucontext.h>
#endif

namespace vmcu {

class Context {
 public:
  using Entry = void (*)(void* arg);

  // The runner: the context the host program is already running in.
  Context();
  // A coroutine that starts in entry(arg) on its own host stack.
  Context(class HostCpu& cpu, Entry entry, void* arg, size_t stack_bytes);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // The first code a coroutine runs, on its own stack.
  static void start(Context* self);

 private:
  friend class HostCpu;

  class HostCpu* cpu_ = nullptr;
#if defined(ORVALIS_FIBER)
  static void fiber_entry(void* self);
  emscripten_fiber_t fiber_{};
  std::unique_ptr<char[]> unwound_;  // the call stack saved while it is suspended
#elif defined(ORVALIS_STACK_SWITCH)
  void* sp_ = nullptr;  // where the suspended context's registers are saved
#else
  static void trampoline(unsigned lo, unsigned hi);
  ucontext_t uc_{};
#endif
  std::unique_ptr<char[]> stack_;
  size_t stack_bytes_ = 0;
  Entry entry_ = nullptr;
  void* arg_ = nullptr;
  void* fake_stack_ = nullptr;  // sanitizer bookkeeping of a suspended context
};

class HostCpu {
 public:
  HostCpu();
  HostCpu(const HostCpu&) = delete;
  HostCpu& operator=(const HostCpu&) = delete;

  Context& runner() { return runner_; }
  const Context& runner() const { return runner_; }
  Context* current() const { return current_; }

  // Coroutines of the firmware (its reset context and its tasks) belong to the
  // core: the firmware's RAM only holds their addresses, so a power cut that
  // wipes that RAM cannot lose one.
  Context& create(Context::Entry entry, void* arg);
  // Releases one that will never run again (a deleted task's).
  void destroy(Context& c);
  // Power off: every coroutine is dropped where it stands; only the runner,
  // which must be the current context, is left.
  void drop_all();
  size_t contexts() const { return owned_.size(); }

  // Suspends the current context and resumes `to`. With `leaving_for_good`
  // the current context will never be resumed (a task that deleted itself).
  void switch_to(Context& to, bool leaving_for_good = false);

  // Host stack for each coroutine: generous, the firmware's stack budget is
  // checked on the chip build, not here.
  static constexpr size_t kStackBytes = 512 * 1024;

 private:
  friend class Context;
  void arrived(Context* from_was);

  Context runner_;
  std::list<std::unique_ptr<Context>> owned_;
  Context* current_;
  Context* previous_ = nullptr;
  const void* runner_bottom_ = nullptr;
  size_t runner_size_ = 0;
};

}  // namespace vmcu
