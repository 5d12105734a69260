#include "onewire_thermometer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sim {

using vmcu::Drive;
using vmcu::kMs;
using vmcu::kUs;
using vmcu::Time;

namespace {

constexpr Time kResetLow = 480 * kUs;
constexpr Time kConversion = 750 * kMs;

// The limits a master keeps so that every part inside the windows works.
constexpr Time kWriteOneLowMax = 15 * kUs;     // the earliest sample of a write slot
constexpr Time kWriteZeroLowMin = 60 * kUs;    // the latest sample of a write slot
constexpr Time kSlotLowMax = 120 * kUs;        // longer is neither a slot nor a reset
constexpr Time kReadSampleMax = 15 * kUs;      // the earliest release of a 0
constexpr Time kPresenceSampleMin = 60 * kUs;  // the latest start of a presence pulse
constexpr Time kPresenceSampleMax = 75 * kUs;  // the earliest end of one
constexpr Time kPresenceEndMax = 300 * kUs;    // the latest end of one
constexpr Time kSlotMin = 60 * kUs;
constexpr Time kRecoveryMin = 1 * kUs;

constexpr uint8_t kSearchRom = 0xF0, kMatchRom = 0x55, kSkipRom = 0xCC, kReadRom = 0x33;
constexpr uint8_t kConvertT = 0x44, kReadScratchpad = 0xBE;

// Two's complement in 1/16 °C within the chip's range.
uint16_t to_register(double celsius) {
  const double c = std::clamp(celsius, -55.0, 125.0);
  return static_cast<uint16_t>(static_cast<int16_t>(std::lround(c * 16.0)));
}

}  // namespace

OneWireThermometer::OneWireThermometer(vmcu::Mcu& mcu, vmcu::GpioPort& port, unsigned pin, const RomCode& rom,
                                       const OneWireTiming& timing)
    : mcu_(mcu), port_(port), pin_(pin), driver_(port.add_driver("one-wire thermometer")), rom_(rom), timing_(timing) {
  if (!port_.level(pin_)) low_since_ = mcu_.now();
  port_.listen(static_cast<uint16_t>(1u << pin_), this);
}

OneWireThermometer::~OneWireThermometer() { port_.unlisten(this); }

void OneWireThermometer::release() { port_.drive(driver_, pin_, holding_low_ ? Drive::Low : Drive::None); }

bool OneWireThermometer::master_pulls_low() const { return port_.mcu_drives(pin_) && !((port_.odr() >> pin_) & 1u); }

// A part that leaves the bus, or comes back to it, has left whatever
// exchange was going on: it waits for the next reset.
void OneWireThermometer::leave_exchange() {
  ++generation_;
  phase_ = Phase::Idle;
  first_slot_due_ = false;
  synced_ = false;
  in_step_ = false;
  slot_ = Slot::None;
}

void OneWireThermometer::set_silent(bool on) {
  silent_ = on;
  leave_exchange();
  release();
}

void OneWireThermometer::set_holding_low(bool on) {
  leave_exchange();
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
  // No slot is counted or timed until the master's first reset of the new life.
  slot_ = Slot::None;
  synced_ = false;
  in_step_ = false;
  first_slot_due_ = false;
  sampled_ = true;
  low_checked_ = true;
  powered_ = false;
  release();
}

void OneWireThermometer::supply_on(Time t) {
  powered_ = true;
  if (port_.level(pin_)) {
    high_since_ = t;
  } else {
    low_since_ = t;
    low_by_master_ = master_pulls_low();
  }
}

void OneWireThermometer::pins_changed(uint16_t, uint16_t levels, Time t) {
  if ((levels >> pin_) & 1u) {
    rising(t);
  } else {
    falling(t);
  }
}

void OneWireThermometer::falling(Time t) {
  const Time high_for = t - high_since_;
  low_since_ = t;
  low_by_master_ = master_pulls_low();
  if (silent_ || holding_low_ || !powered_) return;
  // Its own presence pulse, or a master that does not wait for it to end (the
  // line is low already, so such a slot shows no edge at all).
  if (phase_ == Phase::Presence) return;
  // Another part pulled the line down (stuck low, or a short): a slot to this
  // part, but none of the master's.
  if (!low_by_master_) in_step_ = false;
  if (first_slot_due_) {
    first_slot_due_ = false;
    slot_no_ = 1;
    if (t - reset_rose_ < kPresenceEndMax)
      timing_fault("starts", t - reset_rose_, " after the reset; a presence pulse may last until 300 us");
  } else if (synced_) {
    ++slot_no_;
    if (in_step_) {
      figures_.shortest_slot = std::min(figures_.shortest_slot, t - slot_start_);
      figures_.shortest_recovery = std::min(figures_.shortest_recovery, high_for);
    }
    if (t - slot_start_ < kSlotMin) timing_fault("lasts", t - slot_start_, "; a slot takes at least 60 us");
    if (high_for < kRecoveryMin) {
      // Too short a high for the part to see the line rise: no new slot.
      timing_fault("starts", high_for, " after the line rose; the recovery is at least 1 us");
      slot_ = Slot::None;
      return;
    }
  }
  slot_start_ = t;
  sampled_ = false;
  low_checked_ = false;
  slot_started(t);
}

