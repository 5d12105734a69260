// The station's tasks under the kernel on the virtual board, with one more
// task beside them, the prober, that runs the touch task's hit tests on a
// position the test gives: the hit tests and their hand-overs on their own,
// with the real main and settings tasks, without the pen and its conversion.
//
// The firmware entry is main()'s start-up without the calibration record
// (the hit tests take converted positions) and with the prober at the touch
// task's priority. The real touch task runs too; with the pen up it only
// looks at the pen line.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "board.h"
#include "main.h"
#include "navigation/fresh_page.h"
#include "navigation/screen_compare.h"
#include "rtc.h"
#include "serlink.h"
#include "spi_device.h"
#include "stm32_GPIO.h"
#include "task.h"
#include "tftpanel.h"

extern "C" void SVC_Handler(void);
extern "C" void PendSV_Handler(void);
extern "C" void SysTick_Handler(void);

namespace navigation_test {

using vmcu::kMs;
using vmcu::kSecond;

// 2026-12-22 08:30:00, a Tuesday, as the RTC counts.
constexpr uint32_t kTuesday0830 = 819621000;

// One pass of hit tests asked of the prober, and what it saw.
struct Probe {
  bool pending = false, done = false;
  uint16_t x = 0, y = 0;
  TickType_t wake_before = 0, wake_after = 0;  // the wake reference around the pass
};
inline Probe g_probe;

inline void vProberTask(void*) {
  for (;;) {
    if (g_probe.pending) {
      TickType_t wake = xTaskGetTickCount();
      g_probe.wake_before = wake;
      touch_HitTests(g_probe.x, g_probe.y, &wake);
      g_probe.wake_after = wake;
      g_probe.pending = false;
      g_probe.done = true;
    }
    vTaskDelay(1);
  }
}

inline void navigation_firmware(void*) {
  LCD_Init();
  PWM_init();
  LCD_Clear(BLACK);
  GPIO_config();
  SPI_config();
  adc_Init();
  RTC_config();
  NVIC_config();
  xTaskCreate(vTouchTask, "TouchTask", TOUCH_TASK_STACK, nullptr, TOUCH_TASK_PRIORITY, &xTouchTaskHandle);
  xTaskCreate(vMainTask, "MainTask", MAIN_TASK_STACK, nullptr, MAIN_TASK_PRIORITY_AT_START, &xMainTaskHandle);
  xTaskCreate(vProberTask, "Prober", 256, nullptr, TOUCH_TASK_PRIORITY, nullptr);
  vTaskStartScheduler();
  for (;;) {
  }
}

// A piece of drawing or checking run inside the firmware, by a task above
// every other one, so it neither cuts into nor is cut by the station's tasks
// (it waits for a drawing unit in progress, as any task does).
inline std::function<void()> g_job;
inline bool g_job_done = false;
inline void vJobTask(void*) {
  g_job();
  g_job_done = true;
  vTaskDelete(nullptr);
}

class Navigation : public ::testing::Test {
 protected:
  Navigation() {
    board.set_clock(kTuesday0830);
    board.mcu().set_vector(vmcu::kExcSVCall, SVC_Handler);
    board.mcu().set_vector(vmcu::kExcPendSV, PendSV_Handler);
    board.mcu().set_vector(vmcu::kExcSysTick, SysTick_Handler);
    board.mcu().set_vector(vmcu::kExcIrq0 + RTC_IRQn, RTC_IRQHandler);
    board.load_firmware(navigation_firmware);
  }
  void TearDown() override {
    // Between the pin set-up and the SPI set-up both chip selects are driven
    // low for a moment, with no transaction: that one is expected.
    for (const auto& [what, f] : board.mcu().faults()) {
      if (what == sim::SpiChipSelectWatch::kFault && f.count == 1 && f.first < 100 * kMs) continue;
      ADD_FAILURE() << what << " (" << f.count << "x)";
    }
  }

  // Runs until `done` holds, in steps of `step`, for at most `limit`.
  bool run_until(const std::function<bool()>& done, vmcu::Time limit = 30 * kSecond, vmcu::Time step = kMs) {
    const vmcu::Time end = board.now() + limit;
    while (!done()) {
      if (board.now() >= end) return false;
      board.run_for(step);
    }
    return true;
  }
  // Until the main task waits for its next pass (after its warm-up the first time).
  void run_until_main_waits() {
    ASSERT_TRUE(run_until([] { return xMainTaskHandle && eTaskGetState(xMainTaskHandle) == eBlocked; }));
  }
  // One pass of hit tests at (x, y); returns the ticks its lock-outs took.
  TickType_t probe(uint16_t x, uint16_t y) {
    g_probe = {};
    g_probe.x = x;
    g_probe.y = y;
    g_probe.pending = true;
    EXPECT_TRUE(run_until([] { return g_probe.done; })) << "probe at " << x << "," << y;
    return g_probe.wake_after - g_probe.wake_before;
  }
  void run_job(std::function<void()> job) {
    g_job = std::move(job);
    g_job_done = false;
    xTaskCreate(vJobTask, "Job", 512, nullptr, 3, nullptr);
    EXPECT_TRUE(run_until([] { return g_job_done; }));
  }

  uint16_t at(int x, int y) { return board.panel().screen(static_cast<unsigned>(x), static_cast<unsigned>(y)); }
  std::vector<uint16_t> screen() { return screen_test::screen_of(board); }
  static ::testing::AssertionResult same_screen(const std::vector<uint16_t>& seen, const std::vector<uint16_t>& want) {
    return screen_test::same_screen(seen, want);
  }
  std::vector<std::string> task_names() {
    std::vector<TaskStatus_t> all(uxTaskGetNumberOfTasks() + 1);
    all.resize(uxTaskGetSystemState(all.data(), static_cast<UBaseType_t>(all.size()), nullptr));
    std::vector<std::string> names;
    for (const auto& t : all)
      if (t.eCurrentState != eDeleted) names.push_back(t.pcTaskName);
    return names;
  }

  sim::Board board;
};

}  // namespace navigation_test
