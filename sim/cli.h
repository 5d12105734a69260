// The host program's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "duration.h"
#include "event_queue.h"
#include "scenario.h"

namespace sim {

struct Shot {
  vmcu::Time at;
  std::string path;
  bool lit = false;  // as a person sees it, dimmed by the backlight
};

struct Options {
  vmcu::Time stop_at = 60 * vmcu::kSecond;
  bool stop_at_given = false;
  bool stop_at_end = false;    // --stop-at end: at the scenario's last stamp
  std::string scenario;        // empty: the built-in winter day
  std::string start_time;      // empty: the clock keeps what the battery kept
  uint32_t start_seconds = 0;  // --start-time, in the clock's seconds
  std::string state;           // empty: nothing survives the run
  bool no_battery = false;
  std::optional<uint16_t> panel_id;
  std::vector<Shot> shots;
  std::vector<StylusEvent> taps;  // --tap: a press and its release each
  bool no_person = false;
  std::vector<vmcu::Time> power_cycles;  // --power-cycle-at: off there, on kPowerCycleOff later
  bool progress = false;
  std::string summary;            // --summary: the run's figures written to this file
  std::string contact_sheet;      // --contact-sheet: every screenshot of the run on one labelled sheet
  std::string stack_report;       // --stack-report: the chip image's stack check, for the summary
  std::string stack_report_text;  // what it holds, read by prepare_files
  std::string image;              // --image: run this chip image (ELF) on an emulated core instead of the host build
  std::string out_dir;            // --out-dir: where a scenario's shots and difference images go
  bool update_references = false;
  std::string vcd;       // --vcd: a pin trace of the board's nets
  std::string vcd_nets;  // --vcd-nets: the nets the trace shows; empty: all
  vmcu::Time vcd_from = 0, vcd_to = 0;
  bool vcd_to_given = false;
  bool window = false;
  int scale = 0;         // --scale: the window's pixels per screen pixel; 0 chooses
  std::string shot_dir;  // --shot-dir: where the window's S key writes; empty: out/window
  bool visitor = false;  // --visitor: the built-in day's visitor taps in the window too
  bool help = false;
};

// How long the power stays off in a --power-cycle-at (and the window's key):
// the plug pulled and put back.
inline constexpr vmcu::Time kPowerCycleOff = 2 * vmcu::kSecond;

// One option of the program: what it is called, what value follows it, its
// line in the help, how its value is read, how it is checked against the
// others once all are read, and how the files it names are checked before the
// run. The options are one table of these (cli.cpp).
struct OptionRule {
  std::string_view name;  // "--stop-at"
  const char* value;      // what follows it in the help ("DURATION"); nullptr: a flag
  const char* help;       // its help; each '\n' goes on under the one before
  // Reads the value into `o` (a flag's value is empty); false with what is
  // wrong, which is shown after the option's name.
  bool (*read)(const std::string& value, Options& o, std::string& why);
  const char* needs = nullptr;  // an option it works with only ("--window")
  // Against the other options, after all are read.
  bool (*check)(const Options& o, std::string& why) = nullptr;
  // The files it names, before the run: outputs writable, inputs read.
  bool (*prepare)(Options& o, std::string& why) = nullptr;
};
const std::vector<OptionRule>& option_table();

// Fills `out`; on a bad option returns false with a one-line message naming it.
bool parse_options(const std::vector<std::string>& args, Options& out, std::string& error);

// Once the run's end is known (o.stop_at, after the scenario is read): whether
// every shot, tap, power cut and the trace's start falls within the run; false
// with a message naming the first that does not.
bool check_run_times(const Options& o, std::string& error);

// Checks the files the options name, before the run, so that a typo does not
// cost a long run: every output can be written, every folder exists, every
// input is read (--stack-report's text into `out`). False with a message.
bool prepare_files(Options& out, std::string& error);

// The help: every option of the table, then the window's keys.
std::string usage();

}  // namespace sim
