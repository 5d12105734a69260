/*
 * Records level changes on chosen board nets as a VCD waveform within a time window. Names from
 * the user are first resolved to nets, and start() then writes the header and puts a listener on
 * each port that carries one of them. The listeners feed changed(), which writes a net's value
 * when it differs from the last one written. finish() must follow start() for the trace to reach
 * its path, since until then it is a temporary file. A net's index in nets_ ties together its VCD
 * identifier and its entry in written_.
 */
#include "vcd_trace.h"

#include <algorithm>
#include <iterator>

#include "board_nets.h"
#include "safe_files.h"
#include "spi.h"

namespace sim {

const std::vector<VcdTrace::Net>& VcdTrace::board_nets() {
  static const std::vector<Net> nets = [] {
    const BoardNets b;
    const char tft = kTftBus.control_port;
    // Parallel to names below: entry i of both describes the same net, so a net is added at the
    // same place in each.
    const Pin pins[] = {b.onewire,
                        {'A', vmcu::Spi::kSckPin},
                        {'A', vmcu::Spi::kMosiPin},
                        {'A', vmcu::Spi::kMisoPin},
                        b.touch_cs,
                        b.flash_cs,
                        b.pen,
                        {tft, kTftBus.cs},
                        {tft, kTftBus.rs},
                        {tft, kTftBus.wr},
                        {tft, kTftBus.rd},
                        b.backlight};
    const char* const names[] = {"onewire", "spi_sck", "spi_mosi", "spi_miso", "touch_cs", "flash_cs",
                                 "pen",     "tft_cs",  "tft_rs",   "tft_wr",   "tft_rd",   "backlight"};
    std::vector<Net> all;
    for (size_t i = 0; i < std::size(pins); ++i)
      all.push_back(Net{pins[i].port, pins[i].pin, std::string(names[i]) + "_" + pins[i].name()});
    return all;
  }();
  return nets;
}

namespace {

// A group names its nets by what they are, without their pins.
struct Group {
  std::string_view name;
  std::vector<std::string_view> nets;
};

// Entries must equal what net_function() yields, or the group silently leaves that net out. A net
// may be in several groups, as flash_cs is in spi and flash.
const std::vector<Group>& groups() {
  static const std::vector<Group> g = {
      {"onewire", {"onewire"}},
      {"spi", {"spi_sck", "spi_mosi", "spi_miso", "touch_cs", "flash_cs"}},
      {"touch", {"touch_cs", "pen"}},
      {"flash", {"flash_cs"}},
      {"tft", {"tft_cs", "tft_rs", "tft_wr", "tft_rd"}},
      {"backlight", {"backlight"}},
      {"pen", {"pen"}},
  };
  return g;
}

// "flash_cs" for "flash_cs_PB6".
std::string_view net_function(const VcdTrace::Net& n) { return std::string_view(n.name).substr(0, n.name.rfind('_')); }

// "PB1" for the net on port B's pin 1.
std::string pin_name(const VcdTrace::Net& n) { return std::string("P") + n.port + std::to_string(n.pin); }

}  // namespace

std::string VcdTrace::group_names() {
  std::string out;
  for (const Group& g : groups()) out += (out.empty() ? "" : ", ") + std::string(g.name);
  return out;
}

// Marks nets in `chosen` rather than appending them, so "spi,flash" gives flash_cs once and the
// result follows board order. An empty list or a trailing comma is an error, and on error `nets`
// is left as it was.
bool VcdTrace::choose_nets(std::string_view list, std::vector<Net>& nets, std::string& error) {
  const auto& all = board_nets();
  std::vector<bool> chosen(all.size(), false);
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    const std::string_view name =
        list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    bool known = false;
    for (const Group& g : groups()) {
      if (g.name != name) continue;
      known = true;
      for (size_t i = 0; i < all.size(); ++i)
        for (std::string_view n : g.nets)
          if (net_function(all[i]) == n) chosen[i] = true;
    }
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].name == name || pin_name(all[i]) == name) {
        chosen[i] = true;
        known = true;
      }
    }
    if (!known) {
      // (Built by appending: GCC 12 sees a false overlap in "'" + std::string&&.)
      error = name.empty() ? "an empty name in '" : "'";
      error += shown(name.empty() ? list : name);
      error += name.empty() ? "'"
                            : "' is no net or group of nets (the groups: " + group_names() +
                                  "; a net by its name or its pin, e.g. onewire_PB1 or PB1)";
      return false;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  nets.clear();
  for (size_t i = 0; i < all.size(); ++i)
    if (chosen[i]) nets.push_back(all[i]);
  return true;
}

VcdTrace::PortTap::PortTap(VcdTrace& trace, vmcu::GpioPort& port, uint16_t mask) : trace_(trace), port_(port) {
  port_.listen(mask, this);
}

VcdTrace::PortTap::~PortTap() { port_.unlisten(this); }

