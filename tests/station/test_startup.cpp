// The whole station from reset: the start-up order, the task set and the main
// task's one-second rhythm.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board.h"
#include "calibration/stored_record.h"
#include "host_startup.h"
#include "main.h"
#include "task.h"
#include "tft_panel.h"

namespace {

using vmcu::kMs;
using vmcu::kSecond;

class Station : public ::testing::Test {
 protected:
  sim::Board board;
  void SetUp() override {
    calib_test::store_calibration(board);  // calibrated before: the start loads the record
    vmcu::power_on_firmware(board.mcu());
  }

  std::vector<TaskStatus_t> tasks() {
    std::vector<TaskStatus_t> all(uxTaskGetNumberOfTasks());
    all.resize(uxTaskGetSystemState(all.data(), static_cast<UBaseType_t>(all.size()), nullptr));
    return all;
  }
};

TEST_F(Station, MainRunsToTheSchedulerWithTheTaskSet) {
  board.run_until(5 * kSecond);
  struct Expect {
    const char* name;
    UBaseType_t priority;
    uint16_t stack;
  } expected[] = {{"TouchTask", 1, 144}, {"MainTask", 0, 256}, {"IDLE", 0, 128}, {"Tmr Svc", 1, 64}};
  const auto all = tasks();
  ASSERT_EQ(all.size(), 4u);
  for (const auto& e : expected) {
    bool found = false;
    for (const auto& t : all) {
      if (std::string(t.pcTaskName) != e.name) continue;
      found = true;
      EXPECT_EQ(t.uxCurrentPriority, e.priority) << e.name;
      EXPECT_EQ(t.usStackDepth, e.stack) << e.name;
    }
    EXPECT_TRUE(found) << e.name;
  }
  EXPECT_EQ(xMainTaskHandle != nullptr && xTouchTaskHandle != nullptr, true);
  EXPECT_TRUE(board.mcu().faults().empty());
}

TEST_F(Station, StartUpLeavesThePinMapAsTheDriversNeedIt) {
  board.run_until(5 * kSecond);
  auto& a = board.mcu().gpio('A');
  auto& b = board.mcu().gpio('B');
  auto& c = board.mcu().gpio('C');
  // The photo sensor's pin ends analog although the shared pin set-up made it a pull-up input.
  EXPECT_EQ(b.mode(0), vmcu::PinMode::Analog);
  for (unsigned pin : {1u, 2u, 3u}) EXPECT_EQ(a.mode(pin), vmcu::PinMode::Analog) << pin;
  for (unsigned pin = 8; pin < 16; ++pin) EXPECT_EQ(b.mode(pin), vmcu::PinMode::OutPushPull) << pin;
  for (unsigned pin = 0; pin < 12; ++pin) EXPECT_EQ(c.mode(pin), vmcu::PinMode::OutPushPull) << pin;
  EXPECT_EQ(c.mode(13), vmcu::PinMode::InputPull);
  EXPECT_EQ(a.mode(5), vmcu::PinMode::AfPushPull);
}

// The one-wire line is the main task's only while it reads the thermometers:
// whenever the task waits for its next pass, whatever the start-up's timing,
// the line is released (the pull-up holds it high) and the thermometers have
// seen a reading.
TEST_F(Station, TheMainTaskWaitsWithTheOneWireLineReleased) {
  board.run_until(5 * kSecond);
  auto& b = board.mcu().gpio('B');
  int waits = 0;
  for (int ms = 0; ms < 3000; ++ms) {
    board.run_for(kMs);
    if (eTaskGetState(xMainTaskHandle) != eBlocked) continue;
    ++waits;
    ASSERT_EQ(b.mode(1), vmcu::PinMode::Floating) << "at " << board.now() / kMs << " ms";
    ASSERT_TRUE(b.level(1)) << "at " << board.now() / kMs << " ms";
  }
  EXPECT_GT(waits, 2000);
  EXPECT_FALSE(board.thermometer(0).written_bits().empty());
  EXPECT_TRUE(board.mcu().faults().empty());
}

// The colon flips once a pass, and passes are 1000 ticks apart once the
// schedule has caught up after the warm-up.
TEST_F(Station, MainTaskPassesAreOneSecondApart) {
  board.run_until(10 * kSecond);
  std::vector<vmcu::Time> flips;
  uint8_t last = state;
  while (flips.size() < 21) {
    board.run_for(kMs);
    if (state != last) {
      last = state;
      flips.push_back(board.now());
    }
  }
  for (size_t i = 1; i < flips.size(); ++i) {
    const auto gap = flips[i] - flips[i - 1];
    EXPECT_GE(gap, 999 * kMs) << i;
    EXPECT_LE(gap, 1001 * kMs) << i;
  }
  const auto span = flips.back() - flips.front();
  EXPECT_GE(span, 19'999 * kMs);
  EXPECT_LE(span, 20'001 * kMs);
}

// The first passes, due while the warm-up still ran, follow each other at once.
TEST_F(Station, LatePassesCatchUpWithoutWaiting) {
  std::vector<vmcu::Time> flips;
  uint8_t last = state;
  while (board.now() < 6 * kSecond) {
    board.run_for(kMs);
    if (state != last) {
      last = state;
      flips.push_back(board.now());
    }
  }
  ASSERT_GE(flips.size(), 2u);
  // The warm-up (ten sweeps of 100 ms plus bus time) makes the first two passes
  // late: the second follows the first as soon as the first (a sample pass) ends.
  EXPECT_LT(flips[1] - flips[0], 700 * kMs);
}

TEST_F(Station, BeforeAnyTouchOnlyTheTopRowIsShown) {
  board.run_until(65 * kSecond);
  const sim::TftPanel& panel = board.panel();
  for (uint16_t y = 32; y < 240; ++y)
    for (uint16_t x = 0; x < 320; ++x) ASSERT_EQ(panel.screen(x, y), 0x0000) << x << "," << y;
  EXPECT_EQ(PageNumber, START_PAGE);
  EXPECT_EQ(panel.screen(10, 20), 0x07E0);  // a caption's green background
}

}  // namespace
