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
// counter moves as entry mode 0x1030 has it, the only mode the firmware sets:
// h first, both incrementing; past the window's last h it goes back to the
// window's first h and v + 1, past its last v back to its first v. Other
// entry-mode settings are not modelled.
//
// The visible screen is GRAM turned by 270 degrees (screen x = 319 - v,
// y = h); it stays black until the display is switched on (R7).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "gpio_port.h"

namespace vmcu {
class Mcu;
}

namespace sim {

class TftPanel final : public vmcu::PinListener {
 public:
  static constexpr int kScreenW = 320, kScreenH = 240;
  static constexpr int kGramH = 240, kGramV = 320;
  static constexpr uint16_t kGramPort = 0x22;  // R34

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
  uint16_t address_h() const { return h_; }
  uint16_t address_v() const { return v_; }
  bool display_on() const { return (regs_[7] & 0x0003) == 0x0003; }

  uint16_t gram(unsigned h, unsigned v) const { return gram_[v * kGramH + h]; }
  void set_gram(unsigned h, unsigned v, uint16_t color) { gram_[v * kGramH + h] = color; }
  // The visible screen: RGB565, black while the display is off.
  uint16_t screen(unsigned x, unsigned y) const {
    return display_on() ? gram(y, static_cast<unsigned>(kScreenW - 1) - x) : 0;
  }

  // Cycles seen since power-on (or the last clear_counts).
  uint64_t index_cycles() const { return index_cycles_; }
  uint64_t data_cycles() const { return data_cycles_; }
  uint64_t read_cycles() const { return read_cycles_; }
  // Data streamed to an address beyond the memory (h 240 or v 320): dropped.
  uint64_t dropped_pixels() const { return dropped_; }
  void clear_counts() { index_cycles_ = data_cycles_ = read_cycles_ = dropped_ = 0; }

  // Optional log of every bus cycle, for tests.
  void set_logging(bool on) { logging_ = on; }
  const std::vector<BusCycle>& log() const { return log_; }
  void clear_log() { log_.clear(); }

  void pins_changed(uint16_t changed, uint16_t levels, vmcu::Time t) override;

 private:
  void write_cycle(bool rs);
  void read_start();
  void read_end();
  void write_register(uint16_t value);
  void write_pixel(uint16_t value);
  void advance_address();
  void record(Cycle kind, uint16_t value) {
    if (logging_) log_.push_back(BusCycle{kind, index_, value});
  }

  vmcu::GpioPort& port_b_;
  vmcu::GpioPort& port_c_;
  int driver_b_, driver_c_;
  uint16_t id_;
  uint16_t control_;  // levels of PC8..PC11 as last seen
  bool driving_ = false;

  uint16_t index_ = 0;
  std::array<uint16_t, 256> regs_{};
  uint16_t h_ = 0, v_ = 0;  // address counter
  bool dummy_pending_ = false;
  std::vector<uint16_t> gram_;

  uint64_t index_cycles_ = 0, data_cycles_ = 0, read_cycles_ = 0, dropped_ = 0;
  bool logging_ = false;
  std::vector<BusCycle> log_;
};

}  // namespace sim
