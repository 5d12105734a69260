// The whole station from power-on on the virtual board, driven by scenario
// taps: the first start calibrates (the board's person taps the crosses),
// then the tests tap the screen as a user would.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "board.h"
#include "host_startup.h"
#include "main.h"
#include "scenario.h"
#include "navigation/fresh_page.h"
#include "navigation/screen_compare.h"
#include "spi_device.h"
#include "task.h"
#include "tftpanel.h"

namespace station_nav {

using vmcu::kMs;
using vmcu::kSecond;

// 2026-12-22 08:30:00, a Tuesday, as the RTC counts.
constexpr uint32_t kTuesday0830 = 819621000;

inline sim::BoardConfig with_person() {
  sim::BoardConfig c;
  c.calibrating_person = true;
  return c;
}

// A drawing or checking job run inside the firmware by a task above every
// other one (it waits for a drawing unit in progress, as any task does).
inline std::function<void()> g_job;
inline bool g_job_done = false;
inline void vJobTask(void*) {
  g_job();
  g_job_done = true;
  vTaskDelete(nullptr);
}

class StationNav : public ::testing::Test {
 protected:
  // `prepare` sets the board up before power-on; without the person a board
  // needs a calibration record in its dataflash to get past its first start.
  explicit StationNav(uint32_t clock = kTuesday0830, bool person = true, void (*prepare)(sim::Board&) = nullptr)
      : board(person ? with_person() : sim::BoardConfig{}) {
    board.set_clock(clock);
    if (prepare) prepare(board);
    vmcu::power_on_firmware(board.mcu());
  }
  // Between the pin set-up and the SPI set-up at start-up both chip selects
  // are driven low for a moment, with no transaction: that one is expected.
  void TearDown() override {
    for (const auto& [what, f] : board.mcu().faults()) {
      if (what == sim::SpiChipSelectWatch::kFault && f.count == 1 && f.first < 1100 * kMs) continue;
      ADD_FAILURE() << what << ", first at " << f.first / kMs << " ms, " << f.count << " times";
    }
  }

  bool run_until(const std::function<bool()>& done, vmcu::Time limit = 30 * kSecond, vmcu::Time step = kMs) {
    const vmcu::Time end = board.now() + limit;
    while (!done()) {
      if (board.now() >= end) return false;
      board.run_for(step);
      least_free = std::min(least_free, static_cast<size_t>(xPortGetFreeHeapSize()));
    }
    return true;
  }
  // The least free kernel heap seen by run_until.
  size_t least_free = SIZE_MAX;
  static bool main_waits() { return xMainTaskHandle && eTaskGetState(xMainTaskHandle) == eBlocked; }
  // Past the first-start calibration and the main task's warm-up.
  void run_until_started() { ASSERT_TRUE(run_until(main_waits, 60 * kSecond, 10 * kMs)); }
  // Until the main task has run a pass and waits again.
  void run_until_pass_ended() {
    const uint8_t phase = state;
    ASSERT_TRUE(run_until([phase] { return state != phase; }));
    ASSERT_TRUE(run_until(main_waits));
  }

  // Scenario lines whose stamps count from `delay` after now: the first line
  // has no stamp of its own ("tap 20 10"), later ones follow it ("+2s tap ...").
  void taps(const std::string& lines, vmcu::Time delay = 0) {
    const vmcu::Time at = board.now() + delay;
    std::string text = "+" + std::to_string(at / kMs) + "ms " + lines;
    std::string error;
    const auto s = sim::Scenario::parse(text, "taps", error);
    ASSERT_TRUE(s) << error;
    board.schedule_stylus(s->stylus());
  }
  // A tap now, and the firmware run on until `settle` has passed.
  void tap(int x, int y, vmcu::Time settle = 1500 * kMs) {
    taps("tap " + std::to_string(x) + " " + std::to_string(y));
    board.run_for(settle);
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
  struct TaskRow {
    std::string name;
    UBaseType_t priority;
    uint16_t stack;
    bool operator==(const TaskRow&) const = default;
  };
  // The tasks that exist, deleted ones not yet freed left out.
  std::vector<TaskRow> tasks() {
    std::vector<TaskStatus_t> all(uxTaskGetNumberOfTasks() + 1);
    all.resize(uxTaskGetSystemState(all.data(), static_cast<UBaseType_t>(all.size()), nullptr));
    std::vector<TaskRow> rows;
    for (const auto& t : all)
      if (t.eCurrentState != eDeleted) rows.push_back({t.pcTaskName, t.uxCurrentPriority, t.usStackDepth});
    return rows;
  }

  sim::Board board;
};

}  // namespace station_nav
