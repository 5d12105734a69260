#include "tft_panel.h"

#include "board_nets.h"

#include <algorithm>
#include <cstdio>

#include "mcu.h"

namespace sim {

namespace {

constexpr uint16_t kCs = 1u << kTftBus.cs, kRs = 1u << kTftBus.rs, kWr = 1u << kTftBus.wr, kRd = 1u << kTftBus.rd;
// The data lines' low byte shares the control lines' port: one port object serves both.
static_assert(kTftBus.data_low_port == kTftBus.control_port);
constexpr uint16_t kControl = kCs | kRs | kWr | kRd;
// The strobes are all a cycle needs to be told of: CS and RS are read from the
// port's levels at the strobe. CS is watched too while the controller drives
// the data lines, since deselecting it ends the read.
constexpr uint16_t kStrobes = kWr | kRd;

constexpr uint16_t kIdRegister = 0x00;
constexpr uint16_t kEntryMode = 0x03;
constexpr uint16_t kEntryBgr = 1u << 12;
constexpr uint16_t kEntryVerticalFirst = 1u << 3;             // AM
constexpr uint16_t kEntryHUp = 1u << 4, kEntryVUp = 1u << 5;  // I/D0, I/D1
constexpr uint16_t kDisplayControl = 0x07;
constexpr uint16_t kPowerControl1 = 0x10;
constexpr uint16_t kPowerSap = 1u << 12, kPowerAp = 0x0070;
constexpr uint16_t kIli9320 = 0x9320;
constexpr uint16_t kAddrH = 0x20, kAddrV = 0x21;
constexpr uint16_t kWinHStart = 0x50, kWinHEnd = 0x51, kWinVStart = 0x52, kWinVEnd = 0x53;

// The address and window registers are 8 bits (h) and 9 bits (v) wide.
constexpr uint16_t kMaskH = 0x00FF, kMaskV = 0x01FF;

}  // namespace

TftPanel::TftPanel(vmcu::Mcu& mcu, uint16_t id_code)
    : mcu_(mcu),
      port_b_(mcu.gpio(kTftBus.data_high_port)),
      port_c_(mcu.gpio(kTftBus.control_port)),
      data_high_(mcu.port_path(kTftBus.data_high_port)),
      driver_b_(port_b_.add_driver("TFT panel")),
      driver_c_(port_c_.add_driver("TFT panel")),
      id_(id_code),
      gates_reversed_(id_code == kIli9320),
      gram_(static_cast<size_t>(kGramH) * kGramV, 0) {
  power_on_state();
  // Only the strobes are watched: the data lines, CS and RS are sampled at
  // the strobe, which keeps the work per bus cycle small. A write cycle ends
  // at WR's rising edge; its falling edge does nothing.
  port_c_.listen(kStrobes, this, kWr);
}

TftPanel::~TftPanel() { port_c_.unlisten(this); }

void TftPanel::power_on_state() {
  take_run();
  index_ = 0;
  regs_.fill(0);
  oscillator_ = false;
  // Reset values: the window is the whole memory, the counter runs up, h first.
  regs_[kEntryMode] = kEntryHUp | kEntryVUp;
  regs_[kWinHEnd] = kGramH - 1;
  regs_[kWinVEnd] = kGramV - 1;
  h_ = v_ = 0;
  dummy_pending_ = false;
  std::fill(gram_.begin(), gram_.end(), uint16_t{0});
  update_run();
}

void TftPanel::supply_off(vmcu::Time) {
  take_run();
  if (driving_) read_end();
  supplied_ = false;
  update_run();
}

void TftPanel::supply_on(vmcu::Time) {
  power_on_state();
  clear_counts();
  supplied_ = true;
  update_run();
}

// The common cycle, with nothing to save: WR rising with CS low and RS high,
// a pixel streamed to GRAM left to right along a row of the window, inside
// the row (px_ short of run_end_).
bool TftPanel::common_cycle(uint16_t levels) {
  if ((levels & (kCs | kRs)) != kRs || px_ == run_end_) return false;
  *px_++ = static_cast<uint16_t>((data_high_.levels() & 0xFF00u) | (levels & 0x00FFu));
  return true;
}

void TftPanel::strobe_rose(uint16_t levels) {
  if (!common_cycle(levels)) bus_changed(kWr, levels);
}

void TftPanel::pins_changed(uint16_t changed, uint16_t levels, vmcu::Time) {
  if (changed != kWr || !common_cycle(levels)) bus_changed(changed, levels);
}

void TftPanel::update_run() {
  take_run();
  const bool streaming = supplied_ && !driving_ && !logging_ && index_ == kGramPort && oscillator_ && v_ < kGramV &&
                         (regs_[kEntryMode] & (kEntryVerticalFirst | kEntryHUp)) == kEntryHUp;
  // Up to the window's right edge, whose pixel turns the counter round, or
  // to the memory's edge, past which pixels are dropped.
  const uint16_t edge = regs_[kWinHEnd] & kMaskH;
  const uint16_t end = h_ <= edge ? std::min<uint16_t>(edge, kGramH) : kGramH;
  uint16_t* row = gram_.data() + static_cast<size_t>(std::min<uint16_t>(v_, kGramV - 1)) * kGramH;
  px_ = run_from_ = row + std::min<uint16_t>(h_, kGramH);
  run_end_ = streaming && h_ < end ? row + end : px_;
}

void TftPanel::bus_changed(uint16_t changed, uint16_t levels) {
  if (!supplied_) return;
  take_run();
  const uint16_t control = levels & kControl;
  const bool selected = !(control & kCs);
  if (driving_ && (!selected || (control & kRd))) read_end();
  if (selected) {
    if ((changed & kWr) && (control & kWr)) write_cycle(levels);
    if ((changed & kRd) && !(control & kRd) && (control & kRs)) read_start();
  }
  update_run();
}

void TftPanel::write_cycle(uint16_t levels_c) {
  const auto value = static_cast<uint16_t>((port_b_.levels() & 0xFF00u) | (levels_c & 0x00FFu));
  if (!(levels_c & kRs)) {
    index_ = value;
    dummy_pending_ = true;
    ++index_cycles_;
    record(Cycle::Index, value);
    return;
  }
  ++data_cycles_;
  record(Cycle::Write, value);
  if (index_ == kGramPort)
    write_pixel(value);
  else
    write_register(value);
}

bool TftPanel::power_circuits_on() const {
  return (regs_[kPowerControl1] & kPowerSap) && (regs_[kPowerControl1] & kPowerAp);
}

void TftPanel::write_register(uint16_t value) {
  if (index_ >= regs_.size()) return;
  // Once started the oscillator runs on; a later R0 write of 0 leaves it so.
  if (index_ == kIdRegister && (value & 1u)) oscillator_ = true;
  if (index_ == kDisplayControl && (value & 0x0003) == 0x0003 && !power_circuits_on()) {
    char buf[120];
    std::snprintf(buf, sizeof buf,
                  "TFT controller: display turned on (R7 = 0x%04X) before the power sequence (R16 SAP, AP)", value);
    mcu_.fault(buf);
  }
  regs_[index_] = value;
  if (index_ == kAddrH) h_ = value & kMaskH;
  if (index_ == kAddrV) v_ = value & kMaskV;
}

// An address beyond the memory (h 240..255, v 320..511) holds nothing: the
// pixel is dropped and counted, and the counter moves on as usual.
void TftPanel::write_pixel(uint16_t value) {
  if (!oscillator_) pixel_before_oscillator();
  if (h_ < kGramH && v_ < kGramV)
    gram_[static_cast<size_t>(v_) * kGramH + h_] = value;
  else
    ++dropped_;
  advance_address();
}

void TftPanel::log_cycle(Cycle kind, uint16_t value) { log_.push_back(BusCycle{kind, index_, value}); }

void TftPanel::pixel_before_oscillator() {
  mcu_.fault("TFT controller: GRAM write before the oscillator is started (R0 bit 0)");
}

namespace {

// One step of an address inside [start, end]; true when it went round.
bool step(uint16_t& a, bool up, uint16_t start, uint16_t end, uint16_t mask) {
  if (up) {
    if (a != end) {
      a = static_cast<uint16_t>((a + 1) & mask);
      return false;
    }
    a = start;
    return true;
  }
  if (a != start) {
    a = static_cast<uint16_t>((a - 1) & mask);
    return false;
  }
  a = end;
  return true;
}

}  // namespace

void TftPanel::advance_address() {
  const uint16_t mode = regs_[kEntryMode];
  const uint16_t h_start = regs_[kWinHStart] & kMaskH, h_end = regs_[kWinHEnd] & kMaskH;
  const uint16_t v_start = regs_[kWinVStart] & kMaskV, v_end = regs_[kWinVEnd] & kMaskV;
  const bool h_up = mode & kEntryHUp, v_up = mode & kEntryVUp;
  if (mode & kEntryVerticalFirst) {
    if (step(v_, v_up, v_start, v_end, kMaskV)) step(h_, h_up, h_start, h_end, kMaskH);
  } else {
    if (step(h_, h_up, h_start, h_end, kMaskH)) step(v_, v_up, v_start, v_end, kMaskV);
  }
}

// GRAM reads back with red and blue exchanged while the entry mode's BGR bit
// is set, as the ILI932x does; the first read after an index is a dummy.
void TftPanel::read_start() {
  uint16_t value = 0;
  if (index_ == kGramPort) {
    if (dummy_pending_) {
      dummy_pending_ = false;
    } else {
      if (h_ < kGramH && v_ < kGramV) value = gram_[static_cast<size_t>(v_) * kGramH + h_];
      if (regs_[kEntryMode] & kEntryBgr)
        value = static_cast<uint16_t>(((value & 0x001F) << 11) | ((value & 0xF800) >> 11) | (value & 0x07E0));
      advance_address();
    }
  } else if (index_ == kIdRegister) {
    value = id_;
  } else if (index_ < regs_.size()) {
    value = regs_[index_];
  }
  ++read_cycles_;
  record(Cycle::Read, value);
  driving_ = true;
  port_c_.listen_to(this, kStrobes | kCs);
  for (unsigned pin = 0; pin < 8; ++pin) {
    port_c_.drive(driver_c_, pin, (value >> pin) & 1u ? vmcu::Drive::High : vmcu::Drive::Low);
    port_b_.drive(driver_b_, pin + 8, (value >> (pin + 8)) & 1u ? vmcu::Drive::High : vmcu::Drive::Low);
  }
}

void TftPanel::read_end() {
  driving_ = false;
  port_c_.listen_to(this, kStrobes);
  for (unsigned pin = 0; pin < 8; ++pin) {
    port_c_.drive(driver_c_, pin, vmcu::Drive::None);
    port_b_.drive(driver_b_, pin + 8, vmcu::Drive::None);
  }
}

}  // namespace sim
