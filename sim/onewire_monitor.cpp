#include "onewire_monitor.h"

namespace sim {

using vmcu::kUs;
using vmcu::Time;

namespace {

constexpr Time kResetLow = 480 * kUs;
constexpr Time kWriteOneLowMax = 15 * kUs;
constexpr Time kSampleWindow = 60 * kUs;  // a master samples a read slot well inside this
// A presence pulse starts 15..60 us after the reset's rising edge and ends by
// 300 us; the master samples it in between. An edge or a sample sooner than
// kPresenceEarliest belongs to the master (a line released after a long low
// and driven low again at once is no reset answered).
constexpr Time kPresenceEarliest = 10 * kUs;
constexpr Time kPresenceWindow = 300 * kUs;
constexpr uint8_t kMatchRom = 0x55, kSkipRom = 0xCC, kReadScratchpad = 0xBE;

}  // namespace

OneWireMonitor::OneWireMonitor(vmcu::GpioPort& port, unsigned pin) : port_(port), pin_(pin) {
  low_ = !port_.level(pin_);
  port_.listen(static_cast<uint16_t>(1u << pin_), this);
}

OneWireMonitor::~OneWireMonitor() { port_.unlisten(this); }

void OneWireMonitor::pins_changed(uint16_t changed, uint16_t levels, Time t) {
  if (!(changed & (1u << pin_))) return;
  const bool low = !((levels >> pin_) & 1u);
  if (low == low_) return;
  low_ = low;
  if (low) {
    // The previous slot is over: whatever the master sampled in it is known.
    if (in_slot_) slot_ended();
    fell_ = t;
    const bool presence =
        presence_possible_ && t - reset_rose_ >= kPresenceEarliest && t - reset_rose_ < kPresenceWindow;
    presence_possible_ = false;
    if (presence) {
      in_presence_ = true;  // a device answers the reset
      return;
    }
    in_slot_ = true;
    slot_rose_ = false;
    return;
  }
  const Time held = t - fell_;
  if (held >= kResetLow) {
    in_slot_ = in_presence_ = false;
    reset_rose_ = t;
    presence_due_ = presence_possible_ = true;
    stage_ = Stage::RomCommand;
    bits_ = count_ = 0;
    shift_ = 0;
    return;
  }
  if (in_presence_) {
    in_presence_ = false;
    return;
  }
  if (in_slot_) {
    slot_low_ = held;
    slot_rose_ = true;
  }
}

void OneWireMonitor::input_sampled(Time t) {
  const bool level = port_.level(pin_);
  if (presence_due_) {
    const Time since = t - reset_rose_;
    if (since < kPresenceEarliest) return;
    presence_due_ = false;
    if (since < kPresenceWindow) {
      ++resets_;
      if (level) {
        ++unanswered_;
        stage_ = Stage::Idle;
      }
    }
    return;
  }
  // A sample inside a slot makes it a read slot, decoded at once: the last
  // slot of a transaction is a read, and no edge may follow it for minutes.
  if (in_slot_ && t - fell_ < kSampleWindow) {
    in_slot_ = false;
    bit(level, true);
  }
}

// A slot the master did not sample: it wrote.
void OneWireMonitor::slot_ended() {
  in_slot_ = false;
  if (slot_rose_) bit(slot_low_ < kWriteOneLowMax, false);
}

void OneWireMonitor::bit(bool value, bool read) {
  if (stage_ == Stage::Idle) return;
  shift_ = static_cast<uint8_t>(shift_ >> 1 | (value ? 0x80 : 0));
  if (++bits_ < 8) return;
  bits_ = 0;
  byte(shift_, read);
}

void OneWireMonitor::byte(uint8_t value, bool read) {
  switch (stage_) {
    case Stage::Idle: break;
    case Stage::RomCommand:
      if (read) {
        stage_ = Stage::Idle;
      } else if (value == kMatchRom) {
        stage_ = Stage::MatchRom;
        count_ = 0;
      } else if (value == kSkipRom) {
        rom_ = RomCode{};
        stage_ = Stage::Function;
      } else {
        stage_ = Stage::Idle;  // a search or a command this decoder does not follow
      }
      break;
    case Stage::MatchRom:
      rom_[count_++] = value;
      if (count_ == rom_.size()) stage_ = Stage::Function;
      break;
    case Stage::Function:
      stage_ = !read && value == kReadScratchpad ? Stage::Scratchpad : Stage::Idle;
      count_ = 0;
      break;
    case Stage::Scratchpad:
      if (!read) {
        stage_ = Stage::Idle;
        break;
      }
      pad_[count_++] = value;
      if (count_ == pad_.size()) {
        Readings& r = readings_[rom_];
        ++r.total;
        if (onewire_crc8(pad_.data(), 8) != pad_[8]) ++r.crc_errors;
        stage_ = Stage::Idle;
      }
      break;
  }
}

}  // namespace sim
