#include "vcd_trace.h"

#include <algorithm>

namespace sim {

const std::vector<VcdTrace::Net>& VcdTrace::board_nets() {
  static const std::vector<Net> nets = {
      {'B', 1, "onewire_PB1"},   {'A', 5, "spi_sck_PA5"},   {'A', 7, "spi_mosi_PA7"},   {'A', 6, "spi_miso_PA6"},
      {'A', 4, "touch_cs_PA4"},  {'B', 6, "flash_cs_PB6"},  {'C', 13, "pen_PC13"},      {'C', 8, "tft_cs_PC8"},
      {'C', 9, "tft_rs_PC9"},    {'C', 10, "tft_wr_PC10"},  {'C', 11, "tft_rd_PC11"},   {'B', 7, "backlight_PB7"},
  };
  return nets;
}

VcdTrace::PortTap::PortTap(VcdTrace& trace, vmcu::GpioPort& port, uint16_t mask) : trace_(trace), port_(port) {
  port_.listen(mask, this);
}

VcdTrace::PortTap::~PortTap() { port_.unlisten(this); }

void VcdTrace::PortTap::pins_changed(uint16_t changed, uint16_t levels, vmcu::Time t) {
  trace_.changed(port_.name(), changed, levels, t);
}

VcdTrace::VcdTrace(vmcu::Mcu& mcu, std::string path, vmcu::Time from, vmcu::Time to)
    : mcu_(mcu), path_(std::move(path)), from_(from), to_(to) {}

VcdTrace::~VcdTrace() {
  for (PortTap* tap : taps_) delete tap;
}

bool VcdTrace::start(std::string& error) {
  if (!out_.open(path_, error)) return false;
  file_ = out_.stream();
  std::fprintf(file_, "$version Orvalis virtual board $end\n$timescale 1ns $end\n$scope module board $end\n");
  const auto& nets = board_nets();
  for (size_t i = 0; i < nets.size(); ++i)
    std::fprintf(file_, "$var wire 1 %c %s $end\n", static_cast<char>('!' + i), nets[i].name);
  std::fprintf(file_, "$upscope $end\n$enddefinitions $end\n");
  for (char port : {'A', 'B', 'C'}) {
    uint16_t mask = 0;
    for (const Net& n : nets)
      if (n.port == port) mask |= static_cast<uint16_t>(1u << n.pin);
    taps_.push_back(new PortTap(*this, mcu_.gpio(port), mask));
  }
  // The levels at the window's start, whether or not a net changes there.
  if (mcu_.now() >= from_) {
    dump_all(mcu_.now());
  } else {
    mcu_.schedule(from_, [this] {
      if (file_ && !dumped_) dump_all(from_);
    });
  }
  return true;
}

bool VcdTrace::level(const Net& n) const { return mcu_.gpio(n.port).level(n.pin); }

void VcdTrace::stamp(vmcu::Time t) {
  if (t != last_stamp_) {
    std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(t));
    last_stamp_ = t;
  }
}

void VcdTrace::dump_all(vmcu::Time t) {
  stamp(t);
  std::fprintf(file_, "$dumpvars\n");
  const auto& nets = board_nets();
  for (size_t i = 0; i < nets.size(); ++i)
    std::fprintf(file_, "%c%c\n", level(nets[i]) ? '1' : '0', static_cast<char>('!' + i));
  std::fprintf(file_, "$end\n");
  dumped_ = true;
}

void VcdTrace::changed(char port, uint16_t pins, uint16_t levels, vmcu::Time t) {
  if (!file_ || t < from_ || t > to_) return;
  if (!dumped_) dump_all(from_);
  const auto& nets = board_nets();
  for (size_t i = 0; i < nets.size(); ++i) {
    if (nets[i].port != port || !((pins >> nets[i].pin) & 1u)) continue;
    stamp(t);
    std::fprintf(file_, "%c%c\n", ((levels >> nets[i].pin) & 1u) ? '1' : '0', static_cast<char>('!' + i));
    ++changes_;
  }
}

bool VcdTrace::finish(std::string& error) {
  if (!file_) return true;
  for (PortTap* tap : taps_) delete tap;
  taps_.clear();
  if (!dumped_) dump_all(std::min(mcu_.now(), to_));
  stamp(std::max(std::min(mcu_.now(), to_), last_stamp_ == UINT64_MAX ? 0 : last_stamp_));
  file_ = nullptr;
  if (!out_.commit(error)) {
    error = "trace: " + error;
    return false;
  }
  return true;
}

}  // namespace sim
