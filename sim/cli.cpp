#include "cli.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <set>

#include "board_state.h"
#include "safe_files.h"
#include "scenario.h"
#include "vcd_trace.h"

namespace sim {

namespace {

// The help's second column: an option whose name and value are longer goes on
// the line below.
constexpr size_t kHelpColumn = 28;

const char* const kWindowKeys =
    "keys in the window (the mouse is the stylus; the title shows the virtual time, the speed, the\n"
    "backlight's duty and what the sensors are given):\n"
    "  Space                     pause; again to go on\n"
    "  - / +                     slower / faster: 1x, 10x, 60x, 600x, as fast as it goes\n"
    "  S                         screenshot: DIR/shot-HHMMSS.png (the panel's pixels) and shot-HHMMSS-lit.png\n"
    "                            (as the window shows it), HHMMSS the virtual time, DIR the --shot-dir\n"
    "  P                         power cycle: off, on again 2 s later\n"
    "  T / Shift+T               outdoor temperature 1 C higher / lower, from now on\n"
    "  B / Shift+B               pressure 1 mmHg higher / lower\n"
    "  L / Shift+L               light 0.02 V higher / lower\n"
    "  M                         somebody passes in front of the motion sensor (seen for 3 s)\n"
    "  Esc                       close the window\n";

// ---- reading values ----

// 'text', as a message shows it.
std::string in_quotes(std::string_view text) {
  std::string q(1, '\'');
  q += shown(text);
  q += '\'';
  return q;
}

bool read_text(const std::string& v, std::string& out, std::string&) {
  out = v;
  return true;
}

bool read_time(const std::string& v, vmcu::Time& out, std::string& why) { return parse_duration(v, out, why); }

// "TIME:REST", the time read, REST returned.
bool read_timed(const std::string& v, const char* form, vmcu::Time& at, std::string& rest, std::string& why) {
  const size_t colon = v.find(':');
  if (colon == std::string::npos || colon + 1 >= v.size()) {
    why = in_quotes(v) + " should be " + form;
    return false;
  }
  rest = v.substr(colon + 1);
  return parse_duration(std::string_view(v).substr(0, colon), at, why);
}

bool read_shot(const std::string& v, Options& o, bool lit, std::string& why) {
  Shot shot;
  shot.lit = lit;
  if (!read_timed(v, "TIME:FILE.png", shot.at, shot.path, why)) return false;
  o.shots.push_back(shot);
  return true;
}

bool read_panel_id(const std::string& v, Options& o, std::string& why) {
  unsigned id = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), id, 16);
  if (end == v.data() + v.size() && (ec == std::errc::result_out_of_range || id > 0xFFFF)) {
    why = in_quotes(v) + " is too large for a 16-bit code (at most FFFF)";
    return false;
  }
  if (ec != std::errc() || end != v.data() + v.size()) {
    why = in_quotes(v) + " is not a 16-bit hexadecimal code";
    return false;
  }
  o.panel_id = static_cast<uint16_t>(id);
  return true;
}

bool read_tap(const std::string& v, Options& o, std::string& why) {
  const size_t colon = v.rfind(':'), comma = v.find(',', colon == std::string::npos ? 0 : colon);
  if (colon == std::string::npos || comma == std::string::npos) {
    why = in_quotes(v) + " should be TIME:X,Y (e.g. 5s:20,10)";
    return false;
  }
  StylusEvent press{0, StylusEvent::Kind::Press};
  if (!parse_duration(std::string_view(v).substr(0, colon), press.at, why)) return false;
  long xy[2];
  const std::string parts[2] = {v.substr(colon + 1, comma - colon - 1), v.substr(comma + 1)};
  for (int k = 0; k < 2; ++k) {
    const std::string& p = parts[k];
    // One sign at most: from_chars takes a '-' and no '+'.
    const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), xy[k]);
    if (p.empty() || ec != std::errc() || end != p.data() + p.size()) {
      why = in_quotes(p) + " in '" + shown(v) + "' is not a whole number of pixels";
      return false;
    }
  }
  if (const std::string bad = screen_position_error(xy[0], xy[1]); !bad.empty()) {
    why = in_quotes(v) + ": " + bad;
    return false;
  }
  press.x = static_cast<int>(xy[0]);
  press.y = static_cast<int>(xy[1]);
  o.taps.push_back(press);
  o.taps.push_back(StylusEvent{press.at + kTapHold, StylusEvent::Kind::Release, press.x, press.y});
  return true;
}

// ---- checks against the other options ----

