// The host program: the station's firmware from reset on the virtual board.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "board_state.h"
#include "cli.h"
#include "host_startup.h"
#include "interrupt.h"
#include "safe_files.h"
#include "scenario.h"
#include "screenshot.h"
#include "task.h"
#if defined(ORVALIS_WINDOW)
#include "window.h"
#endif

namespace {

constexpr int kUsageError = 2;

// Every message goes out as one printable line, whatever bytes it echoes.
void print_error(const std::string& message) {
  std::fprintf(stderr, "Orvalis: %s\n", sim::shown(message, SIZE_MAX).c_str());
}

int usage_error(const std::string& message) {
  print_error(message);
  return kUsageError;
}

std::string format_time(vmcu::Time t) {
  const uint64_t ms = t / vmcu::kMs;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 3'600'000),
                static_cast<unsigned long long>(ms / 60'000 % 60), static_cast<unsigned long long>(ms / 1000 % 60),
                static_cast<unsigned long long>(ms % 1000));
  return buf;
}

const char* state_name(eTaskState s) {
  switch (s) {
    case eRunning: return "running";
    case eReady: return "ready";
    case eBlocked: return "blocked";
    case eSuspended: return "suspended";
    case eDeleted: return "deleted";
    default: return "?";
  }
}

void print_summary(sim::Board& board, double wall_seconds) {
  const vmcu::Time t = board.now();
  std::printf("virtual time: %s (%.1f s of wall time, %.0f x)\n", format_time(t).c_str(), wall_seconds,
              wall_seconds > 0 ? static_cast<double>(t) / 1e9 / wall_seconds : 0.0);
  TaskStatus_t tasks[16];
  // With the power off there is no firmware to look at.
  const UBaseType_t n = board.powered() ? uxTaskGetSystemState(tasks, 16, nullptr) : 0;
  std::printf("tasks:\n  %-16s %8s %12s  %s\n", "name", "priority", "stack words", "state");
  for (UBaseType_t i = 0; i < n; ++i) {
    std::printf("  %-16s %8u %12u  %s\n", tasks[i].pcTaskName, static_cast<unsigned>(tasks[i].uxCurrentPriority),
                static_cast<unsigned>(tasks[i].usStackDepth), state_name(tasks[i].eCurrentState));
  }
  const size_t free_now = board.powered() ? xPortGetFreeHeapSize() : configTOTAL_HEAP_SIZE;
  std::printf("kernel heap: %zu bytes used, %zu free of %zu (least free: %zu)\n",
              static_cast<size_t>(configTOTAL_HEAP_SIZE) - free_now, free_now,
              static_cast<size_t>(configTOTAL_HEAP_SIZE), static_cast<size_t>(xPortGetMinimumEverFreeHeapSize()));
  std::printf("%s\n", board.backlight().summary().c_str());
  std::printf("power cycles: %zu\n", board.power_cycles());
  if (board.power_cycles() > 0) {
    for (size_t i = 0; i < board.lives().size(); ++i) {
      const sim::Board::Life& life = board.lives()[i];
      const vmcu::Time end = life.ended ? life.off : t;
      std::printf("  life %zu: from %s, ran %s%s\n", i + 1, format_time(life.on).c_str(),
                  format_time(end - life.on).c_str(), life.ended ? "" : " (still running)");
    }
  }
  const auto& faults = board.mcu().faults();
  if (faults.empty()) {
    std::printf("faults: none\n");
  } else {
    std::printf("faults:\n");
    for (const auto& [what, f] : faults)
      std::printf("  %s (first at %s, %u times)\n", what.c_str(), format_time(f.first).c_str(), f.count);
  }
}

}  // namespace

