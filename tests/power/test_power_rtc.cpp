// A power cut while the firmware sets the clock: a write the RTC has not
// taken into its core yet (configuration mode, or the transfer that RTOFF
// waits for) is lost; one that completed is kept by the battery.
#include <gtest/gtest.h>

#include "backup_domain.h"
#include "board.h"
#include "cortex_m3.h"
#include "delays.h"
#include "rtc.h"
#include "stm32f10x.h"
#include "stm32f10x_rtc.h"

namespace {

using vmcu::kMs;
using vmcu::kSecond;
using vmcu::kUs;
using vmcu::Time;

constexpr uint32_t kOld = 819621000;  // 2026-12-22 08:30:00
constexpr uint32_t kNew = 820000000;  // some days later

// When the firmware below reached each step of its write.
struct Marks {
  Time entered = 0, left = 0, done = 0;
};
Marks g_marks;

// Sets the clock as the settings do, holding configuration mode open for a
// while so that a cut can fall inside it.
void vSetTheClock(void*) {
  RTC_config();
  RTC_WaitForLastTask();
  RTC_EnterConfigMode();
  g_marks.entered = vmcu::Mcu::current().now();
  RTC->CNTH = kNew >> 16;
  RTC->CNTL = kNew & 0xFFFFu;
  delay_us(500);
  RTC_ExitConfigMode();
  g_marks.left = vmcu::Mcu::current().now();
  RTC_WaitForLastTask();
  g_marks.done = vmcu::Mcu::current().now();
  for (;;) __WFI();
}

void vSleep(void*) {
  for (;;) __WFI();
}

void start(sim::Board& board) {
  board.set_clock(kOld);
  board.mcu().set_reset_handler([](vmcu::Mcu& mcu) { mcu.load(vSleep, nullptr); });
  board.load_firmware(vSetTheClock);
}

struct Cut {
  const char* name;
  Time Marks::*after;
  Time offset;
  bool kept;
  friend void PrintTo(const Cut& c, std::ostream* os) { *os << c.name; }
};

class CutWhileSettingTheClock : public ::testing::TestWithParam<Cut> {};

TEST_P(CutWhileSettingTheClock, KeepsOnlyACompletedWrite) {
  Marks marks;
  {
    sim::Board dry;
    start(dry);
    dry.run_until(5 * kSecond);
    marks = g_marks;
    ASSERT_GT(marks.done, marks.left);
    EXPECT_NEAR(dry.mcu().backup().counter(), kNew + 5, 1) << "uncut, the write is taken";
  }
  sim::Board board;
  start(board);
  const Time cut = marks.*(GetParam().after) + GetParam().offset;
  ASSERT_LT(cut, 5 * kSecond);
  board.schedule_power(sim::PowerEvent{cut, sim::PowerEvent::Kind::Cycle, 1 * kSecond});
  board.run_until(10 * kSecond);
  ASSERT_EQ(board.power_cycles(), 1u);
  const vmcu::BackupDomain& domain = board.mcu().backup();
  if (GetParam().kept) {
    EXPECT_NEAR(domain.counter(), kNew + 10, 1);
  } else {
    EXPECT_NEAR(domain.counter(), kOld + 10, 1);
  }
  EXPECT_EQ(domain.data_register(1), RTC_MARKER);
  EXPECT_TRUE(domain.rtc_clock_running());
}

const Cut kCuts[] = {
    {"InConfigurationMode", &Marks::entered, 250 * kUs, false},
    {"WhileTheWriteCompletes", &Marks::left, 30 * kUs, false},
    {"AfterTheWriteCompleted", &Marks::done, 1 * kMs, true},
};

INSTANTIATE_TEST_SUITE_P(Power, CutWhileSettingTheClock, ::testing::ValuesIn(kCuts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