// A shot, a tap, a power cut or a trace's start after the end of the run
// would never happen: each is refused rather than dropped, and the run is not
// stretched to reach it either, since how long a run lasts is what --stop-at
// says. The run takes a shot at its last instant, but what the board is told
// to do there (a tap, a power cut) no longer happens. A run in the window
// without --stop-at lasts until the window is closed, so anything may come.

// Whether the run's end is known only once the scenario is read: with
// --stop-at end, or a scenario and no --stop-at (one that checks the station
// runs to its end). The program then looks again (check_run_times).
bool end_unknown(const Options& o) {
  return (o.window && !o.stop_at_given) || o.stop_at_end || (!o.stop_at_given && !o.scenario.empty());
}

std::string run_end(const Options& o) {
  return " the end of the run at " + show_duration(o.stop_at) +
         (o.stop_at_end     ? (o.stop_at_given ? " (--stop-at end: the scenario's last statement)"
                                               : " (the last statement of a scenario that checks the station)")
          : o.stop_at_given ? " (--stop-at)"
                            : " (the default, without --stop-at)");
}

bool shots_within_run(const Options& o, bool lit, std::string& why) {
  for (const Shot& shot : o.shots) {
    if (shot.lit == lit && shot.at > o.stop_at) {
      why = show_duration(shot.at) + ":" + shown(shot.path) + " comes after" + run_end(o);
      return false;
    }
  }
  return true;
}

bool taps_within_run(const Options& o, std::string& why) {
  for (const StylusEvent& tap : o.taps) {
    if (tap.kind == StylusEvent::Kind::Press && tap.at >= o.stop_at) {
      why = show_duration(tap.at) + ":" + std::to_string(tap.x) + "," + std::to_string(tap.y) +
            " does not come before" + run_end(o);
      return false;
    }
  }
  return true;
}

bool power_cycles_within_run(const Options& o, std::string& why) {
  for (const vmcu::Time at : o.power_cycles) {
    if (at >= o.stop_at) {
      why = show_duration(at) + " does not come before" + run_end(o);
      return false;
    }
  }
  return true;
}

bool trace_within_run(const Options& o, std::string& why) {
  if (o.vcd.empty() || o.vcd_from <= o.stop_at) return true;
  why = show_duration(o.vcd_from) + " comes after" + run_end(o);
  return false;
}

// ---- the files, before the run ----

bool writable(const std::string& path, std::string& why) { return path.empty() || check_output(path, why); }

bool shots_writable(const Options& o, bool lit, std::string& why) {
  for (const Shot& shot : o.shots)
    if (shot.lit == lit && !check_output(shot.path, why)) return false;
  return true;
}

