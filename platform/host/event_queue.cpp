#include "event_queue.h"

#include <cstdio>
#include <cstdlib>

namespace vmcu {

EventQueue::EventQueue() {
  for (size_t i = 0; i < kCapacity; ++i) slots_[i].next_free = static_cast<uint16_t>(i + 1 < kCapacity ? i + 1 : kNone);
}

void EventQueue::full() {
  std::fprintf(stderr, "virtual MCU: more than %zu events waiting at once (the event queue's capacity)\n", kCapacity);
  std::abort();
}

}  // namespace vmcu
