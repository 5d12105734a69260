#include "gpio_port.h"

#include <bit>

#include "mcu.h"

namespace vmcu {

GpioPort::GpioPort(Mcu& mcu, char name) : mcu_(mcu), name_(name), s_(mcu.port_path(name)) {
  s_.port = this;
  reset();
}

void GpioPort::reset() {
  take_plain_levels();
  crl_ = crh_ = 0x44444444u;  // every pin a floating input
  s_.odr = 0;
  lckr_ = 0;
  af_levels_ = 0;
  af_released_ = 0;
  decode_modes();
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
  const bool out = (s_.odr >> pin) & 1u, af = (af_levels_ >> pin) & 1u;
  switch (mode(pin)) {
    case PinMode::OutPushPull: return true;
    case PinMode::OutOpenDrain: return !out;
    case PinMode::AfPushPull: return !((af_released_ >> pin) & 1u);
    case PinMode::AfOpenDrain: return !af && !((af_released_ >> pin) & 1u);
    default: return false;
  }
}

uint32_t GpioPort::read_other(uint32_t offset) {
  switch (offset) {
    case 0x00: return crl_;
    case 0x04: return crh_;
    case 0x08:
      for (const Listener& l : listeners_) l.listener->input_sampled(mcu_.now());
      return static_cast<uint16_t>(levels() & ~analog_);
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

void GpioPort::write_other(uint32_t offset, uint32_t value) {
  take_plain_levels();
  uint32_t& odr = s_.odr;
  const uint32_t odr_before = odr;
  uint16_t touched = 0;
  switch (offset) {
    case 0x00:
      touched = config_changes(crl_, value);
      crl_ = value;
      break;
    case 0x04:
      touched = static_cast<uint16_t>(config_changes(crh_, value) << 8);
      crh_ = value;
      break;
    case 0x10:  // set wins over reset when both are given
      odr = static_cast<uint16_t>((odr & ~(value >> 16)) | (value & 0xFFFFu));
      break;
    case 0x14: odr = static_cast<uint16_t>(odr & ~value); break;
    case 0x18: lckr_ = value; return;
    default: return;
  }
  if (offset <= 0x04 && touched) decode_modes();
  touched |= static_cast<uint16_t>(odr_before ^ odr);
  if (touched) resolve(touched);
}

void GpioPort::write_bit_other(uint32_t offset, unsigned bit, uint32_t value) {
  uint32_t word = read(offset);
  word = (value & 1u) ? (word | (1u << bit)) : (word & ~(1u << bit));
  write(offset, word);
}

void GpioPort::decode_modes() {
  analog_ = push_pull_ = open_drain_ = af_push_pull_ = af_open_drain_ = input_pull_ = 0;
  for (unsigned pin = 0; pin < 16; ++pin) {
    const auto bit = static_cast<uint16_t>(1u << pin);
    switch (mode(pin)) {
      case PinMode::Analog: analog_ |= bit; break;
      case PinMode::Floating: break;
      case PinMode::InputPull: input_pull_ |= bit; break;
      case PinMode::OutPushPull: push_pull_ |= bit; break;
      case PinMode::OutOpenDrain: open_drain_ |= bit; break;
      case PinMode::AfPushPull: af_push_pull_ |= bit; break;
      case PinMode::AfOpenDrain: af_open_drain_ |= bit; break;
    }
  }
  // A released alternate-function pin is a floating input whatever its mode.
  af_push_pull_ &= static_cast<uint16_t>(~af_released_);
  af_open_drain_ &= static_cast<uint16_t>(~af_released_);
  update_plain();
}

int GpioPort::add_driver(const std::string& who) {
  drivers_.push_back(Driver{who, {}});
  return static_cast<int>(drivers_.size()) - 1;
}

void GpioPort::drive(int driver, unsigned pin, Drive d) {
  auto& slot = drivers_.at(static_cast<size_t>(driver)).drive.at(pin);
  if (slot == d) return;
  take_plain_levels();
  if (slot == Drive::Low) --devices_low_[pin];
  if (slot == Drive::High) --devices_high_[pin];
  slot = d;
  if (slot == Drive::Low) ++devices_low_[pin];
  if (slot == Drive::High) ++devices_high_[pin];
  const auto bit = static_cast<uint16_t>(1u << pin);
  device_low_ = static_cast<uint16_t>(devices_low_[pin] ? device_low_ | bit : device_low_ & ~bit);
  device_high_ = static_cast<uint16_t>(devices_high_[pin] ? device_high_ | bit : device_high_ & ~bit);
  update_plain();
  resolve(static_cast<uint16_t>(1u << pin));
}

void GpioPort::set_external_pull(unsigned pin, Pull p) {
  take_plain_levels();
  const auto bit = static_cast<uint16_t>(1u << pin);
  pulled_up_ = static_cast<uint16_t>(p == Pull::Up ? pulled_up_ | bit : pulled_up_ & ~bit);
  pulled_down_ = static_cast<uint16_t>(p == Pull::Down ? pulled_down_ | bit : pulled_down_ & ~bit);
  resolve(static_cast<uint16_t>(1u << pin));
}

void GpioPort::listen(uint16_t mask, uint16_t rising_only, PinListener* listener, Tell tell, Strobe strobe) {
  // The strobe entry names no pin: it is for a single strobe.
  if (std::popcount(rising_only) != 1) strobe = nullptr;
  listeners_.push_back({mask, rising_only, listener, tell, strobe});
  update_watched();
}

void GpioPort::unlisten(PinListener* listener) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.listener == listener; });
  update_watched();
}

