// A 12-bit one-wire digital thermometer hanging on one pin of the board.
//
// It sees the line only through its edges and their virtual times and drives
// it only through its own driver slot, as a chip on the wire would. Its
// timings are those of one part anywhere inside the datasheet's windows
// (OneWireTiming, chosen per device by the board):
//  - a low of at least 480 us is a reset, answered 15..60 us after the rising
//    edge by a presence pulse of 60..240 us;
//  - in a slot the master writes, it samples the line 15..60 us after the
//    falling edge (still low: a 0);
//  - in a slot the master reads, it sends a 0 by holding the line low from the
//    falling edge for 15..60 us, so a master sampling later may read a 1;
//  - a falling edge less than 1 us after the line rose is not seen as a slot.
// A master that leaves the limits every part keeps (write 1 low at most 15 us,
// write 0 low 60..120 us, read sample within 15 us of the falling edge,
// presence sampled 60..75 us after the reset, the first slot after every
// presence has ended, slots of at least 60 us and 1 us of recovery) works with
// some parts and not with others; each such slot is recorded as a fault of the
// MCU naming the slot (counted from 1 after the reset) and the time measured.
// Those checks, which no chip makes, judge the master only on lows it began
// itself: a fall the MCU did not make (a part stuck low, a short), or a line
// the master finds low more than a slot after its fall while it lets go,
// puts the part out of step until a reset the master begins. The part still
// takes such a fall for a slot and such a low for a reset, as a chip would.
// ROM commands: Search, Match, Skip, Read ROM. Function commands: Convert T
// (750 ms; read slots give 0 while it runs, 1 after) and Read Scratchpad.
// The temperature register holds 85 °C from power-on until a conversion ends.
// A power cut abandons whatever it was doing, a conversion too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gpio_port.h"
#include "mcu.h"
#include "supply.h"

namespace sim {

// A ROM code as it crosses the bus: family, serial low byte first, CRC.
using RomCode = std::array<uint8_t, 8>;

// The one-wire CRC-8. The board keeps its own so that a check of the
// firmware's CRC never leans on the firmware.
constexpr uint8_t onewire_crc8(const uint8_t* data, size_t len) {
  uint8_t crc = 0;
  for (size_t n = 0; n < len; ++n) {
    crc = static_cast<uint8_t>(crc ^ data[n]);
    for (int i = 0; i < 8; ++i) crc = static_cast<uint8_t>((crc & 1u) ? (crc >> 1) ^ 0x8Cu : crc >> 1);
  }
  return crc;
}

// The code of a thermometer (family 0x28) with the given 48-bit serial.
constexpr RomCode thermometer_rom(uint64_t serial) {
  RomCode rom{0x28};
  for (size_t i = 0; i < 6; ++i) rom[1 + i] = static_cast<uint8_t>(serial >> (8 * i));
  rom[7] = onewire_crc8(rom.data(), 7);
  return rom;
}

// Where one part falls inside the timing windows of the datasheet.
struct OneWireTiming {
  vmcu::Time sample_at;        // write slot: the line is sampled this long after the falling edge
  vmcu::Time hold_zero;        // read slot: a 0 is held this long from the falling edge
  vmcu::Time presence_wait;    // from the reset's rising edge to the presence pulse
  vmcu::Time presence_length;  // how long the presence pulse lasts
};
inline constexpr OneWireTiming kOneWireTypical{30 * vmcu::kUs, 30 * vmcu::kUs, 30 * vmcu::kUs, 120 * vmcu::kUs};
// The quickest part: samples early, releases its 0 early, a short early presence.
inline constexpr OneWireTiming kOneWireFast{15 * vmcu::kUs, 15 * vmcu::kUs, 15 * vmcu::kUs, 60 * vmcu::kUs};
// The slowest part: samples late, holds its 0 long, a long late presence.
inline constexpr OneWireTiming kOneWireSlow{60 * vmcu::kUs, 60 * vmcu::kUs, 60 * vmcu::kUs, 240 * vmcu::kUs};

class OneWireThermometer : public vmcu::PinListener, public SupplyListener {
 public:
  OneWireThermometer(vmcu::Mcu& mcu, vmcu::GpioPort& port, unsigned pin, const RomCode& rom,
                     const OneWireTiming& timing = kOneWireTypical);
  ~OneWireThermometer() override;
  OneWireThermometer(const OneWireThermometer&) = delete;
  OneWireThermometer& operator=(const OneWireThermometer&) = delete;

  const RomCode& rom() const { return rom_; }
  // The temperature at the sensor; a conversion takes it when it ends.
  void set_temperature(double celsius) { temperature_ = celsius; }

