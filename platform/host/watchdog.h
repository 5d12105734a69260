// The host's watchdog: firmware that runs on without moving virtual time (a
// loop that touches only RAM, which on the chip would be time-sliced) would
// hang the host. While the firmware runs, a thread of the host checks that
// virtual time moves; when it stands still for the limit of wall-clock time,
// the run ends with an error naming the task that spins.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "event_queue.h"

namespace vmcu {

class Watchdog {
 public:
  static constexpr std::chrono::milliseconds kDefaultLimit{10000};

  Watchdog() = default;
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // The firmware runs from `now` on, or stops; time seen moving is `beat`.
  void arm(Time now);
  void disarm() { armed_.store(false, std::memory_order_relaxed); }
  void beat(Time now) { clock_.store(now, std::memory_order_relaxed); }
  // The task that runs on the core now, for the error (none: main, before
  // the scheduler starts). The name is the task's own, read only when the
  // watchdog bites, while that task spins and so still lives.
  void running(const char* who) { who_.store(who, std::memory_order_relaxed); }
  // How long virtual time may stand still while the firmware runs.
  void set_limit(std::chrono::milliseconds limit) { limit_ = limit; }

 private:
  void watch();
  [[noreturn]] void bite();

  std::atomic<Time> clock_{0};
  std::atomic<bool> armed_{false};
  std::chrono::milliseconds limit_ = kDefaultLimit;
  std::mutex mutex_;  // guards stop_
  std::atomic<const char*> who_{nullptr};
  bool stop_ = false;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace vmcu
