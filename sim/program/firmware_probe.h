// Every fact of the firmware's state that the host program looks at, in one
// place, so that what the host reads of it is visible: the page on the
// screen, the settings screen open, the main task and its countdowns, the
// kernel's tasks and heap. Each is named by the firmware's own symbol. On the
// virtual board they are read from the firmware's globals and its kernel
// while it is stopped; a run of the chip image answers the same from the
// image's symbols.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::probe {

// ---- the screen ----
uint8_t page();             // PageNumber: the page shown (its code)
uint8_t settings_screen();  // PageSetting: the settings screen open (its code), or none

// ---- the main task ----
const void* main_task();  // xMainTaskHandle: null while the settings have it deleted
bool main_task_busy();    // that task running or ready to run (the kernel's state of it)
uint8_t colon();          // state: the clock's colon, which flips at every pass
unsigned tour_countdown();  // cntTimePagepir: passes left on a page of a tour
unsigned tour_step();       // TIME_PIR: what a tour's step reloads it with
unsigned sample_countdown();  // cnt5Min: passes to the next sample
unsigned sample_period();     // T_5min + 1: passes from one sample to the next
unsigned history_length();    // sizemass5Min: samples a history holds

// ---- the kernel ----
struct TaskFact {
  std::string name;
  unsigned priority;
  unsigned stack_words;
  const char* state;  // "running", "ready", "blocked", "suspended", "deleted"
};
// The tasks as the kernel lists them; none with the power off.
std::vector<TaskFact> tasks(bool powered);
struct HeapFact {
  size_t total, free_now, least_free;
};
// The kernel heap; with the power off, all of it free now.
HeapFact heap(bool powered);

}  // namespace sim::probe
