// The firmware's facts in the chip image's run: its globals read from the
// emulated RAM at the addresses of the ELF's symbols, the kernel's tasks
// walked in its own list of created tasks, a task's state asked of the
// image's own eTaskGetState (called on the core as a debugger calls a
// function), and what only the image can tell: each stack's deepest use,
// read off the painted stacks, and the core cycles each task ran.
#pragma once

#include <map>
#include <string>

#include "emulated_core.h"
#include "firmware_probe.h"

namespace sim {

class ImageProbe final : public FirmwareProbe {
 public:
  // Finds every symbol it needs; false with a message naming the missing one.
  bool attach(::image::EmulatedCore& core, std::string& error);

  bool ready() override { return core_->reached_main(); }
  uintptr_t main_task() override { return word("xMainTaskHandle"); }
  bool main_task_busy() override;
  uint8_t colon_state() override { return static_cast<uint8_t>(word("state")); }
  uint16_t sample_countdown() override { return static_cast<uint16_t>(word("cnt5Min")); }
  uint8_t page_countdown() override { return static_cast<uint8_t>(word("cntTimePagepir")); }
  uint8_t page() override { return static_cast<uint8_t>(word("PageNumber")); }
  uint8_t setting_page() override { return static_cast<uint8_t>(word("PageSetting")); }
  size_t free_heap() override { return word("xFreeBytesRemaining"); }
  size_t least_free_heap() override { return word("xMinimumEverFreeBytesRemaining"); }
  std::vector<TaskFacts> tasks() override;
  uint64_t main_task_cycles() override;

  // The main stack's deepest use in bytes: the RAM below its top that no
  // longer holds the garbage of the power-on.
  long main_stack_deepest();
  const ::image::EmulatedCore& core() const { return *core_; }

 private:
  struct Var {
    uint32_t address = 0, size = 0;
  };
  uint32_t word(const std::string& name);
  eTaskState task_state(uint32_t tcb);

  ::image::EmulatedCore* core_ = nullptr;
  std::map<std::string, Var> vars_;
  uint32_t get_state_ = 0, scheduler_state_ = 0;
  uint32_t stack_limit_ = 0, stack_top_ = 0;
};

}  // namespace sim
