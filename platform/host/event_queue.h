// Virtual time and the queue of timed events of the virtual MCU and its board.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <queue>
#include <set>
#include <vector>

namespace vmcu {

// Virtual time in nanoseconds since power-on.
using Time = uint64_t;

constexpr Time kNs = 1;
constexpr Time kUs = 1000;
constexpr Time kMs = 1000 * kUs;
constexpr Time kSecond = 1000 * kMs;

// Core clock after the start-up code has set up the PLL.
constexpr uint64_t kCoreClockHz = 72'000'000;

constexpr Time cycles_to_time(uint64_t cycles) { return cycles * 1000 / (kCoreClockHz / 1'000'000); }

// Events at equal times run in the order they were scheduled, so a run is
// deterministic.
class EventQueue {
 public:
  using Action = std::function<void()>;

  uint64_t schedule(Time at, Action action) {
    const uint64_t id = ++next_id_;
    heap_.push(Entry{at, id, std::move(action)});
    if (at < earliest_) earliest_ = at;
    if (ceiling_ && at < ceiling_->load(std::memory_order_relaxed)) ceiling_->store(at, std::memory_order_relaxed);
    return id;
  }
  // A time that a new event lowers to its own: the bus's quiet time, before
  // which nothing may be due.
  void set_ceiling(std::atomic<Time>* ceiling) { ceiling_ = ceiling; }
  void cancel(uint64_t id) {
    if (!id) return;
    cancelled_.insert(id);
    if (id == live_top_) live_top_ = 0;
  }

  bool empty() { drop_cancelled(); return heap_.empty(); }
  Time next_time() { drop_cancelled(); return heap_.empty() ? UINT64_MAX : heap_.top().at; }
  // The time of the earliest event still queued, one that was cancelled
  // included: no event runs before it.
  Time earliest() const { return earliest_; }

  // Removes and returns the earliest event.
  Action pop() {
    drop_cancelled();
    Action a = std::move(const_cast<Entry&>(heap_.top()).action);
    heap_.pop();
    refresh_earliest();
    return a;
  }

 private:
  struct Entry {
    Time at;
    uint64_t id;
    Action action;
    bool operator>(const Entry& o) const { return at != o.at ? at > o.at : id > o.id; }
  };
  // The earliest event found not cancelled is remembered, so that looking
  // at the queue again costs nothing until it changes.
  void drop_cancelled() {
    while (!heap_.empty() && heap_.top().id != live_top_) {
      if (cancelled_.empty() || cancelled_.erase(heap_.top().id) == 0) {
        live_top_ = heap_.top().id;
        break;
      }
      heap_.pop();
      refresh_earliest();
    }
  }
  void refresh_earliest() { earliest_ = heap_.empty() ? UINT64_MAX : heap_.top().at; }

  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap_;
  std::set<uint64_t> cancelled_;  // ids of events not yet run that must not run
  uint64_t next_id_ = 0;
  uint64_t live_top_ = 0;  // the id of the earliest event, known not cancelled (0: not known)
  Time earliest_ = UINT64_MAX;
  std::atomic<Time>* ceiling_ = nullptr;
};

}  // namespace vmcu