int main(int argc, char** argv) {
  sim::install_interrupt_handlers();
  sim::Options options;
  std::string error;
  if (!sim::parse_options(std::vector<std::string>(argv + 1, argv + argc), options, error)) return usage_error(error);
  if (options.help) {
    std::fputs(sim::kUsage, stdout);
    return 0;
  }
#if !defined(ORVALIS_WINDOW)
  if (options.window) return usage_error("--window: this build has no window (SDL2 was not found when it was built)");
#endif

  std::optional<sim::Scenario> loaded;
  const sim::Scenario* scenario = &sim::Scenario::default_winter_day();
  if (!options.scenario.empty()) {
    loaded = sim::Scenario::load(options.scenario, error);
    if (!loaded) return usage_error(error);
    scenario = &*loaded;
  }
  uint32_t start_seconds = 0;
  if (!options.start_time.empty() && !sim::parse_start_time(options.start_time, start_seconds, error))
    return usage_error("--start-time: " + error);
  // Every file the run will write is checked before it starts, so a typo does
  // not cost a long run.
  for (const auto& shot : options.shots)
    if (!sim::check_output(shot.path, error)) return usage_error((shot.lit ? "--lit-shot: " : "--shot: ") + error);
  sim::FileLock state_lock;
  if (!options.state.empty()) {
    if (!sim::check_output(options.state, error)) return usage_error("--state: " + error);
    if (!state_lock.acquire(options.state, error)) return usage_error("--state: " + error);
  }

  sim::BoardConfig config;
  if (options.panel_id) config.panel_id = *options.panel_id;
  config.calibrating_person = !options.no_person;
  sim::Board board(config);
  std::error_code absent;
  if (!options.state.empty() && std::filesystem::exists(std::filesystem::symlink_status(options.state, absent)) &&
      !sim::load_board_state(board, options.state, error))
    return usage_error(error);
  if (options.no_battery) board.remove_battery();
  if (!options.start_time.empty()) board.set_clock(start_seconds);
  board.apply(*scenario);
  board.schedule_stylus(options.taps);
  for (vmcu::Time at : options.power_cycles)
    board.schedule_power(sim::PowerEvent{at, sim::PowerEvent::Kind::Cycle, sim::kPowerCycleOff});
  vmcu::power_on_firmware(board.mcu());

  std::vector<sim::Shot> shots = options.shots;
  std::stable_sort(shots.begin(), shots.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  const vmcu::Time progress_step = std::max<vmcu::Time>(options.stop_at / 20, vmcu::kSecond);
  vmcu::Time next_progress = options.progress ? progress_step : UINT64_MAX;
  size_t next_shot = 0;
  int status = 0;

  board.mcu().set_stop_flag(sim::interrupt_flag());
  const auto wall_start = std::chrono::steady_clock::now();
#if defined(ORVALIS_WINDOW)
  if (options.window) {
    if (!options.stop_at_given) options.stop_at = UINT64_MAX;
    if (!sim::run_window(board, options.stop_at, error)) {
      print_error(error);
      return 1;
    }
    options.stop_at = board.now();
  }
#endif
  auto wall_seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  };
  for (;;) {
    vmcu::Time next = options.stop_at;
    if (next_shot < shots.size()) next = std::min(next, shots[next_shot].at);
    next = std::min(next, next_progress);
    board.run_until(next);
    if (sim::interrupt_signal()) break;
    while (next_shot < shots.size() && shots[next_shot].at <= board.now()) {
      const sim::Shot& shot = shots[next_shot];
      if (!(shot.lit ? sim::write_lit_screenshot(board.panel(), board.backlight().duty(), shot.path, error)
                     : sim::write_screenshot(board.panel(), shot.path, error))) {
        print_error(error);
        status = 1;
      } else {
        std::printf("screenshot at %s: %s\n", format_time(board.now()).c_str(), shots[next_shot].path.c_str());
      }
      ++next_shot;
    }
    if (board.now() >= next_progress) {
      std::printf("[%3u%%] virtual %s, wall %.1f s\n",
                  static_cast<unsigned>(board.now() * 100 / std::max<vmcu::Time>(options.stop_at, 1)),
                  format_time(board.now()).c_str(), wall_seconds());
      std::fflush(stdout);
      next_progress += progress_step;
    }
    if (board.now() >= options.stop_at) break;
  }

  // An interrupted run ends as one that reached its stop time, with the
  // state saved, and says so in its exit status: 128 + the signal's number.
  if (const int signal = sim::interrupt_signal())
    print_error(std::string("interrupted by ") + sim::signal_name(signal) + " at virtual time " + format_time(board.now()));
  print_summary(board, wall_seconds());
  std::fflush(stdout);
  if (!options.state.empty() && !sim::save_board_state(board, options.state, error)) {
    print_error(error);
    status = 1;
  }
  if (const int signal = sim::interrupt_signal()) status = 128 + signal;
  return status;
}
