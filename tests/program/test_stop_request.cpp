// A stop asked for from outside (the program's signal handlers raise the
// flag) ends a run at the next register access or inside a long delay,
// wherever the firmware is, and the run can go on from there.
#include <gtest/gtest.h>

#include <csignal>

#include "board.h"
#include "cortex_m3.h"

namespace {

using vmcu::kSecond;

volatile std::sig_atomic_t g_stop = 0;

// A start-up polling a register ten million times (0.28 s), then delays of
// 50 s each.
void firmware(void*) {
  for (int i = 0; i < 10'000'000; ++i) (void)vmcu::Mcu::current().read(0x40021000u);  // RCC_CR
  for (;;) busy_wait_cycles(72'000'000u * 50);
}

TEST(StopRequest, EndsARunInsideAPollingLoopAndInsideALongDelay) {
  sim::Board board;
  board.mcu().set_stop_flag(&g_stop);
  board.load_firmware(firmware);
  // Raised while the firmware polls, as a signal would come.
  board.mcu().schedule(1 * vmcu::kMs, [] { g_stop = 1; });
  board.run_until(3600 * kSecond);
  EXPECT_LT(board.now(), 2 * vmcu::kMs) << "stopped at the next access, not at the end of the loop";
  EXPECT_GE(board.now(), 1 * vmcu::kMs);

  // Once lowered the run goes on where it stopped; raised again inside a
  // delay, it stops there rather than at the delay's end.
  g_stop = 0;
  board.run_until(1 * kSecond);
  EXPECT_EQ(board.now(), 1 * kSecond);
  board.mcu().schedule(board.now() + 70 * kSecond, [] { g_stop = 1; });
  board.run_until(3600 * kSecond);
  EXPECT_GE(board.now(), 71 * kSecond);
  EXPECT_LT(board.now(), 71 * kSecond + vmcu::kMs);
  EXPECT_TRUE(board.mcu().faults().empty());
}

}  // namespace

namespace {

vmcu::Time g_raised_at = 0;

// A signal can come between two accesses with no event due: the firmware
// stands for its handler here, raising the flag and telling the MCU, then
// polls on.
void firmware_raising_the_flag(void*) {
  for (int i = 0; i < 1000; ++i) (void)vmcu::Mcu::current().read(0x40021000u);
  g_raised_at = vmcu::Mcu::current().now();
  g_stop = 1;
  vmcu::request_stop();
  for (int i = 0; i < 10'000'000; ++i) (void)vmcu::Mcu::current().read(0x40021000u);
  for (;;) busy_wait_cycles(72'000'000u * 50);
}

TEST(StopRequest, AFlagRaisedBetweenEventsStopsAtTheNextAccess) {
  g_stop = 0;
  sim::Board board;
  board.mcu().set_stop_flag(&g_stop);
  board.load_firmware(firmware_raising_the_flag);
  board.run_until(3600 * kSecond);
  ASSERT_NE(g_raised_at, 0u);
  EXPECT_EQ(board.now(), g_raised_at + vmcu::kRegisterAccess);
  g_stop = 0;
}

}  // namespace
