#include "onewire_thermometer.h"

#include <algorithm>
#include <cmath>

namespace sim {

using vmcu::Drive;
using vmcu::kMs;
using vmcu::kUs;
using vmcu::Time;

namespace {

constexpr Time kResetLow = 480 * kUs;
constexpr Time kPresenceWait = 30 * kUs;
constexpr Time kPresenceLength = 120 * kUs;
constexpr Time kSampleAt = 30 * kUs;  // write slots: the line's level here is the bit
constexpr Time kHoldZero = 30 * kUs;  // read slots: how long a 0 is held from the falling edge
constexpr Time kConversion = 750 * kMs;

constexpr uint8_t kSearchRom = 0xF0, kMatchRom = 0x55, kSkipRom = 0xCC, kReadRom = 0x33;
constexpr uint8_t kConvertT = 0x44, kReadScratchpad = 0xBE;

// Two's complement in 1/16 °C within the chip's range.
uint16_t to_register(double celsius) {
  const double c = std::clamp(celsius, -55.0, 125.0);
  return static_cast<uint16_t>(static_cast<int16_t>(std::lround(c * 16.0)));
}

}  // namespace

OneWireThermometer::OneWireThermometer(vmcu::Mcu& mcu, vmcu::GpioPort& port, unsigned pin, const RomCode& rom)
    : mcu_(mcu), port_(port), pin_(pin), driver_(port.add_driver("one-wire thermometer")), rom_(rom) {
  if (!port_.level(pin_)) low_since_ = mcu_.now();
  port_.listen(static_cast<uint16_t>(1u << pin_), this);
}

OneWireThermometer::~OneWireThermometer() { port_.unlisten(this); }

void OneWireThermometer::release() { port_.drive(driver_, pin_, holding_low_ ? Drive::Low : Drive::None); }

void OneWireThermometer::set_silent(bool on) {
  silent_ = on;
  ++generation_;
  phase_ = Phase::Idle;
  release();
}

void OneWireThermometer::set_holding_low(bool on) {
  ++generation_;
  phase_ = Phase::Idle;
  // The flag changes after the drive on release, so the rising edge of its
  // own long low is not taken for a reset.
  if (on) holding_low_ = true;
  port_.drive(driver_, pin_, on ? Drive::Low : Drive::None);
  holding_low_ = on;
}

void OneWireThermometer::supply_off(Time) {
  ++generation_;
  ++conversion_;  // the conversion under way never ends
  converting_ = false;
  phase_ = Phase::Idle;
  register_ = kPowerOnRegister;
  powered_ = false;
  release();
}

void OneWireThermometer::supply_on(Time t) {
  powered_ = true;
  if (!port_.level(pin_)) low_since_ = t;
}

void OneWireThermometer::pins_changed(uint16_t, uint16_t levels, Time t) {
  const bool high = (levels >> pin_) & 1u;
  if (!high) low_since_ = t;
  if (silent_ || holding_low_ || !powered_) return;
  if (!high) {
    slot_started(t);
  } else if (t - low_since_ >= kResetLow) {
    reset_seen(t);
  }
}

// Whatever the reset interrupted is abandoned; a conversion runs on.
void OneWireThermometer::reset_seen(Time t) {
  ++generation_;
  release();
  written_.clear();
  rx_ = 0;
  rx_bits_ = 0;
  phase_ = Phase::Presence;
  const uint64_t gen = generation_;
  mcu_.schedule(t + kPresenceWait, [this, gen] {
    if (gen == generation_) port_.drive(driver_, pin_, Drive::Low);
  });
  mcu_.schedule(t + kPresenceWait + kPresenceLength, [this, gen] {
    if (gen != generation_) return;
    release();
    phase_ = Phase::RomCommand;
  });
}

void OneWireThermometer::slot_started(Time t) {
  switch (phase_) {
    case Phase::Presence:
      return;  // its own pulse, or a master that does not wait for it to end
    case Phase::Sending: {
      const bool bit = (tx_[tx_pos_ / 8] >> (tx_pos_ % 8)) & 1u;
      if (++tx_pos_ == tx_bits_) phase_ = after_tx_;
      send(bit, t);
      return;
    }
    case Phase::ConvertStatus:
      send(!converting_, t);
      return;
    case Phase::Search:
      if (search_step_ < 2) {
        send(rom_bit(search_bit_) != (search_step_ == 1), t);
        ++search_step_;
        return;
      }
      break;
    default:
      break;
  }
  const uint64_t gen = generation_;
  mcu_.schedule(t + kSampleAt, [this, gen] {
    if (gen == generation_) received(port_.level(pin_));
  });
}

// The line is already low from the master's falling edge; a 0 keeps it low.
void OneWireThermometer::send(bool bit, Time t) {
  if (bit) return;
  port_.drive(driver_, pin_, Drive::Low);
  const uint64_t gen = generation_;
  mcu_.schedule(t + kHoldZero, [this, gen] {
    if (gen == generation_) release();
  });
}

void OneWireThermometer::received(bool bit) {
  written_.push_back(bit ? 1 : 0);
  switch (phase_) {
    case Phase::Search:
      search_step_ = 0;
      // A device whose bit was not chosen drops out; after the last bit the
      // master has to reset before it may address anyone.
      if (bit != rom_bit(search_bit_) || ++search_bit_ == 64) phase_ = Phase::Idle;
      return;
    case Phase::RomCommand:
    case Phase::Function:
    case Phase::MatchRom:
      break;
    default:
      return;
  }
  rx_ |= static_cast<uint64_t>(bit) << rx_bits_;
  ++rx_bits_;
  if (rx_bits_ < (phase_ == Phase::MatchRom ? 64u : 8u)) return;
  const uint64_t value = rx_;
  rx_ = 0;
  rx_bits_ = 0;
  if (phase_ == Phase::RomCommand) {
    rom_command(static_cast<uint8_t>(value));
  } else if (phase_ == Phase::Function) {
    function_command(static_cast<uint8_t>(value));
  } else {
    uint64_t own = 0;
    for (size_t i = 0; i < rom_.size(); ++i) own |= static_cast<uint64_t>(rom_[i]) << (8 * i);
    phase_ = value == own ? Phase::Function : Phase::Idle;
  }
}

void OneWireThermometer::rom_command(uint8_t cmd) {
  switch (cmd) {
    case kSearchRom:
      search_bit_ = 0;
      search_step_ = 0;
      phase_ = Phase::Search;
      break;
    case kMatchRom: phase_ = Phase::MatchRom; break;
    case kSkipRom: phase_ = Phase::Function; break;
    case kReadRom: start_sending(rom_.data(), rom_.size(), Phase::Function); break;
    default: phase_ = Phase::Idle; break;
  }
}

void OneWireThermometer::function_command(uint8_t cmd) {
  switch (cmd) {
    case kConvertT:
      if (!not_converting_) {
        // A new Convert T restarts the conversion; the older one's end is stale.
        converting_ = true;
        const uint64_t conversion = ++conversion_;
        mcu_.schedule(mcu_.now() + kConversion, [this, conversion] {
          if (conversion != conversion_) return;
          register_ = to_register(temperature_);
          converting_ = false;
        });
      }
      phase_ = Phase::ConvertStatus;
      break;
    case kReadScratchpad: {
      std::array<uint8_t, 9> pad = {static_cast<uint8_t>(register_), static_cast<uint8_t>(register_ >> 8),
                                    0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0};
      pad[8] = onewire_crc8(pad.data(), 8);
      // After the ninth byte the line is left released: the master reads 1s.
      start_sending(pad.data(), pad.size(), Phase::Idle);
      break;
    }
    default: phase_ = Phase::Idle; break;
  }
}

void OneWireThermometer::start_sending(const uint8_t* bytes, size_t len, Phase after) {
  std::copy(bytes, bytes + len, tx_.begin());
  tx_bits_ = static_cast<unsigned>(len * 8);
  tx_pos_ = 0;
  after_tx_ = after;
  phase_ = Phase::Sending;
}

}  // namespace sim
