#include "run_watch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "FreeRTOS.h"
#include "main.h"

namespace sim {

using vmcu::kMs;
using vmcu::kSecond;
using vmcu::kUs;
using vmcu::Time;

namespace {

constexpr Time kLearnStep = 100 * kUs;  // looks while the schedule's phase is not known
constexpr Time kPassStep = 1 * kMs;     // looks while a pass runs
constexpr Time kOffStep = 10 * kMs;     // looks while the power is off

}  // namespace

RunWatch::RunWatch(Board& board, FirmwareProbe& probe)
    : board_(board),
      probe_(probe),
      onewire_(board.mcu().gpio(board.config().nets.onewire.port), board.config().nets.onewire.pin),
      histories_{{"outdoor temperature"}, {"indoor temperature"}, {"pressure"}, {"humidity"}} {
  next_ = board_.now();
}

void RunWatch::look() {
  const Time now = board_.now();
  if (now < next_) return;
  const Look kind = look_kind_;
  look_kind_ = Look::Plain;
  if (!board_.powered()) {
    in_pass_ = phase_known_ = false;
    next_ = now + kOffStep;
    return;
  }
  if (!probe_.ready()) {
    next_ = now + kPassStep;
    return;
  }
  if (board_.mcu().life() != life_) {
    // A new life: its RAM starts afresh, and so does the schedule.
    life_ = board_.mcu().life();
    in_pass_ = phase_known_ = false;
    task_ = 0;
    last_tour_count_ = TIME_PIR;
    last_sample_count_ = probe_.sample_countdown();
    for (History& h : histories_) h.taken_this_life = 0;
    colon_ = probe_.colon_state();
    last_idle_ = now;
  }
  // The settings delete the main task and create a fresh one on their exit,
  // often in the same memory: a look that finds none marks its next run as a start.
  const uintptr_t main_task = probe_.main_task();
  if (main_task == 0) task_ = 0;
  if (probe_.main_task_busy()) {
    if (!in_pass_) {
      in_pass_ = true;
      pass_cycles_start_ = probe_.main_task_cycles();
      if (kind == Look::WindowStart) {
        // It woke before its schedule: a new main task, whose first pass
        // starts when it is created. Its schedule is learnt afresh.
        pass_start_ = now;
        phase_known_ = false;
      } else {
        pass_start_ = last_idle_;  // it woke after the last look that found it waiting
        if (now - last_idle_ <= kLearnStep) {
          phase_known_ = true;
          wake_after_ = last_idle_;
          wake_by_ = now;
        }
      }
    }
    next_ = now + kPassStep;
    return;
  }
  if (in_pass_) {
    in_pass_ = false;
    pass_ended(pass_start_, now);
  } else if (kind == Look::WindowEnd) {
    // The wake was due by now. A pass that fitted in the window has blinked
    // the colon; otherwise the schedule moved and is learnt again.
    if (probe_.colon_state() != colon_) {
      pass_ended(now - (wake_by_ - wake_after_), now);
    } else {
      phase_known_ = false;
    }
  }
  last_idle_ = now;
  if (!phase_known_) {
    // With no main task (the settings are open) there is no schedule to learn.
    next_ = now + (main_task == 0 ? kPassStep : kLearnStep);
    return;
  }
  if (kind == Look::WindowStart) {
    next_ = now + (wake_by_ - wake_after_);
    look_kind_ = Look::WindowEnd;
    return;
  }
  // Each pass wakes a whole number of seconds after the learnt one.
  next_ = wake_after_ + ((now - wake_after_) / kSecond + 1) * kSecond;
  look_kind_ = Look::WindowStart;
}

void RunWatch::pass_ended(Time start, Time end) {
  colon_ = probe_.colon_state();
  const Time length = end - start;
  const uintptr_t main_task = probe_.main_task();
  if (main_task != task_) {
    // A main task's first run is its start: the frame, the thermometers'
    // warm-up and the passes that catch up with the schedule after it.
    task_ = main_task;
    if (length > longest_start_) longest_start_ = length;
  } else if (main_task == 0) {
    // The settings deleted the main task in the middle of its pass: the pass
    // never ended, and its task's cycle count went with it.
  } else {
    ++passes_;
    if (length > longest_) {
      longest_ = length;
      longest_at_ = start;
    }
    const uint64_t cycles = probe_.main_task_cycles() - pass_cycles_start_;
    if (cycles > heaviest_cycles_) {
      heaviest_cycles_ = cycles;
      heaviest_at_ = start;
    }
  }
  auto count = [](History& h) {
    ++h.taken;
    ++h.taken_this_life;
  };
  // A sample reloads the five-minute countdown: it follows a pass that found
  // it at 0 (the first pass of a life too), and a countdown that went up had one.
  const auto& seen = onewire_.readings();
  const std::vector<RomCode>& roms = board_.config().thermometers;
  reads_seen_.resize(roms.size(), 0);
  const uint16_t countdown = probe_.sample_countdown();
  const bool sampled = last_sample_count_ == 0 || countdown > last_sample_count_;
  last_sample_count_ = countdown;
  if (sampled) {
    ++samples_;
    for (size_t i = 0; i < roms.size(); ++i) {
      const auto it = seen.find(roms[i]);
      const uint64_t reads = it == seen.end() ? 0 : it->second.total;
      // The first code the search finds is the indoor thermometer.
      if (reads != reads_seen_[i] && i < 2) count(histories_[i == 0 ? 1 : 0]);
    }
    count(histories_[2]);
    count(histories_[3]);
  }
  for (size_t i = 0; i < roms.size(); ++i) {
    const auto it = seen.find(roms[i]);
    reads_seen_[i] = it == seen.end() ? 0 : it->second.total;
  }
  // A tour's start reloads the page countdown in a pass that also counts it
  // down; a step of a tour reloads it after the count reached 0.
  const uint8_t page_countdown = probe_.page_countdown();
  if (page_countdown == TIME_PIR - 1 && last_tour_count_ != TIME_PIR) ++tours_;
  last_tour_count_ = page_countdown;
}

}  // namespace sim