// `help` lines go on under each other in the help's second column.
const std::vector<OptionRule> kOptions = {
    {"--stop-at", "DURATION",
     "run this long in virtual time (default 60s; e.g. 90s, 15min, 24h, 1h30m;\n"
     "'end': until the scenario's last statement, the default for a scenario\n"
     "with shot or expect lines)",
     [](const std::string& v, Options& o, std::string& why) {
       o.stop_at_given = true;
       o.stop_at_end = v == "end";
       return o.stop_at_end || read_time(v, o.stop_at, why);
     }},
    {"--scenario", "FILE", "what the world does (default: a winter day in a Russian city)",
     [](const std::string& v, Options& o, std::string& why) { return read_text(v, o.scenario, why); }},
    {"--start-time", "YYYY-MM-DDTHH:MM:SS", "set the battery-backed clock before the firmware starts",
     [](const std::string& v, Options& o, std::string& why) {
       o.start_time = v;
       return parse_start_time(v, o.start_seconds, why);
     }},
    {"--state", "FILE", "board state file: what the battery and the dataflash keep between runs",
     [](const std::string& v, Options& o, std::string& why) { return read_text(v, o.state, why); }, nullptr, nullptr,
     [](Options& o, std::string& why) { return writable(o.state, why); }},
    {"--no-battery", nullptr, "the clock's backup battery is removed",
     [](const std::string&, Options& o, std::string&) { return o.no_battery = true; }},
    {"--shot", "TIME:FILE.png", "write a screenshot at virtual time TIME (repeatable)",
     [](const std::string& v, Options& o, std::string& why) { return read_shot(v, o, false, why); }, nullptr,
     [](const Options& o, std::string& why) { return end_unknown(o) || shots_within_run(o, false, why); },
     [](Options& o, std::string& why) { return shots_writable(o, false, why); }},
    {"--lit-shot", "TIME:FILE.png", "the same, as a person sees the screen: dimmed by the backlight",
     [](const std::string& v, Options& o, std::string& why) { return read_shot(v, o, true, why); }, nullptr,
     [](const Options& o, std::string& why) { return end_unknown(o) || shots_within_run(o, true, why); },
     [](Options& o, std::string& why) { return shots_writable(o, true, why); }},
    {"--power-cycle-at", "TIME", "cut the power at virtual time TIME, back 2 s later (repeatable)",
     [](const std::string& v, Options& o, std::string& why) {
       vmcu::Time at = 0;
       if (!read_time(v, at, why)) return false;
       o.power_cycles.push_back(at);
       return true;
     },
     nullptr, [](const Options& o, std::string& why) { return end_unknown(o) || power_cycles_within_run(o, why); }},
    {"--panel-id", "HEX", "identification code the TFT controller reports (default 9325)", read_panel_id},
    {"--tap", "TIME:X,Y", "tap the touch screen at pixel (X, Y) at virtual time TIME (repeatable)", read_tap, nullptr,
     [](const Options& o, std::string& why) { return end_unknown(o) || taps_within_run(o, why); }},
    {"--no-person", nullptr, "nobody answers the touch calibration's crosses",
     [](const std::string&, Options& o, std::string&) { return o.no_person = true; }},
    {"--progress", nullptr, "a progress bar on a terminal (else a line every 5 %)",
     [](const std::string&, Options& o, std::string&) { return o.progress = true; }},
    {"--summary", "FILE",
     "write the run's figures to FILE (samples, thermometer readings, the\n"
     "longest main-task pass, backlight, tours, heap, stacks, faults)",
     [](const std::string& v, Options& o, std::string& why) { return read_text(v, o.summary, why); }, nullptr, nullptr,
     [](Options& o, std::string& why) { return writable(o.summary, why); }},
    {"--contact-sheet", "FILE.png", "every screenshot of the run on one sheet, each labelled with its name",
     [](const std::string& v, Options& o, std::string& why) { return read_text(v, o.contact_sheet, why); }, nullptr,
     nullptr, [](Options& o, std::string& why) { return writable(o.contact_sheet, why); }},
    {"--stack-report", "FILE", "the chip image's stack check, for the summary's least free stacks",
     [](const std::string& v, Options& o, std::string& why) { return read_text(v, o.stack_report, why); }, nullptr,
     nullptr,
     [](Options& o, std::string& why) {
       return o.stack_report.empty() || read_input_file(o.stack_report, "", 1 << 20, o.stack_report_text, why);
     }},
    {"--image", "FILE.elf",
     "run the chip's own image instruction by instruction on an emulated Cortex-M3 instead of the host build",
     [](const std::string& v, Options& o, std::string& why) { return read_text(v, o.image, why); }},
    {"--out-dir", "DIR", "where the scenario's shots and difference images go (default: its folder)",
     [](const std::string& v, Options& o, std::string& why) { return read_text(v, o.out_dir, why); }},
    {"--update-references", nullptr, "each 'expect NAME.png' of the scenario writes the screen as its reference",
     [](const std::string&, Options& o, std::string&) { return o.update_references = true; }},
    {"--vcd", "FILE.vcd", "a value-change dump of the board's nets (GTKWave reads it)",
     [](const std::string& v, Options& o, std::string& why) { return read_text(v, o.vcd, why); }, nullptr, nullptr,
     [](Options& o, std::string& why) { return writable(o.vcd, why); }},
    {"--vcd-nets", "LIST",
     "the nets it shows, comma-separated (default all): groups onewire, spi,\n"
     "touch, flash, tft, backlight, pen, or nets by name or pin (PB1)",
     [](const std::string& v, Options& o, std::string& why) {
       o.vcd_nets = v;
       std::vector<VcdTrace::Net> nets;
       return VcdTrace::choose_nets(v, nets, why);
     },
     "--vcd"},
    {"--vcd-from", "TIME", "the trace starts here (default 0)",
     [](const std::string& v, Options& o, std::string& why) { return read_time(v, o.vcd_from, why); }, "--vcd",
     [](const Options& o, std::string& why) { return end_unknown(o) || trace_within_run(o, why); }},
    {"--vcd-to", "TIME", "and ends here (default: the end of the run)",
     [](const std::string& v, Options& o, std::string& why) {
       o.vcd_to_given = true;
       return read_time(v, o.vcd_to, why);
     },
     "--vcd",
     [](const Options& o, std::string& why) {
       if (o.vcd_to > o.vcd_from) return true;
       why = show_duration(o.vcd_to) + " is not after --vcd-from " + show_duration(o.vcd_from);
       return false;
     }},
    {"--window", nullptr,
     "show the screen live in a window, at wall-clock speed, until it is closed\n"
     "(on the display DISPLAY names; the built-in day without its visitor)",
     [](const std::string&, Options& o, std::string&) { return o.window = true; }},
    {"--scale", "N", "the window's size: N x 320 x 240, N 1..4 (default 3, less if the display is smaller)",
     [](const std::string& v, Options& o, std::string& why) {
       if (v.size() != 1 || v[0] < '1' || v[0] > '4') {
         why = in_quotes(v) + " is not a scale from 1 to 4";
         return false;
       }
       o.scale = v[0] - '0';
       return true;
     },
     "--window"},
    {"--shot-dir", "DIR", "where the window's screenshots go (default out/window, made when needed)",
     [](const std::string& v, Options& o, std::string& why) { return read_text(v, o.shot_dir, why); }, "--window",
     nullptr,
     [](Options& o, std::string& why) {
       std::error_code absent;
       if (o.shot_dir.empty() || std::filesystem::is_directory(o.shot_dir, absent)) return true;
       why = in_quotes(o.shot_dir) + " is not a folder";
       return false;
     }},
    {"--visitor", nullptr,
     "the built-in day's visitor taps through the pages in the window too\n"
     "(without it the window's user is the only one at the screen)",
     [](const std::string&, Options& o, std::string&) { return o.visitor = true; }, "--window",
     [](const Options& o, std::string& why) {
       if (o.scenario.empty()) return true;
       why = "it is the built-in day's visitor: a scenario file's taps always run";
       return false;
     }},
    {"--help", nullptr, "this text", [](const std::string&, Options& o, std::string&) { return o.help = true; }},
};