  // ---- faults ----
  // Gives no presence and never drives the line (unplugged, or dead).
  void set_silent(bool on);
  // Holds the line low (shorted, or stuck in a slot).
  void set_holding_low(bool on);
  // Ignores Convert T: the register keeps its value and read slots give 1.
  void set_not_converting(bool on) { not_converting_ = on; }

  // The bits of the slots it sampled since the last reset, as it decoded them.
  const std::vector<uint8_t>& written_bits() const { return written_; }
  // The extremes of the master's slots as this part measured them, beside
  // its limits: a read slot's sample at most 15 us after its falling edge, a
  // slot at least 60 us, the recovery between two at least 1 us, a write 1's
  // low at most 15 us and a write 0's at least 60 us.
  struct SlotFigures {
    vmcu::Time latest_read_sample = 0;
    vmcu::Time shortest_slot = UINT64_MAX;
    vmcu::Time shortest_recovery = UINT64_MAX;
    vmcu::Time longest_one_low = 0;
    vmcu::Time shortest_zero_low = UINT64_MAX;
  };
  const SlotFigures& slot_figures() const { return figures_; }

  void pins_changed(uint16_t changed, uint16_t levels, vmcu::Time t) override;
  void supply_off(vmcu::Time t) override;
  void supply_on(vmcu::Time t) override;
  void input_sampled(vmcu::Time t) override;

 private:
  enum class Phase : uint8_t {
    Idle,           // waits for a reset; slots are sampled but mean nothing
    Presence,       // answering a reset
    RomCommand,     // receiving the ROM command
    MatchRom,       // receiving the code to compare with its own
    Search,         // per ROM bit: send it, send its complement, receive the direction
    Function,       // receiving the function command
    Sending,        // sending tx_, then going on to after_tx_
    ConvertStatus,  // read slots give 0 while converting
  };

  // What the current slot is to this device, for the checks of the master's timing.
  enum class Slot : uint8_t { None, Write, Read };

  void leave_exchange();
  void falling(vmcu::Time t);
  void rising(vmcu::Time t);
  void timing_fault(const char* what, vmcu::Time measured, const char* limit);
  void reset_seen(vmcu::Time t);
  void slot_started(vmcu::Time t);
  void send(bool bit, vmcu::Time t);
  void received(bool bit);
  void rom_command(uint8_t cmd);
  void function_command(uint8_t cmd);
  void start_sending(const uint8_t* bytes, size_t len, Phase after);
  bool rom_bit(unsigned n) const { return (rom_[n / 8] >> (n % 8)) & 1u; }
  void release();
  // Whether the MCU's pin itself pulls the line low now.
  bool master_pulls_low() const;

  vmcu::Mcu& mcu_;
  vmcu::GpioPort& port_;
  unsigned pin_;
  int driver_;
  RomCode rom_;
  OneWireTiming timing_;

  double temperature_ = 20.0;
  static constexpr uint16_t kPowerOnRegister = 0x0550;  // 85 °C
  uint16_t register_ = kPowerOnRegister;
  bool converting_ = false;
  uint64_t conversion_ = 0;  // the conversion running, or the last one

  bool silent_ = false, holding_low_ = false, not_converting_ = false;
  bool powered_ = true;

  Phase phase_ = Phase::Idle;
  vmcu::Time low_since_ = 0;
  vmcu::Time high_since_ = 0;  // the last rising edge
  vmcu::Time reset_rose_ = 0;  // the rising edge that ended the last reset
  vmcu::Time slot_start_ = 0;  // the falling edge of the current slot
  SlotFigures figures_;
  unsigned slot_no_ = 0;  // slots since the reset, from 1
  Slot slot_ = Slot::None;
  bool synced_ = false;          // a reset was seen: slots are counted and their timing checked
  bool low_by_master_ = false;   // the master made the line's last fall, and nobody held the line past a slot since
  bool in_step_ = false;         // the master began the last reset and every slot since: its timing is judged
  bool first_slot_due_ = false;  // after a reset, until the master's first slot
  bool sampled_ = true;          // the master has sampled the presence or the read slot
  bool low_checked_ = true;      // the master's low phase of this slot has been measured
  uint64_t generation_ = 0;      // slot events of an older generation are stale
  uint64_t rx_ = 0;
  unsigned rx_bits_ = 0;
  std::array<uint8_t, 9> tx_{};
  unsigned tx_bits_ = 0, tx_pos_ = 0;
  Phase after_tx_ = Phase::Idle;
  unsigned search_bit_ = 0, search_step_ = 0;

  std::vector<uint8_t> written_;
};

}  // namespace sim