namespace sim {

namespace {

std::string clock_text(Time t) {
  const uint64_t ms = t / kMs;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 3'600'000),
                static_cast<unsigned long long>(ms / 60'000 % 60), static_cast<unsigned long long>(ms / 1000 % 60),
                static_cast<unsigned long long>(ms % 1000));
  return buf;
}

std::string rom_text(const RomCode& rom) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < rom.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02X", rom[i]);
    s += buf;
  }
  return s;
}

}  // namespace

namespace {

// The entry function of each task the firmware and its kernel create, by
// which the stack check names it.
const char* task_entry(const std::string& name) {
  if (name == "MainTask") return "vMainTask";
  if (name == "TouchTask") return "vTouchTask";
  if (name == "SettingTask") return "vSettingTask";
  if (name == "IDLE") return "prvIdleTask";
  if (name == "Tmr Svc") return "prvTimerTask";
  return "";
}

// The figure after `key` on the line from `at`: "... = 952 bytes" gives 952.
long figure_after(const std::string& report, size_t at, const char* key) {
  const size_t eol = report.find('\n', at);
  const size_t k = report.find(key, at);
  long value = -1;
  if (k == std::string::npos || k > eol || std::sscanf(report.c_str() + k + std::strlen(key), "%ld", &value) != 1)
    return -1;
  return value;
}

}  // namespace

ChipStack chip_task_stack(const std::string& report, const std::string& task_name) {
  const size_t at = report.find(std::string("stackcheck: task ") + task_entry(task_name) + " (");
  if (at == std::string::npos) return {};
  return {figure_after(report, at, " = "), figure_after(report, at, "deepest path ")};
}

long chip_main_stack(const std::string& report) {
  const size_t at = report.find("every interrupt level nested ");
  return at == std::string::npos ? -1 : figure_after(report, at, "every interrupt level nested ");
}

std::string checked_bytes(long bytes) { return bytes < 0 ? "not checked" : std::to_string(bytes) + " bytes"; }

std::string table_line(int indent, const std::vector<int>& widths, const std::vector<std::string>& cells) {
  std::string out(static_cast<size_t>(indent), ' ');
  for (size_t i = 0; i < cells.size(); ++i) {
    const size_t width = i < widths.size() ? static_cast<size_t>(widths[i]) : 0;
    const std::string pad(cells[i].size() < width ? width - cells[i].size() : 0, ' ');
    out += i == 0 ? cells[i] + pad : " " + pad + cells[i];
  }
  return out + '\n';
}

