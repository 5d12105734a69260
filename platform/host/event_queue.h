// Virtual time and the queue of timed events of the virtual MCU and its board.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "bus_path.h"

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

// What an event does: a small callable kept inside the event itself, so that
// scheduling one allocates nothing. It holds a lambda whose captures are a
// few words that copy as plain bytes (a pointer to its device, a generation,
// a count); a device that needs more keeps it and captures itself.
class EventAction {
 public:
  // Three 64-bit words, on a 32-bit host (the web page) too: a life count
  // beside a pointer must fit there as well.
  static constexpr size_t kBytes = 3 * sizeof(uint64_t);
  static constexpr size_t kAlign = alignof(uint64_t) > alignof(void*) ? alignof(uint64_t) : alignof(void*);

  EventAction() = default;
  template <typename F>
  requires(!std::is_same_v<std::decay_t<F>, EventAction> && std::is_invocable_r_v<void, F&>)
      EventAction(F f) {  // NOLINT: an event is written as the lambda it runs
    static_assert(sizeof(F) <= kBytes, "an event's captures must fit in EventAction::kBytes");
    static_assert(alignof(F) <= kAlign, "an event's captures must be word-aligned");
    static_assert(std::is_trivially_copyable_v<F> && std::is_trivially_destructible_v<F>,
                  "an event captures only plain values (pointers, numbers), never owning objects");
    ::new (static_cast<void*>(bytes_)) F(f);
    run_ = [](void* bytes) { (*std::launder(static_cast<F*>(bytes)))(); };
  }
  explicit operator bool() const { return run_ != nullptr; }
  void operator()() { run_(bytes_); }

 private:
  alignas(kAlign) unsigned char bytes_[kBytes]{};
  void (*run_)(void*) = nullptr;
};

// Events at equal times run in the order they were scheduled (or, for one
// given an order reserved earlier, in that order), so a run is deterministic.
//
// The events live in a fixed number of slots, kept in a binary heap of slot
// numbers by time and order; each slot knows its place in the heap, so a
// cancelled event leaves the heap at once. Nothing is allocated after the
// queue is made.
class EventQueue {
 public:
  using Action = EventAction;
  // More events waiting at once than this is an error of the board (a
  // device scheduling without end): the run stops with a message.
  static constexpr size_t kCapacity = 256;

  EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Schedules `action` at `at`; gives the id to cancel it with (never 0).
  uint64_t schedule(Time at, Action action) { return schedule_in_order(at, ++last_order_, action); }
  // The order of an event to be scheduled later: it then runs among the
  // events of its time as if it had been scheduled now.
  uint64_t reserve_order() { return ++last_order_; }
  uint64_t schedule_in_order(Time at, uint64_t order, Action action) {
    if (free_ == kNone) full();
    const uint16_t slot = free_;
    Entry& e = slots_[slot];
    free_ = e.next_free;
    e.at = at;
    e.id = order << kSlotBits | slot;
    e.action = action;
    heap_[size_] = slot;
    e.place = static_cast<uint16_t>(size_++);
    up(e.place);
    if (ceiling_) ceiling_->lower_quiet(at);
    return e.id;
  }
  // A time that a new event lowers to its own: the bus's quiet time, before
  // which nothing may be due.
  void set_ceiling(BusPath* ceiling) { ceiling_ = ceiling; }
  // An event not yet run leaves the queue; an id of one that has run, or 0,
  // is ignored.
  void cancel(uint64_t id) {
    const auto slot = static_cast<uint16_t>(id & kSlotMask);
    if (!id || slots_[slot].id != id) return;
    remove(slots_[slot].place);
  }

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  Time next_time() const { return size_ ? slots_[heap_[0]].at : UINT64_MAX; }
  // The same: no event runs before it.
  Time earliest() const { return next_time(); }

  // Removes and returns the earliest event.
  Action pop() {
    const Action a = slots_[heap_[0]].action;
    remove(0);
    return a;
  }

 private:
  static constexpr unsigned kSlotBits = 8;
  static_assert(kCapacity == size_t{1} << kSlotBits);
  static constexpr uint64_t kSlotMask = kCapacity - 1;
  static constexpr uint16_t kNone = 0xFFFF;

  struct Entry {
    Time at = 0;
    uint64_t id = 0;  // order << kSlotBits | slot; 0 while the slot is free
    Action action;
    uint16_t place = 0;  // in heap_
    uint16_t next_free = kNone;
  };

  bool before(uint16_t a, uint16_t b) const {
    const Entry &x = slots_[a], &y = slots_[b];
    return x.at != y.at ? x.at < y.at : x.id < y.id;
  }
  void put(size_t place, uint16_t slot) {
    heap_[place] = slot;
    slots_[slot].place = static_cast<uint16_t>(place);
  }
  void up(size_t place) {
    const uint16_t slot = heap_[place];
    while (place > 0) {
      const size_t parent = (place - 1) / 2;
      if (!before(slot, heap_[parent])) break;
      put(place, heap_[parent]);
      place = parent;
    }
    put(place, slot);
  }
  void down(size_t place) {
    const uint16_t slot = heap_[place];
    for (;;) {
      size_t child = 2 * place + 1;
      if (child >= size_) break;
      if (child + 1 < size_ && before(heap_[child + 1], heap_[child])) ++child;
      if (!before(heap_[child], slot)) break;
      put(place, heap_[child]);
      place = child;
    }
    put(place, slot);
  }
  void remove(size_t place) {
    const uint16_t slot = heap_[place];
    Entry& e = slots_[slot];
    e.id = 0;
    e.next_free = free_;
    free_ = slot;
    if (place != --size_) {
      put(place, heap_[size_]);
      if (place > 0 && before(heap_[place], heap_[(place - 1) / 2]))
        up(place);
      else
        down(place);
    }
  }
  [[noreturn]] static void full();

  Entry slots_[kCapacity];
  uint16_t heap_[kCapacity];
  size_t size_ = 0;
  uint16_t free_ = 0;
  uint64_t last_order_ = 0;
  BusPath* ceiling_ = nullptr;
};

}  // namespace vmcu
