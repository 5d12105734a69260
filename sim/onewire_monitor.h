// A protocol analyser on the one-wire line: it drives nothing, watches the
// line's edges and the instants the MCU samples it, and decodes what the
// master did and what it read back, as a logic analyser's decoder would.
//
// A low of 480 us or more is a reset; the master's first sample after it says
// whether a presence pulse answered. In a slot the master sampled (within
// 60 us of its falling edge) it read the level it saw; in one it did not it
// wrote a 1 (low under 15 us) or a 0. After Match ROM (or Skip ROM) and Read
// Scratchpad the nine bytes the master read are checked against their CRC.
// Search ROM and the other commands are skipped until the next reset.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "gpio_port.h"
#include "mcu.h"
#include "onewire_thermometer.h"

namespace sim {

class OneWireMonitor : public vmcu::PinListener {
 public:
  struct Readings {
    uint64_t total = 0;       // scratchpads read whole
    uint64_t crc_errors = 0;  // of those, ones whose ninth byte is not the CRC of the eight
  };

  OneWireMonitor(vmcu::GpioPort& port, unsigned pin);
  ~OneWireMonitor() override;
  OneWireMonitor(const OneWireMonitor&) = delete;
  OneWireMonitor& operator=(const OneWireMonitor&) = delete;

  // Resets whose presence the master sampled.
  uint64_t resets() const { return resets_; }
  // Resets the master found unanswered (its presence sample saw the line high).
  uint64_t resets_unanswered() const { return unanswered_; }
  // Scratchpad reads by the ROM code matched before them (all zero: Skip ROM).
  const std::map<RomCode, Readings>& readings() const { return readings_; }

  void pins_changed(uint16_t changed, uint16_t levels, vmcu::Time t) override;
  void input_sampled(vmcu::Time t) override;

 private:
  enum class Stage : uint8_t { Idle, RomCommand, MatchRom, Function, Scratchpad };

  void slot_ended();
  void bit(bool value, bool read);
  void byte(uint8_t value, bool read);

  vmcu::GpioPort& port_;
  unsigned pin_;
  bool low_ = false;
  vmcu::Time fell_ = 0;
  vmcu::Time reset_rose_ = 0;
  bool in_slot_ = false;     // a falling edge of the master's not yet decoded
  vmcu::Time slot_low_ = 0;  // how long its low lasted
  bool slot_rose_ = false;
  bool presence_due_ = false;       // the master's sample after a reset is awaited
  bool in_presence_ = false;        // the devices' presence pulse is on the line
  bool presence_possible_ = false;  // since the last reset, no edge has come yet

  Stage stage_ = Stage::Idle;
  uint8_t shift_ = 0;
  unsigned bits_ = 0;
  unsigned count_ = 0;  // bytes of the current stage
  RomCode rom_{};
  std::array<uint8_t, 9> pad_{};

  uint64_t resets_ = 0, unanswered_ = 0;
  std::map<RomCode, Readings> readings_;
};

}  // namespace sim
