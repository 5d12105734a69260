// A virtual board whose firmware is a test body: the kernel's exception
// handlers are installed as the chip's vector table has them, and the body
// runs as the firmware's reset context (typically: create tasks, then
// vTaskStartScheduler()).
//
//   KernelBoard k([] {
//     xTaskCreate(vWorker, "Worker", 128, nullptr, 1, nullptr);
//     vTaskStartScheduler();
//   });
//   k.run_for(50 * vmcu::kMs);          // virtual time; tasks run meanwhile
//   EXPECT_EQ(k.task("Worker")->eCurrentState, eBlocked);
//
// Between run_for calls the firmware is stopped: the test may read kernel
// state (tick count, heap, task records), but must not block or spin.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FreeRTOS.h"
#include "board.h"
#include "cortex_m3.h"
#include "stm32f10x.h"
#include "task.h"

extern "C" void SVC_Handler(void);
extern "C" void PendSV_Handler(void);
extern "C" void SysTick_Handler(void);

class KernelBoard {
 public:
  explicit KernelBoard(std::function<void()> reset_body) : body_(std::move(reset_body)) {
    vmcu::Mcu& mcu = board_.mcu();
    mcu.set_vector(vmcu::kExcSVCall, SVC_Handler);
    mcu.set_vector(vmcu::kExcPendSV, PendSV_Handler);
    mcu.set_vector(vmcu::kExcSysTick, SysTick_Handler);
    board_.load_firmware(&KernelBoard::reset, this);
  }

  sim::Board& board() { return board_; }
  vmcu::Mcu& mcu() { return board_.mcu(); }
  vmcu::Time now() const { return board_.now(); }
  void run_for(vmcu::Time dt) { board_.run_for(dt); }
  void run_until(vmcu::Time t) { board_.run_until(t); }

  std::vector<TaskStatus_t> tasks() const {
    std::vector<TaskStatus_t> all(uxTaskGetNumberOfTasks());
    all.resize(uxTaskGetSystemState(all.data(), static_cast<UBaseType_t>(all.size()), nullptr));
    return all;
  }
  std::optional<TaskStatus_t> task(const std::string& name) const {
    for (const TaskStatus_t& s : tasks())
      if (name == s.pcTaskName) return s;
    return std::nullopt;
  }

 private:
  static void reset(void* self) {
    static_cast<KernelBoard*>(self)->body_();
    // The firmware has nothing left to do: it sleeps, as main() would spin.
    for (;;) __WFI();
  }

  sim::Board board_;
  std::function<void()> body_;
};
