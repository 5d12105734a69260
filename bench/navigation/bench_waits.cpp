// How long a task waits for the display, the SPI bus or a one-wire slot:
// every drawing call, bus transaction and slot keeps the other tasks out
// while it runs. A probe task above every other one asks to run at every
// tick; how late it runs is the longest any task waited. The station lives
// the default scenario's first minutes: a first start with its calibration
// (the record write on the bus), every page, the settings and a clock change,
// with the kernel heap watched on the way.
#include <cstdio>

#include "FreeRTOS.h"
#include "board.h"
#include "host_startup.h"
#include "main.h"
#include "scenario.h"
#include "task.h"

namespace {

sim::Board* g_board = nullptr;
vmcu::Time g_latest = 0, g_earliest = UINT64_MAX, g_latest_at = 0;
size_t g_least_free = SIZE_MAX;

// Runs at every tick: the time it runs, less the tick's own time, is how long
// it waited. The tick's time is counted from the earliest run seen.
void vProbeTask(void*) {
  TickType_t wake = xTaskGetTickCount();
  for (;;) {
    vTaskDelayUntil(&wake, 1);
    const vmcu::Time offset = g_board->now() - static_cast<vmcu::Time>(wake) * vmcu::kMs;
    if (offset < g_earliest) g_earliest = offset;
    if (offset > g_latest) {
      g_latest = offset;
      g_latest_at = g_board->now();
    }
    const size_t free_now = xPortGetFreeHeapSize();
    if (free_now < g_least_free) g_least_free = free_now;
  }
}

}  // namespace

int main() {
  sim::BoardConfig config;
  config.calibrating_person = true;
  sim::Board board(config);
  g_board = &board;
  board.set_clock(819621000);  // 2026-12-22 08:30:00
  board.apply(sim::Scenario::default_winter_day());
  vmcu::power_on_firmware(board.mcu());
  while (!xMainTaskHandle) board.run_for(10 * vmcu::kMs);
  board.run_for(100 * vmcu::kMs);
  const size_t free_before_probe = xPortGetFreeHeapSize();
  xTaskCreate(vProbeTask, "Probe", 128, nullptr, configMAX_PRIORITIES - 1, nullptr);
  board.run_for(10 * vmcu::kMs);
  const size_t probe_size = free_before_probe - xPortGetFreeHeapSize();
  board.run_until(200 * vmcu::kSecond);
  std::printf("bench_waits: longest wait for the display, the bus or a one-wire slot: %.2f ms (at %.3f s)\n",
              static_cast<double>(g_latest - g_earliest) / vmcu::kMs, static_cast<double>(g_latest_at) / vmcu::kSecond);
  std::printf(
      "bench_waits: kernel heap least free %zu bytes of %u with the settings visited twice (%zu more "
      "without this probe's own %zu)\n",
      g_least_free, static_cast<unsigned>(configTOTAL_HEAP_SIZE), g_least_free + probe_size, probe_size);
  for (const auto& [what, f] : board.mcu().faults()) std::printf("  fault: %s (%u times)\n", what.c_str(), f.count);
  return 0;
}