std::string run_summary(Board& board, const RunWatch& watch, const RunFacts& facts) {
  std::string out;
  char buf[512];
  auto line = [&](const char* fmt, auto... args) {
    std::snprintf(buf, sizeof buf, fmt, args...);
    out += buf;
    out += '\n';
  };
  const Time now = board.now();
  line("Orvalis on the virtual board: %s%s", facts.scenario.c_str(),
       facts.image ? ", the chip's image on the emulated core" : "");
  line("virtual time: %s in %.1f s of wall time (%.0f x real time)", clock_text(now).c_str(), facts.wall_seconds,
       facts.wall_seconds > 0 ? static_cast<double>(now) / 1e9 / facts.wall_seconds : 0.0);

  line("samples: %llu sample passes (one every %u s)", static_cast<unsigned long long>(watch.sample_passes()),
       static_cast<unsigned>(T_5min + 1));
  line("  %-20s %8s %8s", "history", "taken", "stored");
  for (const auto& h : watch.histories()) {
    // The history holds the latest sizemass5Min of this life's samples; a power cut empties it.
    const uint64_t stored = std::min<uint64_t>(h.taken_this_life, sizemass5Min);
    line("  %-20s %8llu %8llu", h.name, static_cast<unsigned long long>(h.taken),
         static_cast<unsigned long long>(stored));
  }

  const OneWireMonitor& wire = watch.onewire();
  line("thermometers: %llu resets, %llu without a presence pulse (timeouts)",
       static_cast<unsigned long long>(wire.resets()), static_cast<unsigned long long>(wire.resets_unanswered()));
  const auto& roms = board.config().thermometers;
  for (size_t i = 0; i < roms.size(); ++i) {
    const auto it = wire.readings().find(roms[i]);
    const OneWireMonitor::Readings r = it == wire.readings().end() ? OneWireMonitor::Readings{} : it->second;
    line("  %s %s: %llu readings, %llu with a CRC error",
         i == 0   ? "indoor "
         : i == 1 ? "outdoor"
                  : "other  ",
         rom_text(roms[i]).c_str(), static_cast<unsigned long long>(r.total),
         static_cast<unsigned long long>(r.crc_errors));
  }
  for (const auto& [rom, r] : wire.readings()) {
    if (std::find(roms.begin(), roms.end(), rom) != roms.end()) continue;
    line("  unknown %s: %llu readings, %llu with a CRC error", rom_text(rom).c_str(),
         static_cast<unsigned long long>(r.total), static_cast<unsigned long long>(r.crc_errors));
  }

  const Time longest = watch.longest_pass();
  line("main task: %llu passes; the longest %.1f ms at %s, %s its %.0f ms budget",
       static_cast<unsigned long long>(watch.passes()), static_cast<double>(longest) / kMs,
       clock_text(watch.longest_pass_at()).c_str(), longest <= RunWatch::kPassBudget ? "within" : "OVER",
       static_cast<double>(RunWatch::kPassBudget) / kMs);
  line("  its longest start (frame, thermometer warm-up, the passes catching up): %.1f ms",
       static_cast<double>(watch.longest_start()) / kMs);
  const Backlight& light = board.backlight();
  if (light.measurements())
    line("backlight: duty %.1f to %.1f %% over the run, %.1f %% at the end", 100 * light.min_duty(),
         100 * light.max_duty(), 100 * light.duty());
  else
    line("backlight: never driven");
  line("tours started: %llu", static_cast<unsigned long long>(watch.tours()));
  line("power cycles: %zu", board.power_cycles());

  FirmwareProbe& probe = watch.probe();
  const size_t free_now = board.powered() ? probe.free_heap() : configTOTAL_HEAP_SIZE;
  line("kernel heap: %zu of %zu bytes used at the end, the least free %zu",
       static_cast<size_t>(configTOTAL_HEAP_SIZE) - free_now, static_cast<size_t>(configTOTAL_HEAP_SIZE),
       probe.least_free_heap());
  const std::vector<TaskFacts> tasks = board.powered() ? probe.tasks() : std::vector<TaskFacts>{};
  line("tasks: the least free stack is the chip image's (its stack check); the host runs tasks on host stacks");
  const std::vector<int> kColumns{12, 8, 12, 22};
  out += table_line(2, kColumns, {"name", "priority", "stack words", "least free (chip)"});
  for (const TaskFacts& t : tasks)
    out += table_line(2, kColumns,
                      {t.name, std::to_string(t.priority), std::to_string(t.stack_words),
                       checked_bytes(chip_task_stack(facts.stack_report, t.name).spare())});

  out += facts.image_section;
  const auto& faults = board.mcu().faults();
  if (faults.empty()) {
    line("faults: none");
  } else {
    line("faults: %zu", faults.size());
    for (const auto& [what, f] : faults)
      line("  %s (first at %s, %u times)", what.c_str(), clock_text(f.first).c_str(), f.count);
  }
  if (!facts.files.empty()) {
    line("files:");
    for (const auto& f : facts.files) line("  %s", f.c_str());
  }
  return out;
}

}  // namespace sim
