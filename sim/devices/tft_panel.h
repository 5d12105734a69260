// The TFT controller (ILI932x family) on its 8080-style parallel bus.
//
// It sees only the pins: D0..D7 on PC0..PC7, D8..D15 on PB8..PB15, CS PC8,
// RS PC9, WR PC10, RD PC11. While CS is low, the rising edge of WR takes the
// data lines as an index (RS 0) or as data for the indexed register (RS 1);
// RD low with RS 1 makes the controller drive the data lines with the indexed
// register, or with GRAM for R34 (after one dummy read that follows the
// index). Reading R0 gives the identification code.
//
// GRAM is 240 horizontal (h) by 320 vertical (v) addresses. The address
// counter moves as the entry mode (R3) has it: AM 0 moves h first, AM 1 v
// first; I/D0 and I/D1 make h and v count up (1) or down (0). Past the
// window's edge in the first direction it goes back to the window's other
// edge and moves one step in the second direction, and so on round the window.
//
// The glass is portrait, 240 sources by 320 gate lines, mounted turned so that
// screen x runs along the gates and y against the sources. The driver-output
// direction (SS, R1) and the gate-scan direction (GS, R96) decide which
// address reaches which source and line. Modules built around the ILI9320 wire
// their gate lines in the other order, so the picture is upright with each
// controller's own start-up settings: screen x = 319 - v, y = h. The glass
// stays black until the display is on (R7: D1, D0, GON, DTE and BASEE set).
// Its colour dots are in blue-green-red order: with the entry mode's BGR bit
// set the controller swaps red and blue on their way to them and a colour
// shows as written; with it clear red and blue come out exchanged. (The chip
// applies the bit as each pixel is written, the model as the glass is looked
// at: the firmware sets it once, before it draws.)
//
// Recorded as faults: a GRAM write before the oscillator is started (R0 bit
// 0), and the display turned on before the power circuits are (R16 SAP and
// AP), which on a real panel is not to be relied on for a picture.
//
// Without power it ignores the bus; when the power comes back its registers
// and GRAM start from their power-on state (all 0, the window the whole
// memory), so nothing drawn before a power cut survives it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "gpio_port.h"
#include "supply.h"

namespace vmcu {
class Mcu;
}

namespace sim {

class TftPanel final : public vmcu::PinListener, public SupplyListener {
 public:
  static constexpr int kScreenW = 320, kScreenH = 240;
  static constexpr int kGramH = 240, kGramV = 320;
  static constexpr uint16_t kGramPort = 0x22;     // R34
  static constexpr uint16_t kDisplayOn = 0x0133;  // R7: BASEE, GON, DTE, D1, D0

  enum class Cycle : uint8_t { Index, Write, Read };
  struct BusCycle {
    Cycle kind;
    uint16_t index;  // the index register when the cycle ran (the new index for Index)
    uint16_t value;
  };

  TftPanel(vmcu::Mcu& mcu, uint16_t id_code);
  ~TftPanel() override;
  TftPanel(const TftPanel&) = delete;
  TftPanel& operator=(const TftPanel&) = delete;

  uint16_t id_code() const { return id_; }
  uint16_t reg(uint16_t index) const { return index < regs_.size() ? regs_[index] : 0; }
  uint16_t index() const { return index_; }
  uint16_t address_h() const { return static_cast<uint16_t>(h_ + (px_ - run_from_)); }
  uint16_t address_v() const { return v_; }
  bool display_on() const { return supplied_ && (regs_[7] & kDisplayOn) == kDisplayOn; }

  uint16_t gram(unsigned h, unsigned v) const { return gram_[v * kGramH + h]; }
  void set_gram(unsigned h, unsigned v, uint16_t color) { gram_[v * kGramH + h] = color; }
  // The glass at a screen position: RGB565, black while the display is off.
  uint16_t screen(unsigned x, unsigned y) const {
    if (!display_on()) return 0;
    const unsigned source = kGramH - 1 - y, line = x;
    const unsigned h = (regs_[1] & kSourceShift) ? kGramH - 1 - source : source;
    const unsigned v = ((regs_[kGateScan] & kGateShift) != 0) != gates_reversed_ ? kGramV - 1 - line : line;
    const uint16_t c = gram(h, v);
    if (regs_[kEntryModeReg] & kBgr) return c;
    return static_cast<uint16_t>(((c & 0x001F) << 11) | ((c & 0xF800) >> 11) | (c & 0x07E0));
  }

