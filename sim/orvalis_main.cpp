// The host program: the station's firmware from reset on the virtual board.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <unistd.h>

#include "board.h"
#include "board_state.h"
#include "cli.h"
#include "firmware_probe.h"
#include "host_startup.h"
#if defined(ORVALIS_IMAGE)
#include "image_probe.h"
#include "image_summary.h"
#endif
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

void print_summary(sim::Board& board, sim::FirmwareProbe& probe, double wall_seconds) {
  const vmcu::Time t = board.now();
  std::printf("virtual time: %s (%.1f s of wall time, %.0f x)\n", format_time(t).c_str(), wall_seconds,
              wall_seconds > 0 ? static_cast<double>(t) / 1e9 / wall_seconds : 0.0);
  // With the power off there is no firmware to look at.
  const std::vector<sim::TaskFacts> tasks = board.powered() ? probe.tasks() : std::vector<sim::TaskFacts>{};
  std::printf("tasks:\n  %-16s %8s %12s  %s\n", "name", "priority", "stack words", "state");
  for (const sim::TaskFacts& task : tasks)
    std::printf("  %-16s %8u %12u  %s\n", task.name.c_str(), task.priority, task.stack_words, state_name(task.state));
  const size_t free_now = board.powered() ? probe.free_heap() : configTOTAL_HEAP_SIZE;
  std::printf("kernel heap: %zu bytes used, %zu free of %zu (least free: %zu)\n",
              static_cast<size_t>(configTOTAL_HEAP_SIZE) - free_now, free_now,
              static_cast<size_t>(configTOTAL_HEAP_SIZE), probe.least_free_heap());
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

// One run of the program, in its steps: check everything it was given, build
// the board, run it, finish (the files written, the summary, the state saved).
class ProgramRun {
 public:
  explicit ProgramRun(sim::Options options) : options_(std::move(options)) {}

  // Before the run: the scenario read, every file checked, the state locked.
  bool check(std::string& error);
  // Part of check(): no output is an input or another output's file.
  bool outputs_distinct(std::string& error) const;
  // The board from the options and the scenario, its firmware powered on.
  bool build_board(std::string& error);
  bool power_on(sim::Board& board, std::string& error);
  // Until the stop time, an interruption or the window's closing; false when
  // the window could not be opened (a usage error: nothing ran).
  bool run(std::string& error);
  // The run's outputs; the program's exit status.
  int finish();

 private:
  void take_due_shots(bool progress_bar);
  double wall_seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start_).count();
  }
  void failed(const std::string& message) {
    print_error(message);
    status_ = 1;
  }

  sim::Options options_;
  std::optional<sim::Scenario> loaded_;
  const sim::Scenario* scenario_ = &sim::Scenario::default_winter_day();
  sim::FileLock state_lock_;
  sim::CheckPaths check_paths_;
  sim::RunFacts facts_;
  std::optional<sim::Board> board_;
  // The firmware's facts: the host build's, or the chip image's on its core.
  sim::FirmwareProbe* probe_ = &sim::host_probe();
#if defined(ORVALIS_IMAGE)
  ::image::ElfImage elf_;
  std::unique_ptr<::image::EmulatedCore> core_;
  sim::ImageProbe image_probe_;
#endif
  std::optional<sim::RunWatch> watch_;
  std::optional<sim::VcdTrace> trace_;
  std::vector<sim::Shot> shots_;  // in time order
  size_t next_shot_ = 0;
  std::vector<std::string> written_;         // every file the run wrote
  std::vector<std::string> sheet_pictures_;  // the screenshots, for the contact sheet
  std::optional<sim::ScenarioChecks> checks_;
  std::chrono::steady_clock::time_point wall_start_;
  int status_ = 0;
};

