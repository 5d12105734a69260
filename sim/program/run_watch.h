// What `make run`'s summary reports, watched from the host program while the
// firmware runs, without changing what it does: the board's one-wire line
// through a protocol analyser, and the firmware's globals and its kernel's
// task states read while the firmware is stopped between slices of the run.
//
// The main task's passes are timed by stopping the run around the instants
// its one-second schedule wakes it and then every millisecond until it waits
// again; the phase of that schedule is learnt in 100 us steps at the first
// pass of each task life and whenever a pass does not come when expected.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board.h"
#include "firmware_probe.h"
#include "onewire_monitor.h"

namespace sim {

class RunWatch {
 public:
  static constexpr vmcu::Time kPassBudget = vmcu::kSecond;

  explicit RunWatch(Board& board, FirmwareProbe& probe = host_probe());
  FirmwareProbe& probe() const { return probe_; }

  // The next instant the run should stop at for a look (the host loop stops
  // there or earlier), and the look itself, made with the firmware stopped.
  vmcu::Time next_look() const { return next_; }
  void look();

  struct History {
    const char* name;
    uint64_t taken = 0;            // samples the firmware read for it over the run
    uint64_t taken_this_life = 0;  // since the last power-on
  };
  const std::vector<History>& histories() const { return histories_; }
  uint64_t sample_passes() const { return samples_; }
  uint64_t passes() const { return passes_; }
  vmcu::Time longest_pass() const { return longest_; }
  vmcu::Time longest_pass_at() const { return longest_at_; }
  vmcu::Time longest_start() const { return longest_start_; }
  uint64_t tours() const { return tours_; }
  const OneWireMonitor& onewire() const { return onewire_; }
  // The pass whose main task ran the most core cycles (where the probe counts them).
  uint64_t heaviest_pass_cycles() const { return heaviest_cycles_; }
  vmcu::Time heaviest_pass_at() const { return heaviest_at_; }

 private:
  void pass_ended(vmcu::Time start, vmcu::Time end);

  Board& board_;
  FirmwareProbe& probe_;
  OneWireMonitor onewire_;
  std::vector<History> histories_;
  vmcu::Time next_ = 0;

  uint64_t life_ = UINT64_MAX;
  bool in_pass_ = false;
  vmcu::Time pass_start_ = 0;
  vmcu::Time last_idle_ = 0;  // the last look that found the main task waiting
  // The schedule's phase: a wake lies in (wake_after_, wake_by_] plus whole seconds.
  bool phase_known_ = false;
  vmcu::Time wake_after_ = 0, wake_by_ = 0;
  enum class Look : uint8_t { Plain, WindowStart, WindowEnd };
  Look look_kind_ = Look::Plain;  // what the next look is
  uint8_t colon_ = 0;             // the colon's blink state at the last pass end: it changes every pass

  uint64_t passes_ = 0, samples_ = 0, tours_ = 0;
  vmcu::Time longest_ = 0, longest_at_ = 0;
  vmcu::Time longest_start_ = 0;
  uintptr_t task_ = 0;  // the main task whose start has been seen
  uint64_t pass_cycles_start_ = 0, heaviest_cycles_ = 0;
  vmcu::Time heaviest_at_ = 0;
  unsigned last_tour_count_ = 0;
  unsigned last_sample_count_ = 0;
  std::vector<uint64_t> reads_seen_;  // scratchpad reads per thermometer at the last pass end
};

// The summary of a run as text, `make run`'s summary.txt. `stack_report`
// is the chip image's stack check (its text), or empty.
struct RunFacts {
  double wall_seconds = 0;
  std::string scenario;            // what ran
  std::vector<std::string> files;  // screenshots and sheets written
  std::string stack_report;
  bool image = false;         // the chip's image ran, not the host build
  std::string image_section;  // what only the image run measures, or empty
};
std::string run_summary(Board& board, const RunWatch& watch, const RunFacts& facts);

// What the chip image's stack check (its text) says of a task, found by its
// name: the room its stack leaves and its deepest path, in bytes; -1 where
// the report gives no figure (or there is no report).
struct ChipStack {
  long room = -1, deepest = -1;
  long spare() const { return room < 0 || deepest < 0 ? -1 : room - deepest; }
};
ChipStack chip_task_stack(const std::string& report, const std::string& task_name);
// The main stack's deepest use with every interrupt level nested, or -1.
long chip_main_stack(const std::string& report);
// "N bytes", or "not checked" for a figure the stack check did not give.
std::string checked_bytes(long bytes);
// One line of a summary's table (its tasks): `indent` spaces, the first cell
// left-aligned in its width, each other one right-aligned in its own after a
// space; a cell wider than its column takes the room it needs.
std::string table_line(int indent, const std::vector<int>& widths, const std::vector<std::string>& cells);

}  // namespace sim
