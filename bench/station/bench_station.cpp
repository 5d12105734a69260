// The whole station from power-on on its start page, with the default winter
// day: how many virtual seconds the host simulates per wall second.
#include <chrono>
#include <cstdio>

#include "board.h"
#include "calibration/stored_record.h"
#include "host_startup.h"
#include "scenario.h"

int main() {
  constexpr vmcu::Time kRun = 3600 * vmcu::kSecond;
  sim::Board board;
  board.apply(sim::Scenario::default_winter_day());
  calib_test::store_calibration(board);  // calibrated before: the start loads the record
  vmcu::power_on_firmware(board.mcu());
  const auto start = std::chrono::steady_clock::now();
  board.run_until(kRun);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "bench_station: 1 h of the whole station on its start page: %.2f s of host time, %.0f virtual s per wall s\n",
      wall, static_cast<double>(kRun) / 1e9 / wall);
  return board.mcu().faults().empty() ? 0 : 1;
}
