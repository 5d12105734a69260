// Hours of a winter day with the plug pulled every few minutes, each cut at a
// different point of the firmware's work: after every power-on the station
// starts on the configured path, its clock showing the time the battery kept.
#include <gtest/gtest.h>

#include <vector>

#include "backup_domain.h"
#include "board.h"
#include "host_startup.h"
#include "life.h"
#include "main.h"
#include "rtc.h"
#include "task.h"
#include "Touch.h"
#include "calibration/stored_record.h"

namespace {

using power_test::kJanuary15;
using vmcu::kMs;
using vmcu::kSecond;
using vmcu::Time;

constexpr Time kMinute = 60 * kSecond;

TEST(DayOfCuts, AfterEveryCutTheClockAndTheMarkerAreThere) {
  sim::Board board;
  board.set_clock(kJanuary15);
  board.apply(sim::Scenario::default_winter_day());
  calib_test::store_calibration(board);
  vmcu::power_on_firmware(board.mcu());

  // A cut every seven minutes or so, never at the same point of a pass or of
  // the five-minute sample, the power off for two to four seconds.
  struct Cycle {
    Time cut, on;
  };
  std::vector<Cycle> cycles;
  for (Time i = 0, at = 3 * kMinute; at < 6 * 60 * kMinute; ++i) {
    const Time off = (2 + i % 3) * kSecond;
    cycles.push_back(Cycle{at, at + off});
    board.schedule_power(sim::PowerEvent{at, sim::PowerEvent::Kind::Cycle, off});
    at += 7 * kMinute + (i * 37 % 60) * kSecond + (i * 311 % 1000) * kMs + i * 1237;
  }

  const vmcu::BackupDomain& domain = board.mcu().backup();
  for (const Cycle& c : cycles) {
    // Long enough for the start-up and the main task's first look at the clock.
    board.run_until(c.on + 6 * kSecond);
    const auto seconds = [](Time t) { return kJanuary15 + static_cast<uint32_t>(t / kSecond); };
    ASSERT_EQ(domain.data_register(1), RTC_MARKER) << "life from " << c.on / kSecond << " s";
    ASSERT_NEAR(domain.counter(), seconds(board.now()), 1) << "life from " << c.on / kSecond << " s";
    // What the firmware read at its start: the kept time, not the epoch.
    const uint32_t read = FtimeToCounter();
    ASSERT_GE(read, seconds(c.on)) << "life from " << c.on / kSecond << " s";
    ASSERT_LE(read, seconds(board.now())) << "life from " << c.on / kSecond << " s";
    ASSERT_EQ(uxTaskGetNumberOfTasks(), 4u) << "life from " << c.on / kSecond << " s";
    // The calibration came from the dataflash: no cross was shown, the factors are the stored ones.
    ASSERT_FLOAT_EQ(Pen_Point.xfac, 0.0862068981f) << "life from " << c.on / kSecond << " s";
    ASSERT_FLOAT_EQ(Pen_Point.yfac, 0.0680272132f) << "life from " << c.on / kSecond << " s";
    ASSERT_EQ(Pen_Point.xoff, -17) << "life from " << c.on / kSecond << " s";
    ASSERT_TRUE(board.mcu().faults().empty()) << "life from " << c.on / kSecond << " s";
  }
  EXPECT_EQ(board.power_cycles(), cycles.size());
  EXPECT_GE(cycles.size(), 45u);
}

}  // namespace