void GpioPort::listen_to(PinListener* listener, uint16_t mask) {
  for (auto& l : listeners_)
    if (l.listener == listener) l.mask = mask;
  update_watched();
}

void GpioPort::update_watched() {
  watched_ = watched_rising_ = 0;
  for (const auto& l : listeners_) {
    watched_ |= l.mask & ~l.rising_only;
    watched_rising_ |= l.mask & l.rising_only;
  }
  sole_ = listeners_.size() == 1 ? &listeners_.front() : nullptr;
  s_.listener = sole_ ? sole_->listener : nullptr;
  s_.strobe = sole_ ? sole_->strobe : nullptr;
  update_heed();
}

void GpioPort::set_af_level(unsigned pin, bool high) {
  const uint16_t bit = static_cast<uint16_t>(1u << pin);
  const uint16_t next = high ? (af_levels_ | bit) : (af_levels_ & ~bit);
  if (next == af_levels_) return;
  take_plain_levels();
  af_levels_ = next;
  resolve(bit);
}

void GpioPort::set_af_released(unsigned pin, bool released) {
  const uint16_t bit = static_cast<uint16_t>(1u << pin);
  const uint16_t next = released ? (af_released_ | bit) : (af_released_ & ~bit);
  if (next == af_released_) return;
  take_plain_levels();
  af_released_ = next;
  decode_modes();
  resolve(bit);
}

void GpioPort::set_analog_source(unsigned pin, std::function<double()> volts) {
  analog_source_.at(pin) = std::move(volts);
}

double GpioPort::analog_volts(unsigned pin) const {
  const auto& src = analog_source_.at(pin);
  if (src) return src();
  return level(pin) ? 3.3 : 0.0;
}

void GpioPort::write_odr(uint16_t next) {
  const auto touched = static_cast<uint16_t>(next ^ s_.odr);
  if (!(touched & ~s_.plain) && sole_) {
    // Only plain pins change, so no level but theirs; the listener hears of
    // those it watches.
    s_.odr = next;
    if (const auto told = static_cast<uint16_t>(touched & (watched_ | (next & watched_rising_))))
      sole_->tell(sole_->listener, told, s_.levels(), mcu_.now());
    return;
  }
  take_plain_levels();
  s_.odr = next;
  if (touched & ~s_.plain) {
    resolve(touched);
    return;
  }
  resolved_ ^= touched;
  if (touched & (watched_ | (next & watched_rising_))) tell(touched);
}

void port_write_odr(PortPath& p, uint16_t next) { p.port->write_odr(next); }
void port_write_odr(size_t port, uint32_t next) { g_path->ports[port].port->write_odr(static_cast<uint16_t>(next)); }

void GpioPort::resolve(uint16_t pins) {
  if (!(pins & ~s_.plain)) {
    // A plain pin is driven.
    const auto stopped_floating = static_cast<uint16_t>(floating_ & pins);
    floating_ = static_cast<uint16_t>(floating_ & ~pins);
    settle(static_cast<uint16_t>((resolved_ & ~pins) | (s_.odr & pins)));
    if (stopped_floating) tell_floating(stopped_floating);
    return;
  }
  const uint16_t out = s_.odr, af = af_levels_;
  const auto mcu_high = static_cast<uint16_t>((push_pull_ & out) | (af_push_pull_ & af));
  const auto strong_low = static_cast<uint16_t>((push_pull_ & ~out) | (open_drain_ & ~out) | (af_push_pull_ & ~af) |
                                                (af_open_drain_ & ~af) | device_low_);
  const auto strong_high = static_cast<uint16_t>(mcu_high | device_high_);
  const auto weak_high = static_cast<uint16_t>((input_pull_ & out) | pulled_up_);
  // A strong low wins; then a strong high, else a pull-up; a pull-down or
  // nothing reads low.
  const auto high = static_cast<uint16_t>(~strong_low & (strong_high | weak_high));
  if (const auto fought = static_cast<uint16_t>(pins & mcu_high & device_low_)) contention(fought);
  // Nothing on the net: no drive, no pull of the MCU's input or of a resistor.
  const auto weak_low = static_cast<uint16_t>((input_pull_ & ~out) | pulled_down_);
  const auto floating = static_cast<uint16_t>(~(strong_low | strong_high | weak_high | weak_low));
  const auto next_floating = static_cast<uint16_t>((floating_ & ~pins) | (floating & pins));
  const auto floating_changed = static_cast<uint16_t>(next_floating ^ floating_);
  floating_ = next_floating;  // before the level's listeners are told, so they see both
  settle(static_cast<uint16_t>((resolved_ & ~pins) | (high & pins)));
  if (floating_changed) tell_floating(floating_changed);
}

void GpioPort::tell_floating(uint16_t changed) {
  for (const auto& l : listeners_)
    if (const auto told = static_cast<uint16_t>(l.mask & changed)) l.listener->floating_changed(told, mcu_.now());
}

void GpioPort::tell(uint16_t changed) {
  const uint16_t levels = resolved_;
  const auto fallen = static_cast<uint16_t>(changed & ~levels);
  for (const auto& l : listeners_)
    if (const auto told = static_cast<uint16_t>(l.mask & changed & ~(fallen & l.rising_only)))
      l.tell(l.listener, told, levels, mcu_.now());
}

void GpioPort::contention(uint16_t pins) {
  for (unsigned pin = 0; pin < 16; ++pin) {
    if (!((pins >> pin) & 1u)) continue;
    mcu_.fault(std::string("contention on P") + name_ + std::to_string(pin) +
               ": the MCU drives high against a device driving low");
  }
}

}  // namespace vmcu
