#include "cli.h"

#include <cctype>
#include <charconv>

#include "safe_files.h"
#include "scenario.h"
#include "vcd_trace.h"

namespace sim {

const char* const kUsage =
    "usage: Orvalis [options]\n"
    "  --stop-at DURATION        run this long in virtual time (default 60s; e.g. 90s, 15min, 24h, 1h30m;\n"
    "                            'end': until the scenario's last statement, the default for a scenario\n"
    "                            with shot or expect lines)\n"
    "  --scenario FILE           what the world does (default: a winter day in a Russian city)\n"
    "  --start-time YYYY-MM-DDTHH:MM:SS\n"
    "                            set the battery-backed clock before the firmware starts\n"
    "  --state FILE              board state file: what the battery and the dataflash keep between runs\n"
    "  --no-battery              the clock's backup battery is removed\n"
    "  --shot TIME:FILE.png      write a screenshot at virtual time TIME (repeatable)\n"
    "  --lit-shot TIME:FILE.png  the same, as a person sees the screen: dimmed by the backlight\n"
    "  --power-cycle-at TIME     cut the power at virtual time TIME, back 2 s later (repeatable)\n"
    "  --panel-id HEX            identification code the TFT controller reports (default 9325)\n"
    "  --tap TIME:X,Y            tap the touch screen at pixel (X, Y) at virtual time TIME (repeatable)\n"
    "  --no-person               nobody answers the touch calibration's crosses\n"
    "  --progress                a progress bar on a terminal (else a line every 5 %)\n"
    "  --summary FILE            write the run's figures to FILE (samples, thermometer readings, the\n"
    "                            longest main-task pass, backlight, tours, heap, stacks, faults)\n"
    "  --contact-sheet FILE.png  every screenshot of the run on one sheet, each labelled with its name\n"
    "  --stack-report FILE       the chip image's stack check, for the summary's least free stacks\n"
    "  --out-dir DIR             where the scenario's shots and difference images go (default: its folder)\n"
    "  --update-references       each 'expect NAME.png' of the scenario writes the screen as its reference\n"
    "  --vcd FILE.vcd            a value-change dump of the board's nets (GTKWave reads it)\n"
    "  --vcd-nets LIST           the nets it shows, comma-separated (default all): groups onewire, spi,\n"
    "                            touch, flash, tft, backlight, pen, or nets by name or pin (PB1)\n"
    "  --vcd-from TIME           the trace starts here (default 0)\n"
    "  --vcd-to TIME             and ends here (default: the end of the run)\n"
    "  --window                  show the screen live in a window, at wall-clock speed, until it is closed\n"
    "                            (on the display DISPLAY names; the built-in day without its visitor)\n"
    "  --scale N                 the window's size: N x 320 x 240, N 1..4 (default 3, less if the display is smaller)\n"
    "  --shot-dir DIR            where the window's screenshots go (default out/window, made when needed)\n"
    "  --visitor                 the built-in day's visitor taps through the pages in the window too\n"
    "                            (without it the window's user is the only one at the screen)\n"
    "  --help                    this text\n"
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

namespace {

std::string show_time_limit() { return "100 years of virtual time"; }

// "1h30m5s", "500ms": a time for messages.
std::string show_duration(vmcu::Time t) {
  if (t == 0) return "0s";
  struct Part {
    vmcu::Time scale;
    const char* unit;
  };
  static constexpr Part kParts[] = {{86400 * vmcu::kSecond, "d"}, {3600 * vmcu::kSecond, "h"},
                                    {60 * vmcu::kSecond, "m"},    {vmcu::kSecond, "s"},
                                    {vmcu::kMs, "ms"},            {vmcu::kUs, "us"}};
  std::string out;
  for (const Part& p : kParts) {
    if (t >= p.scale) {
      out += std::to_string(t / p.scale) + p.unit;
      t %= p.scale;
    }
  }
  return out;
}

}  // namespace

bool parse_duration(std::string_view text, vmcu::Time& out, std::string& error) {
  struct Unit {
    std::string_view name;
    vmcu::Time scale;
  };
  // Longest names first so "ms" and "min" are not read as "m".
  static constexpr Unit kUnits[] = {{"min", 60 * vmcu::kSecond}, {"ms", vmcu::kMs}, {"us", vmcu::kUs},
                                    {"d", 86400 * vmcu::kSecond}, {"h", 3600 * vmcu::kSecond},
                                    {"m", 60 * vmcu::kSecond},    {"s", vmcu::kSecond}};
  if (text.empty()) {
    error = "empty duration";
    return false;
  }
  // Built in steps: GCC 12 sees a false overlap in "'" + std::string&&.
  std::string quoted = "'";
  quoted += shown(text);
  quoted += '\'';
  vmcu::Time total = 0;
  size_t i = 0;
  while (i < text.size()) {
    uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), n);
    if (ec == std::errc::result_out_of_range) {
      error = "duration " + quoted + " is too large (the limit is " + show_time_limit() + ")";
      return false;
    }
    if (ec != std::errc() || end == text.data() + i) {
      error = "malformed duration " + quoted + ": expected a number at '" + shown(text.substr(i)) + "'";
      return false;
    }
    i = static_cast<size_t>(end - text.data());
    const Unit* unit = nullptr;
    for (const auto& u : kUnits) {
      if (text.substr(i, u.name.size()) == u.name) {
        unit = &u;
        break;
      }
    }
    if (!unit) {
      error = "malformed duration " + quoted + ": expected a unit (ms, s, min, h, d) after " + std::to_string(n);
      return false;
    }
    i += unit->name.size();
    if (n > kTimeLimit / unit->scale || total + n * unit->scale > kTimeLimit) {
      error = "duration " + quoted + " is too large (the limit is " + show_time_limit() + ")";
      return false;
    }
    total += n * unit->scale;
  }
  out = total;
  return true;
}