bool ProgramRun::check(std::string& error) {
#if !defined(ORVALIS_WINDOW)
  if (options_.window) {
    error =
        "--window: this build has no window (SDL2 was not found when it was configured: install libsdl2-dev "
        "and configure again)";
    return false;
  }
#endif
  if (!options_.scenario.empty()) {
    loaded_ = sim::Scenario::load(options_.scenario, error);
    if (!loaded_) return false;
    scenario_ = &*loaded_;
  } else if (options_.window && !options_.visitor) {
    // In the window the user is at the screen: the built-in day's visitor
    // would change the pages under their hands.
    loaded_ = scenario_->without_stylus();
    scenario_ = &*loaded_;
  }
  // A scenario that checks the station runs to its last statement unless told
  // otherwise: its checks are what the run is for. In the window the run
  // lasts until the window is closed.
  if (!options_.stop_at_given && !options_.window && !scenario_->checks().empty()) options_.stop_at_end = true;
  if (options_.stop_at_end) {
    options_.stop_at = scenario_->end();
  } else if (options_.stop_at_given) {
    if (const std::string late = sim::checks_after(*scenario_, options_.stop_at); !late.empty())
      return error = "--stop-at: the run ends at " + sim::stamp_text(options_.stop_at) + ", and " + late, false;
  }
  // The shots, taps, power cuts and the trace's start against the run's end,
  // now that it is known.
  if (!sim::check_run_times(options_, error)) return false;
  if (!sim::prepare_files(options_, error)) return false;
  if (!options_.state.empty() && !state_lock_.acquire(options_.state, error)) return error = "--state: " + error, false;
  check_paths_.scenario_dir = std::filesystem::path(scenario_->file()).parent_path().string();
  check_paths_.out_dir = options_.out_dir;
  check_paths_.update_references = options_.update_references;
  for (const sim::ScreenCheck& c : scenario_->checks())
    if (!sim::prepare_check(c, scenario_->file(), check_paths_, error)) return false;
  if (!outputs_distinct(error)) return false;
  facts_.scenario = options_.scenario.empty() ? "the built-in winter day" : sim::shown(options_.scenario, 256);
  facts_.stack_report = options_.stack_report_text;
  return true;
}

// No output may be an input or another output's file.
bool ProgramRun::outputs_distinct(std::string& error) const {
  std::vector<sim::RunFile> inputs, outputs;
  if (!options_.scenario.empty()) inputs.push_back({"--scenario", options_.scenario});
  if (!options_.stack_report.empty()) inputs.push_back({"--stack-report", options_.stack_report});
  for (const auto& shot : options_.shots) outputs.push_back({shot.lit ? "--lit-shot" : "--shot", shot.path});
  if (!options_.state.empty()) {
    outputs.push_back({"--state", options_.state});
    outputs.push_back({"--state (its lock file)", options_.state + ".lock"});
  }
  if (!options_.summary.empty()) outputs.push_back({"--summary", options_.summary});
  if (!options_.contact_sheet.empty()) outputs.push_back({"--contact-sheet", options_.contact_sheet});
  if (!options_.vcd.empty()) outputs.push_back({"--vcd", options_.vcd});
  std::vector<std::string> pictures;  // one reference expected twice has one difference image
  for (const sim::ScreenCheck& c : scenario_->checks()) {
    const std::string where = sim::shown(scenario_->file(), 256) + ":" + std::to_string(c.line) + ":";
    if (c.kind == sim::ScreenCheck::Kind::Shot) {
      outputs.push_back({where + " shot", sim::check_output_path(c, check_paths_)});
    } else if (c.kind == sim::ScreenCheck::Kind::ExpectImage) {
      const std::string picture =
          options_.update_references ? sim::check_reference(c, check_paths_) : sim::check_output_path(c, check_paths_);
      if (!options_.update_references) inputs.push_back({where + " expect", sim::check_reference(c, check_paths_)});
      if (std::find(pictures.begin(), pictures.end(), picture) != pictures.end()) continue;
      pictures.push_back(picture);
      outputs.push_back({where + " expect", picture});
    }
  }
  return sim::check_distinct(inputs, outputs, error);
}

