// The station's RTC start-up on the virtual board: first start, restart with
// the time kept, a lost battery, and a crystal that never starts.
#include <gtest/gtest.h>

#include "backup_domain.h"
#include "board.h"
#include "rtc.h"
#include "stm32f10x_bkp.h"
#include "tftpanel.h"

namespace {

using vmcu::kMs;
using vmcu::kSecond;

class RtcStartTest : public ::testing::Test {
 protected:
  explicit RtcStartTest(const sim::BoardConfig& config = {}) : board(config) {
    mcu.set_vector(vmcu::kExcIrq0 + RTC_IRQn, RTC_IRQHandler);
  }
  // What vFreeRTOSInitAll does for the clock.
  void start_clock() {
    RTC_config();
    NVIC_config();
  }
  // The start-up must touch no peripheral whose clock is off, write nothing
  // the backup domain refuses, and leave every RTC write complete.
  void TearDown() override {
    for (const auto& [what, fault] : mcu.faults()) ADD_FAILURE() << what << " (" << fault.count << "x)";
  }

  sim::Board board;
  vmcu::Mcu& mcu = board.mcu();
  vmcu::BackupDomain& domain = mcu.backup();
};

TEST_F(RtcStartTest, FirstStartConfiguresTheClockAtTheEpoch) {
  start_clock();
  EXPECT_EQ(domain.data_register(1), RTC_MARKER);
  EXPECT_EQ(RTC_GetCounter(), 0u);
  // Configuring waited for the crystal, and not much longer.
  EXPECT_GE(mcu.now(), vmcu::kLseStartup);
  EXPECT_LT(mcu.now(), vmcu::kLseStartup + 10 * kMs);

  mcu.advance(90 * kSecond);
  EXPECT_EQ(RTC_GetCounter(), 90u);
  EXPECT_EQ(RTC_GetFlagStatus(RTC_FLAG_SEC), RESET);  // the handler acknowledged every second
  CounterToFtime(RTC_GetCounter());
  EXPECT_EQ(ftime.year, 2001);
  EXPECT_EQ(ftime.minute, 1);
  EXPECT_EQ(ftime.second, 30);
}

TEST_F(RtcStartTest, RestartWithTheMarkerKeepsTheTime) {
  start_clock();
  RTC_SetCounter(819621000);  // 2026-12-22 08:30:00, as the settings set it
  RTC_WaitForLastTask();
  mcu.advance(100 * kSecond);

  mcu.system_reset();
  const vmcu::Time reset_at = mcu.now();
  start_clock();
  EXPECT_LT(mcu.now() - reset_at, 1 * kMs);  // no new wait for the crystal
  EXPECT_EQ(RTC_GetCounter(), 819621100u);
  mcu.advance(10 * kSecond);
  EXPECT_EQ(RTC_GetCounter(), 819621110u);
  EXPECT_EQ(RTC_GetFlagStatus(RTC_FLAG_SEC), RESET);  // the second interrupt is on again
}

TEST_F(RtcStartTest, LostBatteryStartsAtTheEpoch) {
  start_clock();
  RTC_SetCounter(819621000);
  RTC_WaitForLastTask();
  mcu.advance(5 * kSecond);

  board.remove_battery();
  board.power_cycle();
  EXPECT_EQ(domain.data_register(1), 0);
  start_clock();
  EXPECT_EQ(domain.data_register(1), RTC_MARKER);
  EXPECT_EQ(RTC_GetCounter(), 0u);
}

TEST_F(RtcStartTest, PowerCycleWithTheBatteryKeepsTheTime) {
  board.set_clock(819621000);
  start_clock();
  EXPECT_LT(mcu.now(), 1 * kMs);
  board.power_cycle();
  start_clock();
  EXPECT_EQ(RTC_GetCounter(), 819621000u);
}

// A task sets the clock just before a second ends: the second interrupt comes
// while that write is still on its way and must not write over it.
TEST_F(RtcStartTest, SecondInterruptDuringATaskWriteLosesNothing) {
  start_clock();
  // A write starts a whole second when it completes; the next write comes
  // just before that second ends.
  RTC_SetCounter(819620999);
  RTC_WaitForLastTask();
  mcu.advance(kSecond - 60 * vmcu::kUs);
  RTC_SetCounter(819621000);  // its completion spans the boundary
  RTC_WaitForLastTask();
  mcu.advance(2 * kSecond);
  EXPECT_EQ(RTC_GetCounter(), 819621002u);
  EXPECT_EQ(RTC_GetFlagStatus(RTC_FLAG_SEC), RESET);
}

class DeadCrystalTest : public RtcStartTest {
 protected:
  static sim::BoardConfig dead() {
    sim::BoardConfig c;
    c.lse_dead = true;
    return c;
  }
  DeadCrystalTest() : RtcStartTest(dead()) {}
  void SetUp() override {
    LCD_Init();
    LCD_Clear(BLACK);
  }
  // Pixels of the message's text line that are not black.
  int message_ink() {
    int ink = 0;
    for (unsigned y = 100; y < 140; ++y)
      for (unsigned x = 0; x < 320; ++x) ink += board.panel().screen(x, y) != BLACK;
    return ink;
  }
};

TEST_F(DeadCrystalTest, FirstStartGivesUpShowsWhyAndGoesOn) {
  const vmcu::Time began = mcu.now();
  start_clock();
  const vmcu::Time took = mcu.now() - began;
  EXPECT_GE(took, LSE_START_LIMIT_MS * kMs);
  EXPECT_LT(took, (LSE_START_LIMIT_MS + 3500) * kMs);  // the limit and the time to read the message
  EXPECT_GT(message_ink(), 100);
  // The clock stands; the marker is not written, so the next start tries again.
  EXPECT_EQ(domain.data_register(1), 0);
  mcu.advance(5 * kSecond);
  EXPECT_EQ(RTC_GetCounter(), 0u);
}

TEST_F(DeadCrystalTest, CrystalThatDiedUnderTheBatteryDoesNotHangTheStart) {
  board.set_clock(819621000);  // configured earlier; the crystal has failed since
  start_clock();
  EXPECT_GT(message_ink(), 100);
  EXPECT_LT(mcu.now(), (LSE_START_LIMIT_MS + 3500) * kMs);
  EXPECT_EQ(domain.data_register(1), RTC_MARKER);  // the time is not thrown away
}

}  // namespace