void OneWireThermometer::rising(Time t) {
  const Time low_for = t - low_since_;
  high_since_ = t;
  if (silent_ || holding_low_ || !powered_) return;
  if (low_for >= kResetLow) {
    reset_seen(t);
    return;
  }
  if (first_slot_due_ || slot_ == Slot::None || low_checked_) return;
  low_checked_ = true;  // the first rise is the end of the master's low
  if (in_step_ && slot_ == Slot::Write && low_for <= kWriteOneLowMax)
    figures_.longest_one_low = std::max(figures_.longest_one_low, low_for);
  if (in_step_ && slot_ == Slot::Write && low_for >= kWriteZeroLowMin)
    figures_.shortest_zero_low = std::min(figures_.shortest_zero_low, low_for);
  if (low_for > kSlotLowMax) {
    timing_fault("is low for", low_for, "; longer than a slot (120 us), shorter than a reset (480 us)");
  } else if (slot_ == Slot::Write && low_for > kWriteOneLowMax && low_for < kWriteZeroLowMin) {
    timing_fault("is low for", low_for, "; a 1 is released within 15 us, a 0 held at least 60 us");
  }
}

void OneWireThermometer::input_sampled(Time t) {
  if (silent_ || holding_low_ || !powered_) return;
  // The master looks at a line it lets go of, still low more than a slot
  // after its fall, when every part's 0 has ended: another part holds it, and
  // that low's end will be no reset of the master's.
  if (!first_slot_due_ && !port_.level(pin_) && t - low_since_ > kSlotMin && !master_pulls_low()) {
    in_step_ = false;
    low_by_master_ = false;
  }
  if (sampled_) return;
  if (first_slot_due_) {
    const Time at = t - reset_rose_;
    if (at < kRecoveryMin) return;  // a look at the line as it is released, not at a presence
    // A look long after the reset's time slot (a line held low and let go
    // reads to the part as a reset the master never made) is no presence sample.
    if (at > kResetLow) return;
    sampled_ = true;
    if (in_step_ && (at < kPresenceSampleMin || at > kPresenceSampleMax)) {
      char buf[128];
      std::snprintf(buf, sizeof buf, "one-wire presence sampled %.2f us after the reset; every part shows it 60..75 us",
                    static_cast<double>(at) / kUs);
      mcu_.fault(buf);
    }
  } else if (slot_ == Slot::Read) {
    sampled_ = true;
    if (in_step_) figures_.latest_read_sample = std::max(figures_.latest_read_sample, t - slot_start_);
    if (t - slot_start_ > kReadSampleMax)
      timing_fault("is sampled at", t - slot_start_, "; a 0 may be released 15 us after the falling edge");
  }
}

void OneWireThermometer::timing_fault(const char* what, Time measured, const char* limit) {
  if (!in_step_) return;
  char buf[160];
  std::snprintf(buf, sizeof buf, "one-wire slot %u %s %.2f us%s", slot_no_, what, static_cast<double>(measured) / kUs,
                limit);
  mcu_.fault(buf);
}

// Whatever the reset interrupted is abandoned; a conversion runs on.
void OneWireThermometer::reset_seen(Time t) {
  ++generation_;
  release();
  written_.clear();
  rx_ = 0;
  rx_bits_ = 0;
  phase_ = Phase::Presence;
  reset_rose_ = t;
  synced_ = true;
  in_step_ = low_by_master_;
  first_slot_due_ = true;
  sampled_ = false;
  slot_ = Slot::None;
  slot_no_ = 0;
  const uint64_t gen = generation_;
  mcu_.schedule(t + timing_.presence_wait, [this, gen] {
    if (gen == generation_) port_.drive(driver_, pin_, Drive::Low);
  });
  mcu_.schedule(t + timing_.presence_wait + timing_.presence_length, [this, gen] {
    if (gen != generation_) return;
    release();
    phase_ = Phase::RomCommand;
  });
}

void OneWireThermometer::slot_started(Time t) {
  switch (phase_) {
    case Phase::Presence: return;  // its own pulse, or a master that does not wait for it to end
    case Phase::Sending: {
      slot_ = Slot::Read;
      const bool bit = (tx_[tx_pos_ / 8] >> (tx_pos_ % 8)) & 1u;
      if (++tx_pos_ == tx_bits_) phase_ = after_tx_;
      send(bit, t);
      return;
    }
    case Phase::ConvertStatus:
      slot_ = Slot::Read;
      send(!converting_, t);
      return;
    case Phase::Search:
      if (search_step_ < 2) {
        slot_ = Slot::Read;
        send(rom_bit(search_bit_) != (search_step_ == 1), t);
        ++search_step_;
        return;
      }
      break;
    default: break;
  }
  // An idle part samples too, but does not know what the slot is for.
  slot_ = phase_ == Phase::Idle ? Slot::None : Slot::Write;
  const uint64_t gen = generation_;
  mcu_.schedule(t + timing_.sample_at, [this, gen] {
    if (gen == generation_) received(port_.level(pin_));
  });
}

// The line is already low from the master's falling edge; a 0 keeps it low.
void OneWireThermometer::send(bool bit, Time t) {
  if (bit) return;
  port_.drive(driver_, pin_, Drive::Low);
  const uint64_t gen = generation_;
  mcu_.schedule(t + timing_.hold_zero, [this, gen] {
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
    case Phase::MatchRom: break;
    default: return;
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
      std::array<uint8_t, 9> pad = {
          static_cast<uint8_t>(register_), static_cast<uint8_t>(register_ >> 8), 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0};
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