// The host build's firmware, or with --image the chip's image on the
// emulated core (the host build's firmware then stays unpowered).
bool ProgramRun::power_on(sim::Board& board, std::string& error) {
  if (options_.image.empty()) {
    vmcu::power_on_firmware(board.mcu());
    return true;
  }
#if defined(ORVALIS_IMAGE)
  if (!elf_.load(options_.image, error)) return error = "--image: " + error, false;
  core_ = std::make_unique<::image::EmulatedCore>(board.mcu(), elf_);
  if (!core_->ok()) return error = "--image: " + core_->error(), false;
  if (!image_probe_.attach(*core_, error)) return error = "--image: " + error, false;
  probe_ = &image_probe_;
  facts_.image = true;
  // The code between two transactions takes its time here: the chip
  // select's high time is judged, as in the race build.
  board.dataflash().set_judge_cs_high(true);
  board.touch_converter().set_judge_cs_high(true);
  return true;
#else
  (void)board;
  error = "--image: this build has no Cortex-M3 emulator (libunicorn-dev was not found when it was configured)";
  return false;
#endif
}

bool ProgramRun::build_board(std::string& error) {
  sim::BoardConfig config;
  if (options_.panel_id) config.panel_id = *options_.panel_id;
  if (scenario_->seed()) config.touch_panel.seed = *scenario_->seed();
  config.calibrating_person = !options_.no_person;
  sim::Board& board = board_.emplace(config);
  std::error_code absent;
  if (!options_.state.empty() && std::filesystem::exists(std::filesystem::symlink_status(options_.state, absent)) &&
      !sim::load_board_state(board, options_.state, error))
    return false;
  if (options_.no_battery) board.remove_battery();
  if (!options_.start_time.empty()) board.set_clock(options_.start_seconds);
  board.apply(*scenario_);
  board.schedule_stylus(options_.taps);
  for (vmcu::Time at : options_.power_cycles)
    board.schedule_power(sim::PowerEvent{at, sim::PowerEvent::Kind::Cycle, sim::kPowerCycleOff});
  if (!power_on(board, error)) return false;
  check_paths_.probe = probe_;
  if (!options_.summary.empty()) watch_.emplace(board, *probe_);
  if (!options_.vcd.empty()) {
    std::vector<sim::VcdTrace::Net> nets = sim::VcdTrace::board_nets();
    if (!options_.vcd_nets.empty())
      sim::VcdTrace::choose_nets(options_.vcd_nets, nets, error);  // checked by the options
    trace_.emplace(board.mcu(), options_.vcd, options_.vcd_from,
                   options_.vcd_to_given ? options_.vcd_to : options_.stop_at, nets);
    if (!trace_->start(error)) return error = "--vcd: " + error, false;
  }
  checks_.emplace(*scenario_, check_paths_, written_, sheet_pictures_, print_error);
  shots_ = options_.shots;
  std::stable_sort(shots_.begin(), shots_.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  return true;
}

void ProgramRun::take_due_shots(bool progress_bar) {
  for (; next_shot_ < shots_.size() && shots_[next_shot_].at <= board_->now(); ++next_shot_) {
    const sim::Shot& shot = shots_[next_shot_];
    std::string error;
    if (!(shot.lit ? sim::write_lit_screenshot(board_->panel(), board_->backlight().duty(), shot.path, error)
                   : sim::write_screenshot(board_->panel(), shot.path, error))) {
      failed(error);
      continue;
    }
    if (!progress_bar) std::printf("screenshot at %s: %s\n", format_time(board_->now()).c_str(), shot.path.c_str());
    written_.push_back(shot.path);
    sheet_pictures_.push_back(shot.path);
  }
}

bool ProgramRun::run(std::string& error) {
  sim::Board& board = *board_;
  // The bar moves in half-percent steps; a log gets a line every 5 %.
  const bool progress_bar = options_.progress && isatty(STDOUT_FILENO);
  const vmcu::Time progress_step = std::max<vmcu::Time>(options_.stop_at / (progress_bar ? 200 : 20), vmcu::kSecond);
  vmcu::Time next_progress = options_.progress ? progress_step : UINT64_MAX;
  board.mcu().set_stop_flag(sim::interrupt_flag());
  wall_start_ = std::chrono::steady_clock::now();
#if defined(ORVALIS_WINDOW)
  if (options_.window) {
    if (!options_.stop_at_given) options_.stop_at = UINT64_MAX;
    const sim::WindowRun ran =
        sim::run_window(board, {options_.stop_at, options_.scale, options_.shot_dir, &shots_, &*checks_}, error);
    if (!ran.opened) return false;
    if (ran.shot_failed) status_ = 1;
    next_shot_ = shots_.size();  // the window took those it reached
    options_.stop_at = board.now();
  }
#else
  (void)error;
#endif
  // The log says the run has begun (a bar is drawn empty): its handlers are
  // in place, its files checked and its state file locked.
  if (options_.progress && !options_.window) print_progress(0, options_.stop_at, 0, progress_bar);
  for (;;) {
    vmcu::Time next = options_.stop_at;
    if (next_shot_ < shots_.size()) next = std::min(next, shots_[next_shot_].at);
    next = std::min(next, checks_->next_at());
    if (watch_) next = std::min(next, watch_->next_look());
    next = std::min(next, next_progress);
    board.run_until(next);
    if (sim::interrupt_signal()) break;
    if (watch_) watch_->look();
    checks_->run_due(board);
    take_due_shots(progress_bar);
    if (board.now() >= next_progress) {
      print_progress(board.now(), options_.stop_at, wall_seconds(), progress_bar);
      next_progress += progress_step;
    }
    if (board.now() >= options_.stop_at) break;
  }
  return true;
}

int ProgramRun::finish() {
  sim::Board& board = *board_;
  std::string error;
  // An interrupted run ends as one that reached its stop time, with the
  // state saved, and says so in its exit status: 128 + the signal's number.
  if (const int signal = sim::interrupt_signal())
    print_error(std::string("interrupted by ") + sim::signal_name(signal) + " at virtual time " +
                format_time(board.now()));
  if (trace_ && !trace_->finish(error))
    failed(error);
  else if (trace_)
    written_.push_back(options_.vcd);
  if (!options_.contact_sheet.empty()) {
    std::vector<sim::LabelledImage> pictures;
    for (const std::string& path : sheet_pictures_) {
      sim::LabelledImage p{label_of(path), {}};
      if (!sim::read_png(path, p.image, error)) {
        failed(error);
        continue;
      }
      pictures.push_back(std::move(p));
    }
    if (!pictures.empty() && sim::write_png(options_.contact_sheet, sim::contact_sheet(pictures, 4), error))
      written_.push_back(options_.contact_sheet);
    else if (!pictures.empty())
      failed(error);
  }
  std::string tally;
  if (!checks_->finish(board.now(), tally)) status_ = 1;
  print_summary(board, *probe_, wall_seconds());
  if (!tally.empty()) std::printf("%s\n", tally.c_str());
  // A fault the models recorded is a failed run.
  if (!board.mcu().faults().empty() && status_ == 0) status_ = 1;
  if (watch_) {
    facts_.wall_seconds = wall_seconds();
    facts_.files = written_;
#if defined(ORVALIS_IMAGE)
    if (core_) facts_.image_section = sim::image_summary(board, *core_, image_probe_, *watch_, facts_.stack_report);
#endif
    if (!sim::replace_file(options_.summary, sim::run_summary(board, *watch_, facts_), error))
      failed(error);
    else
      written_.push_back(options_.summary);
  }
  if (!written_.empty()) {
    std::printf("written:\n");
    for (const std::string& f : written_) std::printf("  %s\n", f.c_str());
  }
  // The summary is the run's result: one lost to a full disk or a closed
  // output is a failed run.
  const bool flushed = std::fflush(stdout) == 0;
  const int flush_error = errno;
  if (!flushed || std::ferror(stdout))
    failed(std::string("cannot write the summary to the standard output") +
           (flushed ? "" : std::string(": ") + std::strerror(flush_error)));
  if (!options_.state.empty() && !sim::save_board_state(board, options_.state, error)) failed(error);
  if (const int signal = sim::interrupt_signal()) status_ = 128 + signal;
  return status_;
}

}  // namespace

int main(int argc, char** argv) {
  sim::install_interrupt_handlers();
  sim::Options options;
  std::string error;
  if (!sim::parse_options(std::vector<std::string>(argv + 1, argv + argc), options, error)) return usage_error(error);
  if (options.help) {
    std::fputs(sim::usage().c_str(), stdout);
    return 0;
  }
  ProgramRun program(std::move(options));
  if (!program.check(error) || !program.build_board(error)) return usage_error(error);
  if (!program.run(error)) return usage_error(error);
  return program.finish();
}
