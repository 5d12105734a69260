// The measurement's cost on the board:
//  - the heaviest pass of the main task, a sample together with the redraw of
//    a full history, in virtual time (the one-second period needs it well under
//    1000 ms), for each graph page;
//  - the panel bus cycles of one full redraw;
//  - the host time to simulate 24 hours of the default scenario with a graph
//    page shown, the whole station running.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "board.h"
#include "calibration/stored_record.h"
#include "host_startup.h"
#include "main.h"
#include "main_measure.h"
#include "measure/station.h"
#include "stm32_GPIO.h"
#include "tftpanel.h"

namespace {

constexpr vmcu::Time kPassBudget = 1000 * vmcu::kMs;

// A full day's history, so that every redraw draws 263 columns.
void fill_histories() {
  for (int g = 0; g < 263; ++g) {
    main_AppendTermoHome(static_cast<int8_t>(21 + g % 3));
    main_AppendTermoUli(static_cast<int8_t>(-12 + g % 10));
    main_AppendPressure(static_cast<uint8_t>(45 + g % 16));
    main_AppendHumidity(static_cast<uint8_t>(30 + g % 31));
    main_AdvanceHistory();
  }
}

bool heaviest_pass() {
  sim::Board board;
  board.apply(sim::Scenario::default_winter_day());
  LCD_Init();
  LCD_Clear(BLACK);
  GPIO_config();
  adc_Init();
  MainTaskLocals l = {};
  main_InitLabels(l);
  main_SensorWarmUp(l);
  fill_histories();

  bool ok = true;
  for (uint8_t page : {TERMO_ULICA, TERMO_HOME, PRESSURE, HUMIDITY}) {
    station_test::switch_page(page);
    cnt5Min = 0;
    const vmcu::Time t0 = board.now();
    main_SampleStep(l);
    const vmcu::Time sampled = board.now();
    board.panel().clear_counts();
    main_GraphStep(l);
    const vmcu::Time t1 = board.now();
    const sim::TftPanel& p = board.panel();
    std::printf(
        "bench_measure: page %u: sample %.1f ms + full redraw %.1f ms = %.1f ms virtual (budget %.0f ms); "
        "redraw %llu bus cycles (%llu index, %llu data, %llu read)\n",
        page, static_cast<double>(sampled - t0) / vmcu::kMs, static_cast<double>(t1 - sampled) / vmcu::kMs,
        static_cast<double>(t1 - t0) / vmcu::kMs, static_cast<double>(kPassBudget) / vmcu::kMs,
        static_cast<unsigned long long>(p.index_cycles() + p.data_cycles() + p.read_cycles()),
        static_cast<unsigned long long>(p.index_cycles()), static_cast<unsigned long long>(p.data_cycles()),
        static_cast<unsigned long long>(p.read_cycles()));
    ok &= t1 - t0 < kPassBudget;
  }
  for (const auto& [what, f] : board.mcu().faults()) {
    std::printf("bench_measure: fault: %s\n", what.c_str());
    ok = false;
  }
  return ok;
}

// The whole station from power-on: a day of the default scenario on the outdoor page.
bool day_on_a_page() {
  sim::Board board;
  board.set_clock(station_test::kJanuary15);
  board.apply(sim::Scenario::default_winter_day());
  calib_test::store_calibration(board);  // calibrated before: the start loads the record
  vmcu::power_on_firmware(board.mcu());
  const auto wall_start = std::chrono::steady_clock::now();
  board.run_for(10 * vmcu::kSecond);  // start-up
  station_test::run_until_main_waits(board);
  station_test::request_page(TERMO_ULICA);
  board.run_until(24 * 3600 * vmcu::kSecond);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;
  std::printf(
      "bench_measure: 24 h of the default scenario on the outdoor page: %.1f s of host time (%.0f x real time), "
      "%u samples in the history\n",
      wall.count(), 86400.0 / wall.count(), static_cast<unsigned>(nomData5Min));
  return board.mcu().faults().empty() && PageNumber == TERMO_ULICA;
}

// Each part in a process of its own, so that each starts from the firmware's
// power-up globals.
bool in_child(bool (*part)()) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    const bool ok = part();
    std::fflush(stdout);
    std::_Exit(ok ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  bool ok = in_child(heaviest_pass);
  if (!ok) std::printf("bench_measure: a pass exceeded its budget or the model recorded a fault\n");
  const bool day_ok = in_child(day_on_a_page);
  if (!day_ok) std::printf("bench_measure: the day's run recorded a fault or lost its page\n");
  return ok && day_ok ? 0 : 1;
}
