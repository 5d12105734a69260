// What a power cycle costs in wall time: the cut and the power-on alone (the
// firmware's coroutines dropped, every peripheral reset, the firmware's RAM
// laid out anew), the same with the start-up that follows up to the main
// task's first pass, and a simulated day with 100 cycles against the same
// day without.
//
//   bench_power [DAY]    DAY: the length of the "day" (default 24h)
#include <chrono>
#include <cstdio>
#include <string>

#include "board.h"
#include "cli.h"
#include "host_startup.h"
#include "main.h"
#include "scenario.h"
#include "task.h"

namespace {

using vmcu::kSecond;
using vmcu::Time;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double run_day(Time day, unsigned cycles) {
  sim::Board board;
  board.set_clock(819590400);  // 2026-12-22 00:00:00
  board.apply(sim::Scenario::default_winter_day());
  for (unsigned i = 1; i <= cycles; ++i)
    board.schedule_power(sim::PowerEvent{day * i / (cycles + 1), sim::PowerEvent::Kind::Cycle, 2 * kSecond});
  vmcu::power_on_firmware(board.mcu());
  const auto start = Clock::now();
  board.run_until(day);
  const double wall = since(start);
  if (board.power_cycles() != cycles || !board.mcu().faults().empty()) {
    std::fprintf(stderr, "bench_power: the day did not run as planned\n");
    return -1;
  }
  return wall;
}

}  // namespace

int main(int argc, char** argv) {
  Time day = 24 * 3600 * kSecond;
  if (argc > 1) {
    std::string error;
    if (!sim::parse_duration(argv[1], day, error)) {
      std::fprintf(stderr, "bench_power: %s\n", error.c_str());
      return 2;
    }
  }

  constexpr unsigned kCycles = 200;
  {
    sim::Board board;
    board.set_clock(819590400);
    vmcu::power_on_firmware(board.mcu());
    board.run_until(10 * kSecond);
    double bare = 0, with_start = 0;
    Time started = 0;
    for (unsigned i = 0; i < kCycles; ++i) {
      auto t = Clock::now();
      board.power_off();
      board.power_on();
      bare += since(t);
      t = Clock::now();
      const Time on = board.now();
      while (xMainTaskHandle == nullptr || eTaskGetState(xMainTaskHandle) != eBlocked || board.now() < on + 3 * kSecond)
        board.run_for(10 * vmcu::kMs);
      with_start += since(t);
      started += board.now() - on;
    }
    std::printf(
        "bench_power: one power cycle (cut and power-on, %zu bytes of firmware RAM laid out): %.1f us of wall time\n",
        vmcu::firmware_ram_bytes(), bare / kCycles * 1e6);
    std::printf(
        "bench_power: the start-up after it, to the main task waiting past its first passes (%.1f s virtual): "
        "%.1f ms of wall time\n",
        static_cast<double>(started) / kCycles / 1e9, with_start / kCycles * 1e3);
  }

  const double plain = run_day(day, 0);
  const double cut = run_day(day, 100);
  if (plain < 0 || cut < 0) return 1;
  std::printf(
      "bench_power: a simulated day of %.1f h: %.2f s of wall time without power cycles, %.2f s with 100 (%+.1f %%)\n",
      static_cast<double>(day) / 3600e9, plain, cut, (cut / plain - 1) * 100);
  return 0;
}