// A shot after the end of the run would never be taken: it is refused rather
// than dropped, and the run is not stretched to reach it either, since how
// long a run lasts is what --stop-at says. A run in the window without
// --stop-at lasts until the window is closed, so any shot may come. A
// scenario without --stop-at may end where it ends (when it checks the
// station): the program looks once it has read it.
static bool check_shot_times(const Options& o, std::string& error) {
  if ((o.window && !o.stop_at_given) || o.stop_at_end || (!o.stop_at_given && !o.scenario.empty())) return true;
  for (const auto& shot : o.shots) {
    if (shot.at > o.stop_at) {
      error = std::string(shot.lit ? "--lit-shot: " : "--shot: ") + show_duration(shot.at) + ":" + shown(shot.path) + " comes after the end of the run at " +
              show_duration(o.stop_at) + " (--stop-at)";
      return false;
    }
  }
  return true;
}

bool parse_options(const std::vector<std::string>& args, Options& out, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& v) {
      if (i + 1 >= args.size()) {
        error = "option " + a + " needs a value";
        return false;
      }
      v = args[++i];
      if (v.empty()) {
        error = "option " + a + " has an empty value";
        return false;
      }
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      out.help = true;
    } else if (a == "--stop-at") {
      if (!value(v)) return false;
      std::string why;
      out.stop_at_end = v == "end";
      if (!out.stop_at_end && !parse_duration(v, out.stop_at, why)) {
        error = "--stop-at: " + why;
        return false;
      }
      out.stop_at_given = true;
    } else if (a == "--scenario") {
      if (!value(out.scenario)) return false;
    } else if (a == "--start-time") {
      if (!value(out.start_time)) return false;
    } else if (a == "--state") {
      if (!value(out.state)) return false;
    } else if (a == "--no-battery") {
      out.no_battery = true;
    } else if (a == "--progress") {
      out.progress = true;
    } else if (a == "--window") {
      out.window = true;
    } else if (a == "--scale") {
      if (!value(v)) return false;
      if (v.size() != 1 || v[0] < '1' || v[0] > '4') {
        error = "--scale: '" + shown(v) + "' is not a scale from 1 to 4";
        return false;
      }
      out.scale = v[0] - '0';
    } else if (a == "--shot-dir") {
      if (!value(out.shot_dir)) return false;
    } else if (a == "--visitor") {
      out.visitor = true;
    } else if (a == "--summary") {
      if (!value(out.summary)) return false;
    } else if (a == "--contact-sheet") {
      if (!value(out.contact_sheet)) return false;
    } else if (a == "--stack-report") {
      if (!value(out.stack_report)) return false;
    } else if (a == "--out-dir") {
      if (!value(out.out_dir)) return false;
    } else if (a == "--update-references") {
      out.update_references = true;
    } else if (a == "--vcd") {
      if (!value(out.vcd)) return false;
    } else if (a == "--vcd-nets") {
      if (!value(out.vcd_nets)) return false;
      std::vector<VcdTrace::Net> nets;
      std::string why;
      if (!VcdTrace::choose_nets(out.vcd_nets, nets, why)) {
        error = "--vcd-nets: " + why;
        return false;
      }
    } else if (a == "--vcd-from" || a == "--vcd-to") {
      if (!value(v)) return false;
      std::string why;
      vmcu::Time& t = a == "--vcd-from" ? out.vcd_from : out.vcd_to;
      if (!parse_duration(v, t, why)) {
        error = a + ": " + why;
        return false;
      }
      if (a == "--vcd-to") out.vcd_to_given = true;
    } else if (a == "--panel-id") {
      if (!value(v)) return false;
      unsigned id = 0;
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), id, 16);
      if (end == v.data() + v.size() && (ec == std::errc::result_out_of_range || id > 0xFFFF)) {
        error = "--panel-id: '" + shown(v) + "' is too large for a 16-bit code (at most FFFF)";
        return false;
      }
      if (ec != std::errc() || end != v.data() + v.size()) {
        error = "--panel-id: '" + shown(v) + "' is not a 16-bit hexadecimal code";
        return false;
      }
      out.panel_id = static_cast<uint16_t>(id);
    } else if (a == "--no-person") {
      out.no_person = true;
    } else if (a == "--tap") {
      if (!value(v)) return false;
      const size_t colon = v.rfind(':'), comma = v.find(',', colon == std::string::npos ? 0 : colon);
      if (colon == std::string::npos || comma == std::string::npos) {
        error = "--tap: '" + shown(v) + "' should be TIME:X,Y (e.g. 5s:20,10)";
        return false;
      }
      StylusEvent press{0, StylusEvent::Kind::Press};
      std::string why;
      if (!parse_duration(std::string_view(v).substr(0, colon), press.at, why)) {
        error = "--tap: " + why;
        return false;
      }
      long xy[2];
      const std::string parts[2] = {v.substr(colon + 1, comma - colon - 1), v.substr(comma + 1)};
      for (int k = 0; k < 2; ++k) {
        const std::string& p = parts[k];
        const char* begin = p.data() + (!p.empty() && p[0] == '-' ? 1 : 0);
        const auto [end, ec] = std::from_chars(begin, p.data() + p.size(), xy[k]);
        if (p.empty() || ec != std::errc() || end != p.data() + p.size()) {
          error = "--tap: '" + shown(p) + "' in '" + shown(v) + "' is not a whole number of pixels";
          return false;
        }
        if (begin != p.data()) xy[k] = -xy[k];
      }
      if (const std::string bad = screen_position_error(xy[0], xy[1]); !bad.empty()) {
        error = "--tap: '" + shown(v) + "': " + bad;
        return false;
      }
      press.x = static_cast<int>(xy[0]);
      press.y = static_cast<int>(xy[1]);
      out.taps.push_back(press);
      out.taps.push_back(StylusEvent{press.at + kTapHold, StylusEvent::Kind::Release, press.x, press.y});
    } else if (a == "--power-cycle-at") {
      if (!value(v)) return false;
      vmcu::Time at = 0;
      std::string why;
      if (!parse_duration(v, at, why)) {
        error = "--power-cycle-at: " + why;
        return false;
      }
      out.power_cycles.push_back(at);
    } else if (a == "--shot" || a == "--lit-shot") {
      if (!value(v)) return false;
      const size_t colon = v.find(':');
      if (colon == std::string::npos || colon + 1 >= v.size()) {
        error = a + ": '" + shown(v) + "' should be TIME:FILE.png";
        return false;
      }
      Shot shot;
      shot.lit = a == "--lit-shot";
      std::string why;
      if (!parse_duration(std::string_view(v).substr(0, colon), shot.at, why)) {
        error = a + ": " + why;
        return false;
      }
      shot.path = v.substr(colon + 1);
      out.shots.push_back(shot);
    } else {
      error = "unknown option '" + shown(a) + "' (see --help)";
      return false;
    }
  }
  if (!out.window && (out.scale != 0 || !out.shot_dir.empty() || out.visitor)) {
    error = std::string(out.scale != 0 ? "--scale" : !out.shot_dir.empty() ? "--shot-dir" : "--visitor") +
            " is for the window: add --window";
    return false;
  }
  if (out.visitor && !out.scenario.empty()) {
    error = "--visitor is the built-in day's visitor: a scenario file's taps always run";
    return false;
  }
  if (!check_shot_times(out, error)) return false;
  if ((out.vcd_from != 0 || out.vcd_to_given) && out.vcd.empty()) {
    error = "--vcd-from and --vcd-to need --vcd FILE";
    return false;
  }
  if (!out.vcd_nets.empty() && out.vcd.empty()) {
    error = "--vcd-nets needs --vcd FILE";
    return false;
  }
  if (out.vcd_to_given && out.vcd_to <= out.vcd_from) {
    error = "--vcd-to " + show_duration(out.vcd_to) + " is not after --vcd-from " + show_duration(out.vcd_from);
    return false;
  }
  return true;
}

}  // namespace sim
