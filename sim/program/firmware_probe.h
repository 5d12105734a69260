// What the host program reads of the firmware while it is stopped: the
// globals its summary and checks look at and its kernel's tasks. The host
// build reads its own globals; the chip image's run reads the image's RAM
// through the ELF's symbols and calls the image's own kernel functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "task.h"

namespace sim {

struct TaskFacts {
  std::string name;
  unsigned priority = 0;
  unsigned stack_words = 0;  // declared depth
  eTaskState state = eReady;
  long deepest_bytes = -1;  // deepest use of its stack, where it is painted (the image); -1 unknown
  uint64_t cpu_cycles = 0;  // core cycles it ran (the image); 0 unknown
};

class FirmwareProbe {
 public:
  virtual ~FirmwareProbe() = default;
  // The firmware's RAM holds its variables: the start-up code has laid it
  // out (at once on the host; the chip's RAM is garbage until its reset
  // handler reaches main).
  virtual bool ready() { return true; }
  // The main task's handle, 0 while there is none.
  virtual uintptr_t main_task() = 0;
  // The main task is running or ready (the scheduler running).
  virtual bool main_task_busy() = 0;
  virtual uint8_t colon_state() = 0;        // state: the colon's blink
  virtual uint16_t sample_countdown() = 0;  // cnt5Min
  virtual uint8_t page_countdown() = 0;     // cntTimePagepir
  virtual uint8_t page() = 0;               // PageNumber
  virtual uint8_t setting_page() = 0;       // PageSetting
  virtual size_t free_heap() = 0;
  virtual size_t least_free_heap() = 0;
  virtual std::vector<TaskFacts> tasks() = 0;
  // Core cycles the main task has run so far, 0 where they are not counted.
  virtual uint64_t main_task_cycles() { return 0; }
};

// The host build's own globals and kernel.
FirmwareProbe& host_probe();

}  // namespace sim