  // Cycles seen since power-on (or the last clear_counts).
  uint64_t index_cycles() const { return index_cycles_; }
  uint64_t data_cycles() const { return data_cycles_ + static_cast<uint64_t>(px_ - run_from_); }
  uint64_t read_cycles() const { return read_cycles_; }
  // Data streamed to an address beyond the memory (h 240 or v 320): dropped.
  uint64_t dropped_pixels() const { return dropped_; }
  void clear_counts() {
    take_run();
    index_cycles_ = data_cycles_ = read_cycles_ = dropped_ = 0;
  }

  // Optional log of every bus cycle, for tests.
  void set_logging(bool on) {
    logging_ = on;
    update_run();
  }
  const std::vector<BusCycle>& log() const { return log_; }
  void clear_log() { log_.clear(); }

  void pins_changed(uint16_t changed, uint16_t levels, vmcu::Time t) override;
  // WR's rising edge, told by the register path (GpioPort::listen).
  void strobe_rose(uint16_t levels);
  void supply_off(vmcu::Time t) override;
  void supply_on(vmcu::Time t) override;

 private:
  void power_on_state();
  bool common_cycle(uint16_t levels);
  // A pixel's write cycle is the common one: the rest stays out of its way,
  // so that it saves no registers and keeps no buffer on the stack.
  // Every change of the strobes but the common pixel cycle.
  [[gnu::noinline]] void bus_changed(uint16_t changed, uint16_t levels);
  void write_cycle(uint16_t levels_c);
  [[gnu::noinline]] void read_start();
  [[gnu::noinline]] void read_end();
  [[gnu::noinline]] void write_register(uint16_t value);
  void write_pixel(uint16_t value);
  [[gnu::cold, gnu::noinline]] void pixel_before_oscillator();
  // SAP and AP of R16: the panel's own power circuits (not its supply).
  bool power_circuits_on() const;
  void advance_address();
  // The pixels the common cycle may store from here on: along the row, up
  // to the window's edge or the memory's, while nothing else is to be done.
  void update_run();
  // The counter and the count of data cycles brought up to the run's pixels.
  void take_run() {
    const auto taken = px_ - run_from_;
    h_ = static_cast<uint16_t>(h_ + taken);
    data_cycles_ += static_cast<uint64_t>(taken);
    run_from_ = px_;
  }
  void record(Cycle kind, uint16_t value) {
    if (logging_) log_cycle(kind, value);
  }
  [[gnu::noinline]] void log_cycle(Cycle kind, uint16_t value);

  static constexpr uint16_t kGateScan = 0x60;                     // R96
  static constexpr uint16_t kSourceShift = 0x0100;                // R1 SS
  static constexpr uint16_t kGateShift = 0x8000;                  // R96 GS
  static constexpr uint16_t kEntryModeReg = 0x03, kBgr = 0x1000;  // R3 BGR

  vmcu::Mcu& mcu_;
  vmcu::GpioPort& port_b_;
  vmcu::GpioPort& port_c_;
  const vmcu::PortPath& data_high_;  // port B's levels, where the register path keeps them
  int driver_b_, driver_c_;
  uint16_t id_;
  bool gates_reversed_;  // the module's wiring of the gate lines
  bool oscillator_ = false;
  bool driving_ = false;
  bool supplied_ = true;  // the board's supply is on

  uint16_t index_ = 0;
  std::array<uint16_t, 256> regs_{};
  uint16_t h_ = 0, v_ = 0;  // address counter
  // The common cycle's run (update_run): the GRAM cell its next pixel goes
  // to, the cell where it ends, and where it started, the counter and the
  // count of data cycles lagging behind it by the pixels it has stored.
  uint16_t* px_ = nullptr;
  uint16_t* run_end_ = nullptr;
  uint16_t* run_from_ = nullptr;
  bool dummy_pending_ = false;
  std::vector<uint16_t> gram_;

  uint64_t index_cycles_ = 0, data_cycles_ = 0, read_cycles_ = 0, dropped_ = 0;
  bool logging_ = false;
  std::vector<BusCycle> log_;
};

}  // namespace sim