// The new levels are ignored because value() reads the port itself. Floating changes take the same
// path, as a pin can turn to z with its level unchanged.
void VcdTrace::PortTap::pins_changed(uint16_t changed, uint16_t, vmcu::Time t) {
  trace_.changed(port_.name(), changed, t);
}

void VcdTrace::PortTap::floating_changed(uint16_t changed, vmcu::Time t) { trace_.changed(port_.name(), changed, t); }

// written_ takes its size from nets_, not from the moved-from parameter, so nets_ must be declared
// before it.
VcdTrace::VcdTrace(vmcu::Mcu& mcu, std::string path, vmcu::Time from, vmcu::Time to, std::vector<Net> nets)
    : mcu_(mcu), nets_(std::move(nets)), written_(nets_.size(), 0), path_(std::move(path)), from_(from), to_(to) {}

VcdTrace::~VcdTrace() {
  for (PortTap* tap : taps_) delete tap;
}

bool VcdTrace::start(std::string& error) {
  if (!out_.open(path_, error)) return false;
  file_ = out_.stream();
  std::fprintf(file_, "$version Orvalis virtual board $end\n$timescale 1ns $end\n$scope module board $end\n");
  const auto& nets = nets_;
  // Identifiers are single characters counted from '!', so the board's twelve nets run from '!' to
  // ','.
  for (size_t i = 0; i < nets.size(); ++i)
    std::fprintf(file_, "$var wire 1 %c %s $end\n", static_cast<char>('!' + i), nets[i].name.c_str());
  std::fprintf(file_, "$upscope $end\n$enddefinitions $end\n");
  // Nets on pins 1 and 6 of port B give the mask 0x0042; a port without chosen nets gets no
  // listener.
  for (char port : {'A', 'B', 'C'}) {
    uint16_t mask = 0;
    for (const Net& n : nets)
      if (n.port == port) mask |= static_cast<uint16_t>(1u << n.pin);
    if (mask) taps_.push_back(new PortTap(*this, mcu_.gpio(port), mask));
  }
  // The levels at the window's start, whether or not a net changes there.
  if (mcu_.now() >= from_) {
    dump_all(mcu_.now());
  } else {
    mcu_.schedule(from_, [this] {
      // A change at from_ may already have caused the dump, and after finish() file_ is null.
      if (file_ && !dumped_) dump_all(from_);
    });
  }
  return true;
}

char VcdTrace::value(const Net& n) const {
  const vmcu::GpioPort& port = mcu_.gpio(n.port);
  // Tested before the level, so a floating pin reads z whatever its level.
  if ((port.floating() >> n.pin) & 1u) return 'z';
  return port.level(n.pin) ? '1' : '0';
}

void VcdTrace::stamp(vmcu::Time t) {
  // Changes at one instant share a single time line.
  if (t != last_stamp_) {
    std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(t));
    last_stamp_ = t;
  }
}

void VcdTrace::dump_all(vmcu::Time t) {
  stamp(t);
  std::fprintf(file_, "$dumpvars\n");
  for (size_t i = 0; i < nets_.size(); ++i) {
    written_[i] = value(nets_[i]);
    std::fprintf(file_, "%c%c\n", written_[i], static_cast<char>('!' + i));
  }
  std::fprintf(file_, "$end\n");
  dumped_ = true;
}

// A change of level or of floating: each net's value is written when it
// differs from the one the dump shows.
void VcdTrace::changed(char port, uint16_t pins, vmcu::Time t) {
  if (!file_ || t < from_ || t > to_) return;
  // The dump reads the levels as they are after this change, so the loop below finds nothing more
  // to write for it.
  if (!dumped_) dump_all(from_);
  for (size_t i = 0; i < nets_.size(); ++i) {
    if (nets_[i].port != port || !((pins >> nets_[i].pin) & 1u)) continue;
    const char v = value(nets_[i]);
    if (v == written_[i]) continue;
    written_[i] = v;
    stamp(t);
    std::fprintf(file_, "%c%c\n", v, static_cast<char>('!' + i));
    ++changes_;
  }
}

bool VcdTrace::finish(std::string& error) {
  if (!file_) return true;
  // Listeners go first, so no change can arrive once the trace is being closed.
  for (PortTap* tap : taps_) delete tap;
  taps_.clear();
  // Reached without a dump when the run ended before the window opened.
  if (!dumped_) dump_all(std::min(mcu_.now(), to_));
  // The closing stamp shows how long the last values held: with now 5000, to_ 3000 and the last
  // stamp 2500 it is 3000. The max keeps time from running backwards when tracing began after to_.
  stamp(std::max(std::min(mcu_.now(), to_), last_stamp_ == UINT64_MAX ? 0 : last_stamp_));
  // Cleared before commit() closes the stream, which also makes a second finish() return true at
  // once.
  file_ = nullptr;
  if (!out_.commit(error)) {
    error = "trace: " + error;
    return false;
  }
  return true;
}

}  // namespace sim
