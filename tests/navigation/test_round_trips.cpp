// Two hundred visits to the settings, each tap at a random instant against
// the main task's pass (its warm-up included) and the settings task's: each
// visit leaves the kernel heap as it was and the same tasks, and afterwards
// every page is drawn exactly as a fresh main task draws it.
#include <algorithm>
#include <cstdio>
#include <random>

#include "navigation/station_fixture.h"

namespace station_nav {
namespace {

TEST_F(StationNav, TwoHundredSettingsRoundTripsLeaveNoTrace) {
  run_until_started();
  // Histories with something in every column, so a stray pixel shows.
  run_job([] {
    for (uint16_t g = 0; g < sizemass5Min; ++g) {
      massTermoUli[g] = static_cast<int8_t>(-15 + (g * 7) % 30);
      massTermoHome[g] = static_cast<int8_t>(18 + g % 6);
      massPressure[g] = static_cast<uint8_t>(40 + (g * 3) % 30);
      massHumidity[g] = static_cast<uint8_t>(30 + (g * 5) % 50);
    }
    nomData5Min = 263;
  });
  tap(290, 16);
  run_until_pass_ended();
  vmcu::Time created = 0;  // when the main task was created, as far as the taps go
  const size_t baseline = xPortGetFreeHeapSize();
  // The same tasks after every visit; the main task comes back at priority 1.
  const auto sorted = [](std::vector<TaskRow> rows) {
    std::sort(rows.begin(), rows.end(), [](const TaskRow& a, const TaskRow& b) { return a.name < b.name; });
    return rows;
  };
  const auto before = sorted(tasks());
  auto after_a_visit = before;
  for (auto& r : after_a_visit)
    if (r.name == "MainTask") r.priority = 1;

  least_free = SIZE_MAX;
  std::mt19937 random(20261222);
  auto ms = [&random](int from, int to) { return std::uniform_int_distribution<int>(from, to)(random) * kMs; };
  size_t open_baseline = 0;  // free while the settings are open, the main task freed
  unsigned cut_short = 0, closed_checks = 0;
  for (int trip = 0; trip < 200; ++trip) {
    SCOPED_TRACE(trip);
    // The tap comes 0 to 4 s after the main task was created: in its warm-up,
    // in a pass or between passes.
    const vmcu::Time tap_at = ms(0, 4000);
    if (tap_at > 3500 * kMs) {
      // Late enough to see the station settled first, as before any visit.
      ASSERT_TRUE(run_until([] { return main_waits() && uxTaskGetNumberOfTasks() == 4; }, 10 * kSecond));
      EXPECT_EQ(xPortGetFreeHeapSize(), baseline);
      EXPECT_EQ(sorted(tasks()), trip == 0 ? before : after_a_visit);
      ++closed_checks;
    }
    taps("tap 150 150", tap_at > board.now() - created ? tap_at - (board.now() - created) : 0);
    // What the main task left behind when it went: no one-wire exchange cut.
    ASSERT_TRUE(run_until([] { return xMainTaskHandle == nullptr; }, 10 * kSecond));
    cut_short += board.mcu().gpio('B').mode(1) != vmcu::PinMode::Floating;
    ASSERT_TRUE(run_until([] { return xSettingTaskHandle != nullptr; }, 10 * kSecond));
    // The settings open: the old main task freed, nothing else left over.
    ASSERT_TRUE(run_until([] { return uxTaskGetNumberOfTasks() == 4; }, 5 * kSecond));
    if (trip == 0) open_baseline = xPortGetFreeHeapSize();
    EXPECT_EQ(xPortGetFreeHeapSize(), open_baseline);
    if (trip % 3 == 2) {
      taps("tap 100 90", ms(0, 1500));
      // Set once the time page is there to see and the menu button's
      // lock-out is over: a tap within it is lost, as on the station.
      ASSERT_TRUE(run_until([this] { return PageSetting == SET_TIME_PAGE && at(113, 212) == DGRAY; }, 5 * kSecond));
      taps("tap 60 223", 300 * kMs + ms(0, 1500));
    } else {
      taps("tap 40 225", ms(0, 1500));
    }
    ASSERT_TRUE(run_until([] { return PageSetting == SET_NONE && xMainTaskHandle != nullptr; }, 15 * kSecond));
    created = board.now();
    ASSERT_EQ(PageNumber, TIME_BIG);
  }
  const size_t trips_least_free = least_free;
  EXPECT_EQ(cut_short, 0u) << "visits whose main task was deleted in a one-wire exchange";
  EXPECT_GT(closed_checks, 10u);
  ASSERT_TRUE(run_until([] { return main_waits() && uxTaskGetNumberOfTasks() == 4; }, 10 * kSecond));
  EXPECT_EQ(xPortGetFreeHeapSize(), baseline);
  EXPECT_EQ(sorted(tasks()), after_a_visit);
  std::printf("kernel heap: baseline %zu bytes free of %u, least free over the round trips %zu\n", baseline,
              static_cast<unsigned>(configTOTAL_HEAP_SIZE), trips_least_free);

  // Every main page, switched to by its button and drawn on the next pass.
  // The taps are 100 ms short: the pressure/humidity button switches again
  // after 120 ms of pressing.
  struct Page {
    int x, y;
    uint8_t page;
  } pages[] = {
      {28, 16, TERMO_ULICA}, {117, 16, TERMO_HOME}, {200, 16, PRESSURE}, {200, 16, HUMIDITY}, {290, 16, TIME_BIG}};
  for (const auto& p : pages) {
    SCOPED_TRACE(int{p.page});
    run_until_pass_ended();
    taps("tap " + std::to_string(p.x) + " " + std::to_string(p.y) + " hold 100ms");
    ASSERT_TRUE(run_until([&] { return PageNumber == p.page; }));
    run_until_pass_ended();
    run_until_pass_ended();
    const auto seen = screen();
    run_job([&] { draw_fresh_page(p.page); });
    EXPECT_TRUE(same_screen(seen, screen()));
  }
  // And the menu, over the big-clock page's top row.
  taps("tap 150 150");
  ASSERT_TRUE(run_until([] { return xSettingTaskHandle != nullptr; }, 10 * kSecond));
  board.run_for(1200 * kMs);
  const auto menu = screen();
  run_job([] {
    draw_fresh_page(TIME_BIG);
    setting_DrawMenu();
  });
  EXPECT_TRUE(same_screen(menu, screen()));
}

}  // namespace
}  // namespace station_nav
