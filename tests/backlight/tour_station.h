// The whole station on the board, with page choices and a fresh main task
// made as the touch task makes them, from tasks of their own.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "board.h"
#include "calibration/stored_record.h"
#include "host_startup.h"
#include "main.h"
#include "measure/station.h"
#include "task.h"
#include "tftpanel.h"

namespace tour_test {

using vmcu::kMs;
using vmcu::kSecond;
using vmcu::Time;
constexpr Time kMinute = 60 * kSecond;
constexpr Time kHour = 60 * kMinute;

inline uint8_t chosen_page = 0;

// A page chosen with its top button, as the touch task does it.
inline void vChooseTask(void*) {
  const uint8_t page = chosen_page;
  main_DrawTopRow(page);
  LCD_DrawFillRect(0, 32, 321, 209, BLACK);
  if (page == TIME_BIG) {
    cntMin = 0;
  } else {
    SetkaDrow(1, page);
  }
  PageNumber = page;
  cntTimeWatcPage = 0;
  vTaskDelete(nullptr);
}

// A fresh main task, as leaving the settings makes one.
inline void vRecreateTask(void*) {
  vTaskDelete(xMainTaskHandle);
  vTaskDelay(500);
  xTaskCreate(vMainTask, "MainTask", 256, nullptr, 1, &xMainTaskHandle);
  vTaskDelete(nullptr);
}

class TourStation : public ::testing::Test {
 protected:
  void power_on(const sim::Scenario& s, uint32_t clock) {
    board.set_clock(clock);
    board.apply(s);
    calib_test::store_calibration(board);  // calibrated before: the start loads the record
    vmcu::power_on_firmware(board.mcu());
  }
  void power_on(const std::string& scenario) {
    std::string error;
    auto s = sim::Scenario::parse(scenario, "test", error);
    ASSERT_TRUE(s) << error;
    power_on(*s, station_test::kJanuary15 + 12 * 3600);  // noon
  }
  void TearDown() override {
    for (const auto& [what, f] : board.mcu().faults()) ADD_FAILURE() << what << " (" << f.count << "x)";
  }
  // Runs on for `n` passes of the main task, to where it waits again.
  void passes(int n) {
    station_test::run_until_main_waits(board);
    board.run_for(static_cast<Time>(n) * kSecond + 200 * kMs);
    station_test::run_until_main_waits(board);
  }
  void choose(uint8_t page) {
    station_test::run_until_main_waits(board);
    chosen_page = page;
    xTaskCreate(vChooseTask, "Choose", 256, nullptr, 1, nullptr);
  }
  // Runs until `page` is shown, at most `limit` of virtual time from now.
  bool run_until_page(uint8_t page, Time limit) {
    const Time end = board.now() + limit;
    while (PageNumber != page && board.now() < end) board.run_for(50 * kMs);
    return PageNumber == page;
  }

  sim::Board board;
};

}  // namespace tour_test
