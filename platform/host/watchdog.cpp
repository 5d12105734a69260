#include "watchdog.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

namespace vmcu {

Watchdog::~Watchdog() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Watchdog::arm(Time now) {
  beat(now);
  armed_.store(true, std::memory_order_relaxed);
  if (!thread_.joinable()) {
    // The thread takes no signal: the program's handlers run one at a time on
    // the firmware's thread, so that a second signal, sent while the first is
    // handled, finds the first one's mark.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    thread_ = std::thread([this] { watch(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
}

void Watchdog::watch() {
  using Clock = std::chrono::steady_clock;
  Time seen = clock_.load(std::memory_order_relaxed);
  Clock::time_point since = Clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    wake_.wait_for(lock, limit_ / 8);
    const Time t = clock_.load(std::memory_order_relaxed);
    if (!armed_.load(std::memory_order_relaxed) || t != seen) {
      seen = t;
      since = Clock::now();
    } else if (Clock::now() - since >= limit_) {
      bite();
    }
  }
}

void Watchdog::bite() {
  const char* who = who_.load(std::memory_order_relaxed);
  std::fprintf(stderr,
               "virtual MCU: %s%s%s runs on without moving virtual time for %lld ms (a loop with no register "
               "access, no delay and no wait)\n",
               who ? "task \"" : "main, before the scheduler starts,", who ? who : "", who ? "\"" : "",
               static_cast<long long>(limit_.count()));
  std::abort();
}

}  // namespace vmcu
