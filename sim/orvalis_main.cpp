// The host program: the station's firmware from reset on the virtual board.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "board.h"
#include "board_state.h"
#include "cli.h"
#include "host_startup.h"
#include "interrupt.h"
#include "png_image.h"
#include "run_watch.h"
#include "safe_files.h"
#include "scenario.h"
#include "scenario_checks.h"
#include "screenshot.h"
#include "task.h"
#include "vcd_trace.h"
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

// On a terminal a bar redrawn in place; elsewhere (a log, a pipe) one line a step.
void print_progress(vmcu::Time now, vmcu::Time stop_at, double wall, bool bar) {
  const unsigned percent = static_cast<unsigned>(now * 100 / std::max<vmcu::Time>(stop_at, 1));
  if (!bar) {
    std::printf("[%3u%%] virtual %s, wall %.1f s\n", percent, format_time(now).c_str(), wall);
  } else {
    constexpr unsigned kWidth = 40;
    std::string filled(percent * kWidth / 100, '#');
    filled.resize(kWidth, '.');
    std::printf("\r[%s] %3u%%  virtual %s  wall %.1f s", filled.c_str(), percent, format_time(now).c_str(), wall);
    if (now >= stop_at) std::printf("\n");
  }
  std::fflush(stdout);
}

// "out/run/menu.png" is labelled "menu".
std::string label_of(const std::string& path) { return std::filesystem::path(path).stem().string(); }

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
  } else if (options.window && !options.visitor) {
    // In the window the user is at the screen: the built-in day's visitor
    // would change the pages under their hands.
    loaded = scenario->without_stylus();
    scenario = &*loaded;
  }
  // A scenario that checks the station runs to its last statement unless told
  // otherwise: its checks are what the run is for. In the window the run
  // lasts until the window is closed.
  if (!options.stop_at_given && !options.window && !scenario->checks().empty()) options.stop_at_end = true;
  if (options.stop_at_end) {
    options.stop_at = scenario->end();
    for (const auto& shot : options.shots)
      if (shot.at > options.stop_at) return usage_error("--shot: " + sim::shown(shot.path) + " comes after the scenario's end");
  } else if (!options.stop_at_given && !options.window) {
    // The default end, for a scenario that checks nothing (the options could
    // not tell before it was read).
    for (const auto& shot : options.shots)
      if (shot.at > options.stop_at)
        return usage_error(std::string(shot.lit ? "--lit-shot: " : "--shot: ") + sim::shown(shot.path) +
                           " comes after the end of the run at " + sim::stamp_text(options.stop_at) + " (--stop-at)");
  } else if (options.stop_at_given) {
    if (const std::string late = sim::checks_after(*scenario, options.stop_at); !late.empty())
      return usage_error("--stop-at: the run ends at " + sim::stamp_text(options.stop_at) + ", and " + late);
  }
  uint32_t start_seconds = 0;
  if (!options.start_time.empty() && !sim::parse_start_time(options.start_time, start_seconds, error))
    return usage_error("--start-time: " + error);
  // Every file the run will write is checked before it starts, so a typo does
  // not cost a long run.
  std::error_code absent;
  for (const auto& shot : options.shots)
    if (!sim::check_output(shot.path, error)) return usage_error((shot.lit ? "--lit-shot: " : "--shot: ") + error);
  if (!options.shot_dir.empty() && !std::filesystem::is_directory(options.shot_dir, absent))
    return usage_error("--shot-dir: '" + options.shot_dir + "' is not a folder");
  sim::FileLock state_lock;
  if (!options.state.empty()) {
    if (!sim::check_output(options.state, error)) return usage_error("--state: " + error);
    if (!state_lock.acquire(options.state, error)) return usage_error("--state: " + error);
  }

  for (const std::string* out : {&options.summary, &options.contact_sheet, &options.vcd}) {
    if (out->empty()) continue;
    if (!sim::check_output(*out, error))
      return usage_error((out == &options.summary ? "--summary: " : out == &options.vcd ? "--vcd: " : "--contact-sheet: ") + error);
  }
  sim::CheckPaths check_paths;
  check_paths.scenario_dir = std::filesystem::path(scenario->file()).parent_path().string();
  check_paths.out_dir = options.out_dir;
  check_paths.update_references = options.update_references;
  for (const sim::ScreenCheck& c : scenario->checks())
    if (!sim::prepare_check(c, scenario->file(), check_paths, error)) return usage_error(error);
  sim::RunFacts facts;
  facts.scenario = options.scenario.empty() ? "the built-in winter day" : sim::shown(options.scenario, 256);
  if (!options.stack_report.empty() &&
      !sim::read_input_file(options.stack_report, "--stack-report", 1 << 20, facts.stack_report, error))
    return usage_error(error);

  sim::BoardConfig config;
  if (options.panel_id) config.panel_id = *options.panel_id;
  if (scenario->seed()) config.touch_panel.seed = *scenario->seed();
  config.calibrating_person = !options.no_person;
  sim::Board board(config);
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
  std::optional<sim::RunWatch> watch;
  if (!options.summary.empty()) watch.emplace(board);
  std::optional<sim::VcdTrace> trace;
  if (!options.vcd.empty()) {
    std::vector<sim::VcdTrace::Net> nets = sim::VcdTrace::board_nets();
    if (!options.vcd_nets.empty()) sim::VcdTrace::choose_nets(options.vcd_nets, nets, error);  // checked by the options
    trace.emplace(board.mcu(), options.vcd, options.vcd_from, options.vcd_to_given ? options.vcd_to : options.stop_at,
                  nets);
    if (!trace->start(error)) return usage_error("--vcd: " + error);
  }
  std::vector<std::string> written;       // every picture the run wrote
  std::vector<std::string> sheet_pictures;  // the screenshots, for the contact sheet
  sim::ScenarioChecks checks(*scenario, check_paths, written, sheet_pictures, print_error);

  std::vector<sim::Shot> shots = options.shots;
  std::stable_sort(shots.begin(), shots.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  // The bar moves in half-percent steps; a log gets a line every 5 %.
  const bool progress_bar = options.progress && isatty(STDOUT_FILENO);
  const vmcu::Time progress_step = std::max<vmcu::Time>(options.stop_at / (progress_bar ? 200 : 20), vmcu::kSecond);
  vmcu::Time next_progress = options.progress ? progress_step : UINT64_MAX;
  size_t next_shot = 0;
  int status = 0;

  board.mcu().set_stop_flag(sim::interrupt_flag());
  const auto wall_start = std::chrono::steady_clock::now();
#if defined(ORVALIS_WINDOW)
  if (options.window) {
    if (!options.stop_at_given) options.stop_at = UINT64_MAX;
    const sim::WindowRun ran =
        sim::run_window(board, {options.stop_at, options.scale, options.shot_dir, &shots, &checks}, error);
    if (!ran.opened) return usage_error(error);
    if (ran.shot_failed) status = 1;
    next_shot = shots.size();  // the window took those it reached
    options.stop_at = board.now();
  }
#endif
  // The log says the run has begun (a bar is drawn empty): its handlers are
  // in place, its files checked and its state file locked.
  if (options.progress && !options.window) print_progress(0, options.stop_at, 0, progress_bar);
  auto wall_seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  };
  for (;;) {
    vmcu::Time next = options.stop_at;
    if (next_shot < shots.size()) next = std::min(next, shots[next_shot].at);
    next = std::min(next, checks.next_at());
    if (watch) next = std::min(next, watch->next_look());
    next = std::min(next, next_progress);
    board.run_until(next);
    if (sim::interrupt_signal()) break;
    if (watch) watch->look();
    checks.run_due(board);
    while (next_shot < shots.size() && shots[next_shot].at <= board.now()) {
      const sim::Shot& shot = shots[next_shot];
      if (!(shot.lit ? sim::write_lit_screenshot(board.panel(), board.backlight().duty(), shot.path, error)
                     : sim::write_screenshot(board.panel(), shot.path, error))) {
        print_error(error);
        status = 1;
      } else {
        if (!progress_bar)
          std::printf("screenshot at %s: %s\n", format_time(board.now()).c_str(), shots[next_shot].path.c_str());
        written.push_back(shot.path);
        sheet_pictures.push_back(shot.path);
      }
      ++next_shot;
    }
    if (board.now() >= next_progress) {
      print_progress(board.now(), options.stop_at, wall_seconds(), progress_bar);
      next_progress += progress_step;
    }
    if (board.now() >= options.stop_at) break;
  }

  // An interrupted run ends as one that reached its stop time, with the
  // state saved, and says so in its exit status: 128 + the signal's number.
  if (const int signal = sim::interrupt_signal())
    print_error(std::string("interrupted by ") + sim::signal_name(signal) + " at virtual time " + format_time(board.now()));
  if (trace && !trace->finish(error)) {
    print_error(error);
    status = 1;
  } else if (trace) {
    written.push_back(options.vcd);
  }
  if (!options.contact_sheet.empty()) {
    std::vector<sim::LabelledImage> pictures;
    for (const std::string& path : sheet_pictures) {
      sim::LabelledImage p{label_of(path), {}};
      if (!sim::read_png(path, p.image, error)) {
        print_error(error);
        status = 1;
        continue;
      }
      pictures.push_back(std::move(p));
    }
    if (!pictures.empty() && sim::write_png(options.contact_sheet, sim::contact_sheet(pictures, 4), error)) {
      written.push_back(options.contact_sheet);
    } else if (!pictures.empty()) {
      print_error(error);
      status = 1;
    }
  }
  std::string tally;
  if (!checks.finish(board.now(), tally)) status = 1;
  print_summary(board, wall_seconds());
  if (!tally.empty()) std::printf("%s\n", tally.c_str());
  // A fault the models recorded is a failed run.
  if (!board.mcu().faults().empty() && status == 0) status = 1;
  if (watch) {
    facts.wall_seconds = wall_seconds();
    facts.files = written;
    if (!sim::replace_file(options.summary, sim::run_summary(board, *watch, facts), error)) {
      print_error(error);
      status = 1;
    } else {
      written.push_back(options.summary);
    }
  }
  if (!written.empty()) {
    std::printf("written:\n");
    for (const std::string& f : written) std::printf("  %s\n", f.c_str());
  }
  std::fflush(stdout);
  if (!options.state.empty() && !sim::save_board_state(board, options.state, error)) {
    print_error(error);
    status = 1;
  }
  if (const int signal = sim::interrupt_signal()) status = 128 + signal;
  return status;
}
