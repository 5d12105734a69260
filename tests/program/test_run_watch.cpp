// The summary's watch of the main task against a brute-force look at it
// every 20 us: the passes it counts and the longest it times must be the
// ones the task really ran, across a visit to the settings (which delete the
// main task and make a fresh one) and a power cycle, each of which starts a
// new schedule.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "FreeRTOS.h"
#include "board.h"
#include "host_startup.h"
#include "main.h"
#include "run_watch.h"
#include "task.h"

namespace {

using vmcu::kMs;
using vmcu::kSecond;
using vmcu::kUs;
using vmcu::Time;

bool main_task_busy(sim::Board& board) {
  if (!board.powered() || xMainTaskHandle == nullptr || xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED)
    return false;
  const eTaskState s = eTaskGetState(xMainTaskHandle);
  return s == eRunning || s == eReady;
}

TEST(RunWatch, CountsAndTimesThePassesABruteForceLookSees) {
  sim::BoardConfig config;
  config.calibrating_person = true;  // a fresh board's first start asks for the calibration
  sim::Board board(config);
  // The world at rest, with nobody at the screen but these taps: the big
  // clock, the settings menu from its middle, and back.
  using E = sim::StylusEvent;
  std::vector<E> taps;
  for (auto [at, x, y] : {std::tuple{20 * kSecond, 290, 16}, {25 * kSecond, 150, 150}, {32 * kSecond, 40, 225}}) {
    taps.push_back(E{at, E::Kind::Press, x, y});
    taps.push_back(E{at + sim::kTapHold, E::Kind::Release, x, y});
  }
  board.schedule_stylus(taps);
  board.schedule_power(sim::PowerEvent{55 * kSecond, sim::PowerEvent::Kind::Cycle, 2 * kSecond});
  vmcu::power_on_firmware(board.mcu());
  sim::RunWatch watch(board);

  constexpr Time kStep = 20 * kUs, kEnd = 85 * kSecond;
  Time next_step = 0;
  bool busy = false;
  Time began = 0;
  uint64_t spans = 0, lives_seen = 0, life = UINT64_MAX, tasks_made = 0;
  Time longest = 0;
  bool first_of_life = false;
  while (board.now() < kEnd) {
    board.run_until(std::min({watch.next_look(), next_step, kEnd}));
    watch.look();
    if (board.now() < next_step) continue;
    next_step += kStep;
    if (board.powered() && board.mcu().life() != life) {
      life = board.mcu().life();
      ++lives_seen;
      first_of_life = true;
    }
    // No main task while the settings are open: the next one starts afresh.
    if (board.powered() && xMainTaskHandle == nullptr && !first_of_life) {
      first_of_life = true;
      ++tasks_made;
    }
    const bool now_busy = main_task_busy(board);
    if (now_busy && !busy) began = board.now();
    if (!now_busy && busy) {
      // The first run of each life is the task's start, not a pass.
      if (!first_of_life) {
        ++spans;
        longest = std::max(longest, board.now() - began);
      }
      first_of_life = false;
    }
    busy = now_busy;
  }
  ASSERT_EQ(lives_seen, 2u);
  ASSERT_EQ(tasks_made, 1u) << "the settings were opened and left once";
  ASSERT_GT(spans, 50u);
  EXPECT_EQ(watch.passes(), spans);
  // Each is measured from the look before the wake to the look after the end.
  EXPECT_GE(watch.longest_pass() + 2 * kStep, longest);
  EXPECT_LE(watch.longest_pass(), longest + 2 * kMs);
  EXPECT_GT(watch.longest_start(), 1 * kSecond) << "the warm-up of the thermometers is part of the start";
  EXPECT_EQ(watch.sample_passes(), 2u) << "the first pass of each life takes a sample";
}

}  // namespace