const OptionRule* find_option(std::string_view name) {
  if (name == "-h") name = "--help";
  for (const OptionRule& rule : kOptions)
    if (rule.name == name) return &rule;
  return nullptr;
}

}  // namespace

const std::vector<OptionRule>& option_table() { return kOptions; }

bool parse_options(const std::vector<std::string>& args, Options& out, std::string& error) {
  std::set<std::string_view> given;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const OptionRule* rule = find_option(a);
    if (!rule) {
      error = "unknown option '" + shown(a) + "' (see --help)";
      return false;
    }
    std::string value;
    if (rule->value) {
      if (i + 1 >= args.size()) {
        error = "option " + a + " needs a value";
        return false;
      }
      value = args[++i];
      if (value.empty()) {
        error = "option " + a + " has an empty value";
        return false;
      }
    }
    std::string why;
    if (!rule->read(value, out, why)) {
      error = std::string(rule->name) + ": " + why;
      return false;
    }
    given.insert(rule->name);
  }
  for (const OptionRule& rule : kOptions) {
    if (!given.count(rule.name)) continue;
    if (rule.needs && !given.count(rule.needs)) {
      const OptionRule* needed = find_option(rule.needs);
      error = std::string(rule.name) + " needs " + rule.needs + (needed->value ? std::string(" ") + needed->value : "");
      return false;
    }
    std::string why;
    if (rule.check && !rule.check(out, why)) {
      error = std::string(rule.name) + ": " + why;
      return false;
    }
  }
  return true;
}

bool check_run_times(const Options& o, std::string& error) {
  if (o.window && !o.stop_at_given) return true;
  struct Within {
    const char* option;
    bool (*check)(const Options&, std::string&);
  };
  static constexpr Within kWithin[] = {
      {"--shot", [](const Options& o, std::string& why) { return shots_within_run(o, false, why); }},
      {"--lit-shot", [](const Options& o, std::string& why) { return shots_within_run(o, true, why); }},
      {"--tap", taps_within_run},
      {"--power-cycle-at", power_cycles_within_run},
      {"--vcd-from", trace_within_run},
  };
  for (const Within& w : kWithin) {
    std::string why;
    if (!w.check(o, why)) {
      error = std::string(w.option) + ": " + why;
      return false;
    }
  }
  return true;
}

bool prepare_files(Options& out, std::string& error) {
  for (const OptionRule& rule : kOptions) {
    std::string why;
    if (rule.prepare && !rule.prepare(out, why)) {
      error = std::string(rule.name) + ": " + why;
      return false;
    }
  }
  return true;
}

std::string usage() {
  std::string text = "usage: Orvalis [options]\n";
  const std::string indent(kHelpColumn, ' ');
  for (const OptionRule& rule : kOptions) {
    std::string line = "  " + std::string(rule.name) + (rule.value ? std::string(" ") + rule.value : "");
    line += line.size() < kHelpColumn ? std::string(kHelpColumn - line.size(), ' ') : "\n" + indent;
    for (const char* c = rule.help; *c; ++c) line += *c == '\n' ? "\n" + indent : std::string(1, *c);
    text += line + "\n";
  }
  return text + kWindowKeys;
}

}  // namespace sim
