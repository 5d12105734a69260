#include "image_summary.h"

#include <cstdio>

namespace sim {

namespace {

constexpr double kCyclesPerMs = 72'000.0;  // 72 MHz
constexpr long kContextBytes = 16 * 4;     // what a switched-out task keeps on its stack

}  // namespace

std::string image_summary(Board& board, const ::image::EmulatedCore& core, ImageProbe& probe, const RunWatch& watch,
                          const std::string& stack_report) {
  std::string out;
  char buf[512];
  auto line = [&](const char* fmt, auto... args) {
    std::snprintf(buf, sizeof buf, fmt, args...);
    out += buf;
    out += '\n';
  };
  const double virtual_s = static_cast<double>(board.now()) / 1e9;
  line("the chip's image on the emulated Cortex-M3 (72 MHz; 1 cycle an instruction, 2 flash wait states a block):");
  line("  %llu instructions, %llu core cycles, %.1f s asleep in WFI; %llu busy-wait iterations fast-forwarded",
       static_cast<unsigned long long>(core.instructions()), static_cast<unsigned long long>(core.cycles()),
       static_cast<double>(core.sleep_ns()) / 1e9, static_cast<unsigned long long>(core.skipped_wait_iterations()));
  line("  exceptions taken: %llu (%llu tail-chained)", static_cast<unsigned long long>(core.exceptions().taken()),
       static_cast<unsigned long long>(core.exceptions().tail_chained()));
  const std::vector<TaskFacts> tasks = board.powered() ? probe.tasks() : std::vector<TaskFacts>{};
  uint64_t idle_cycles = 0;
  for (const TaskFacts& t : tasks)
    if (t.name == "IDLE") idle_cycles = t.cpu_cycles;
  const double busy_s = virtual_s - static_cast<double>(core.sleep_ns()) / 1e9 - idle_cycles / (kCyclesPerMs * 1000);
  line("  CPU load: %.2f %% of the run outside the idle task (%.1f s of %.1f s)",
       virtual_s > 0 ? 100.0 * busy_s / virtual_s : 0.0, busy_s, virtual_s);
  line("  main task's heaviest pass: %.2f ms of CPU at %s (its longest pass by the clock: %.1f ms)",
       static_cast<double>(watch.heaviest_pass_cycles()) / kCyclesPerMs,
       std::to_string(watch.heaviest_pass_at() / vmcu::kMs).append(" ms").c_str(),
       static_cast<double>(watch.longest_pass()) / vmcu::kMs);
  line(
      "  deepest stack use, measured on the painted stacks against the static stack check (+%ld bytes of saved "
      "context):",
      kContextBytes);
  const std::vector<int> columns{12, 10, 10, 16, 10};
  out += table_line(4, columns, {"task", "stack", "measured", "static + context", "CPU s"});
  auto bytes = [](long n) { return std::to_string(n) + " bytes"; };
  for (const TaskFacts& t : tasks) {
    const long deepest = chip_task_stack(stack_report, t.name).deepest;
    char cpu[32];
    std::snprintf(cpu, sizeof cpu, "%.2f", static_cast<double>(t.cpu_cycles) / (kCyclesPerMs * 1000));
    out += table_line(4, columns,
                      {t.name, bytes(t.stack_words * 4), bytes(t.deepest_bytes),
                       checked_bytes(deepest < 0 ? -1 : deepest + kContextBytes), cpu});
  }
  out += table_line(
      4, columns,
      {"main stack", bytes(1024), bytes(probe.main_stack_deepest()), checked_bytes(chip_main_stack(stack_report))});
  // The chip's own timing, as the devices' models judge it (a breach is one of the faults).
  auto us = [](vmcu::Time t) { return t == UINT64_MAX ? -1.0 : static_cast<double>(t) / vmcu::kUs; };
  auto cs_high = [&](const SpiDevice& d, const char* name) {
    line("  %-44s %8.2f us (its part asks at least %.3f us)", name, us(d.shortest_cs_high()),
         static_cast<double>(d.timing().min_cs_high) / vmcu::kUs);
  };
  line("  timing the code gives, against the parts' limits:");
  cs_high(board.dataflash(), "dataflash: shortest chip select high");
  cs_high(board.touch_converter(), "touch converter: shortest chip select high");
  for (size_t i = 0; i < board.config().thermometers.size(); ++i) {
    const OneWireThermometer::SlotFigures& f = board.thermometer(i).slot_figures();
    line(
        "  thermometer %zu: read sampled at most %.2f us after the slot's edge (<= 15), slots at least %.2f us (>= "
        "60),",
        i + 1, us(f.latest_read_sample), us(f.shortest_slot));
    line("    recovery at least %.2f us (>= 1), a written 1 low at most %.2f us (<= 15), a 0 at least %.2f us (>= 60)",
         us(f.shortest_recovery), us(f.longest_one_low), us(f.shortest_zero_low));
  }
  return out;
}

}  // namespace sim
