#include "gpio_port.h"

#include "mcu.h"

namespace vmcu {

GpioPort::GpioPort(Mcu& mcu, char name) : mcu_(mcu), name_(name) { reset(); }

void GpioPort::reset() {
  crl_ = crh_ = 0x44444444u;  // every pin a floating input
  odr_ = 0;
  lckr_ = 0;
  af_levels_ = 0;
  af_released_ = 0;
  resolve(0xFFFF);
}

PinMode GpioPort::mode(unsigned pin) const {
  const uint32_t c = config(pin);
  const uint32_t cnf = c >> 2, mode = c & 3u;
  if (mode == 0) {
    switch (cnf) {
      case 0: return PinMode::Analog;
      case 1: return PinMode::Floating;
      default: return PinMode::InputPull;
    }
  }
  switch (cnf) {
    case 0: return PinMode::OutPushPull;
    case 1: return PinMode::OutOpenDrain;
    case 2: return PinMode::AfPushPull;
    default: return PinMode::AfOpenDrain;
  }
}

bool GpioPort::mcu_drives(unsigned pin) const {
  const bool out = (odr_ >> pin) & 1u, af = (af_levels_ >> pin) & 1u;
  switch (mode(pin)) {
    case PinMode::OutPushPull: return true;
    case PinMode::OutOpenDrain: return !out;
    case PinMode::AfPushPull: return !((af_released_ >> pin) & 1u);
    case PinMode::AfOpenDrain: return !af && !((af_released_ >> pin) & 1u);
    default: return false;
  }
}

uint32_t GpioPort::read(uint32_t offset) {
  switch (offset) {
    case 0x00: return crl_;
    case 0x04: return crh_;
    case 0x08: {
      uint16_t v = levels_;
      for (unsigned pin = 0; pin < 16; ++pin)
        if (mode(pin) == PinMode::Analog) v &= static_cast<uint16_t>(~(1u << pin));
      return v;
    }
    case 0x0C: return odr_;
    case 0x18: return lckr_;
    default: return 0;
  }
}

namespace {
// The pins whose four configuration bits differ between two CRL/CRH values.
uint16_t config_changes(uint32_t before, uint32_t after) {
  uint16_t pins = 0;
  const uint32_t diff = before ^ after;
  for (unsigned pin = 0; pin < 8; ++pin)
    if (diff & (0xFu << (pin * 4))) pins |= static_cast<uint16_t>(1u << pin);
  return pins;
}
}  // namespace

void GpioPort::write(uint32_t offset, uint32_t value) {
  const uint16_t odr_before = odr_;
  uint16_t touched = 0;
  switch (offset) {
    case 0x00: touched = config_changes(crl_, value); crl_ = value; break;
    case 0x04: touched = static_cast<uint16_t>(config_changes(crh_, value) << 8); crh_ = value; break;
    case 0x0C: odr_ = static_cast<uint16_t>(value); break;
    case 0x10:  // set wins over reset when both are given
      odr_ = static_cast<uint16_t>((odr_ & ~(value >> 16)) | (value & 0xFFFFu));
      break;
    case 0x14: odr_ = static_cast<uint16_t>(odr_ & ~value); break;
    case 0x18: lckr_ = value; return;
    default: return;
  }
  touched |= static_cast<uint16_t>(odr_before ^ odr_);
  if (touched) resolve(touched);
}

int GpioPort::add_driver(const std::string& who) {
  drivers_.push_back(Driver{who, {}});
  return static_cast<int>(drivers_.size()) - 1;
}

void GpioPort::drive(int driver, unsigned pin, Drive d) {
  auto& slot = drivers_.at(static_cast<size_t>(driver)).drive.at(pin);
  if (slot == d) return;
  if (slot == Drive::Low) --devices_low_[pin];
  if (slot == Drive::High) --devices_high_[pin];
  slot = d;
  if (slot == Drive::Low) ++devices_low_[pin];
  if (slot == Drive::High) ++devices_high_[pin];
  resolve(static_cast<uint16_t>(1u << pin));
}

void GpioPort::set_external_pull(unsigned pin, Pull p) {
  external_pull_.at(pin) = p;
  resolve(static_cast<uint16_t>(1u << pin));
}

void GpioPort::listen(uint16_t mask, PinListener* listener) { listeners_.push_back({mask, listener}); }

void GpioPort::unlisten(PinListener* listener) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.listener == listener; });
}

void GpioPort::set_af_level(unsigned pin, bool high) {
  const uint16_t bit = static_cast<uint16_t>(1u << pin);
  const uint16_t next = high ? (af_levels_ | bit) : (af_levels_ & ~bit);
  if (next == af_levels_) return;
  af_levels_ = next;
  resolve(bit);
}

void GpioPort::set_af_released(unsigned pin, bool released) {
  const uint16_t bit = static_cast<uint16_t>(1u << pin);
  const uint16_t next = released ? (af_released_ | bit) : (af_released_ & ~bit);
  if (next == af_released_) return;
  af_released_ = next;
  resolve(bit);
}

void GpioPort::set_analog_source(unsigned pin, std::function<double()> volts) { analog_.at(pin) = std::move(volts); }

double GpioPort::analog_volts(unsigned pin) const {
  const auto& src = analog_.at(pin);
  if (src) return src();
  return level(pin) ? 3.3 : 0.0;
}

void GpioPort::resolve(uint16_t pins) {
  uint16_t next = levels_;
  while (pins) {
    const unsigned pin = static_cast<unsigned>(__builtin_ctz(pins));
    pins &= static_cast<uint16_t>(pins - 1);
    bool strong_low = false, strong_high = false, weak_high = false;
    const bool out = (odr_ >> pin) & 1u, af = (af_levels_ >> pin) & 1u;
    bool mcu_high = false;
    PinMode m = mode(pin);
    if ((af_released_ >> pin) & 1u && (m == PinMode::AfPushPull || m == PinMode::AfOpenDrain)) m = PinMode::Floating;
    switch (m) {
      case PinMode::OutPushPull: (out ? strong_high : strong_low) = true; mcu_high = out; break;
      case PinMode::OutOpenDrain: if (!out) strong_low = true; break;
      case PinMode::AfPushPull: (af ? strong_high : strong_low) = true; mcu_high = af; break;
      case PinMode::AfOpenDrain: if (!af) strong_low = true; break;
      case PinMode::InputPull: if (out) weak_high = true; break;
      default: break;
    }
    const bool device_low = devices_low_[pin] != 0;
    if (device_low) strong_low = true;
    if (devices_high_[pin] != 0) strong_high = true;
    if (external_pull_[pin] == Pull::Up) weak_high = true;
    bool high;
    if (strong_low) {
      high = false;
      if (mcu_high && device_low) {
        mcu_.fault(std::string("contention on P") + name_ + std::to_string(pin) +
                   ": the MCU drives high against a device driving low");
      }
    } else {
      // A strong high, else a pull-up; a pull-down or nothing reads low.
      high = strong_high || weak_high;
    }
    if (high) {
      next |= static_cast<uint16_t>(1u << pin);
    } else {
      next &= static_cast<uint16_t>(~(1u << pin));
    }
  }
  const uint16_t changed = next ^ levels_;
  levels_ = next;
  if (!changed) return;
  for (const auto& l : listeners_)
    if (l.mask & changed) l.listener->pins_changed(static_cast<uint16_t>(l.mask & changed), levels_, mcu_.now());
}

}  // namespace vmcu
