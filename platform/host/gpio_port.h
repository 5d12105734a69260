// One GPIO port of the virtual MCU and the nets of its sixteen pins.
//
// A pin's level is resolved from everything on its net:
//  - the MCU's own drive, from the pin's mode: push-pull output drives the
//    output register's bit; open-drain drives low for 0 and floats for 1;
//    alternate-function outputs drive the level the peripheral gives
//    (set_af_level); inputs do not drive; input with pull adds a weak pull
//    chosen by the output register's bit;
//  - the board devices attached to the net, each driving low, high or nothing;
//  - an external resistor (pull-up or pull-down) fitted on the board.
// A strong low wins over everything (several drivers on one net: the wired-AND
// of an open-drain bus; a push-pull high against a device's low is recorded as
// a contention fault). Otherwise a strong high, then weak pulls; a net with
// nothing on it reads low, and is floating (a trace shows it so).
//
// The input register gives the resolved level of every pin except analog
// inputs, which read 0, as on the chip.
//
// The port keeps one mask per mode and per kind of board drive, so a change
// resolves all its pins at once, and the mask of the pins some device
// watches, so a change nobody watches tells nobody. Its output register and
// levels live in the register path (PortPath, bus_path.h), where the
// firmware's output writes reach them inline: a push-pull pin no device
// drives is at its output bit's level, so such a write is the register's
// alone unless a device watches the pin. A device whose class is `final` is
// told of changes by a direct call.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <type_traits>
#include <functional>
#include <string>
#include <vector>

#include "bus_path.h"
#include "event_queue.h"
#include "peripheral.h"

namespace vmcu {

class Mcu;

enum class Drive : uint8_t { None, Low, High };
enum class Pull : uint8_t { None, Down, Up };

// What a pin is configured as (CNF/MODE decoded).
enum class PinMode : uint8_t { Analog, Floating, InputPull, OutPushPull, OutOpenDrain, AfPushPull, AfOpenDrain };

// A board device's connection to one or more pins of a port.
class PinListener {
 public:
  virtual ~PinListener() = default;
  // `changed` pins of the port took the levels in `levels` at virtual time `t`.
  virtual void pins_changed(uint16_t changed, uint16_t levels, Time t) = 0;
  // The core read the port's input register at `t`. A device on a bus whose
  // timing depends on when the master samples can check that instant.
  virtual void input_sampled(Time) {}
  // `changed` pins of the port began or ceased to float (nothing drives or
  // pulls them) at `t`, with or without a change of level.
  virtual void floating_changed(uint16_t /*changed*/, Time) {}
};

class GpioPort final : public Peripheral {
 public:
  GpioPort(Mcu& mcu, char name);

  uint32_t read(uint32_t offset) override { return offset == kOdr ? s_.odr : read_other(offset); }
  void write(uint32_t offset, uint32_t value) override {
    if (offset == kOdr)
      vmcu::write_odr(s_, static_cast<uint16_t>(value));
    else
      write_other(offset, value);
  }
  // A bit-band write: the bit of the output register changes alone.
  void write_bit(uint32_t offset, unsigned bit, uint32_t value) {
    if (offset != kOdr) {
      write_bit_other(offset, bit, value);
      return;
    }
    const auto pin = static_cast<uint16_t>(1u << bit);  // bits 16..31 hold nothing
    vmcu::write_odr(s_, static_cast<uint16_t>((value & 1u) ? (s_.odr | pin) : (s_.odr & ~pin)));
  }
  void reset() override;
  // The port's clock went on or off (the MCU's clock gates).
  void set_open(bool open) {
    s_.open = open;
    update_heed();
  }

  char name() const { return name_; }
  PinMode mode(unsigned pin) const;
  uint16_t odr() const { return s_.odr; }
  uint16_t levels() const { return s_.levels(); }
  bool level(unsigned pin) const { return (levels() >> pin) & 1u; }
  // Whether the MCU itself drives the pin (an output mode), and to which level.
  bool mcu_drives(unsigned pin) const;
  // The pins nothing drives or pulls, by the MCU, a device or a resistor:
  // they read low, but no level is put on them.
  uint16_t floating() const { return floating_; }

  // ---- the board side ----
  // A device that drives pins gets a driver slot; it then sets its drive per pin.
  int add_driver(const std::string& who);
  void drive(int driver, unsigned pin, Drive d);
  void set_external_pull(unsigned pin, Pull p);
  // Devices told of every level change of the pins in `mask`.
  // Of the pins in `rising_only`, only the rising edges are told: a strobe
  // whose falling edge means nothing to the device.
  void listen(uint16_t mask, PinListener* listener, uint16_t rising_only = 0) {
    listen(mask, rising_only, listener, &tell_virtual, nullptr);
  }
  // A final one is called directly; one with a strobe (a single pin in
  // `rising_only`) and a `strobe_rose(levels)` is told there of the strobe's
  // rise by the register path itself, when a bit-band write raises it while
  // the listener is the port's only one.
  template <typename L>
  requires std::is_final_v<L> && std::derived_from<L, PinListener>
  void listen(uint16_t mask, L* listener, uint16_t rising_only = 0) {
    Strobe strobe = nullptr;
    if constexpr (requires(L & l, uint16_t levels) { l.strobe_rose(levels); })
      strobe = [](PinListener* l, uint32_t levels) { static_cast<L*>(l)->strobe_rose(static_cast<uint16_t>(levels)); };
    listen(
        mask, rising_only, listener,
        [](PinListener* l, uint16_t changed, uint16_t levels, Time t) {
          static_cast<L*>(l)->pins_changed(changed, levels, t);
        },
        strobe);
  }
  void unlisten(PinListener* listener);
  // A listener's pins, changed: a device that needs a line only at times.
  void listen_to(PinListener* listener, uint16_t mask);
  // An alternate-function output's level, given by its peripheral.
  void set_af_level(unsigned pin, bool high);
  // An alternate-function pin whose peripheral does not drive it (the SPI
  // master's MISO input): it behaves as a floating input whatever its mode.
  void set_af_released(unsigned pin, bool released);

  // An analog source on a pin (a sensor's output voltage), read by the ADC.
  void set_analog_source(unsigned pin, std::function<double()> volts);
  double analog_volts(unsigned pin) const;

 private:
  static void tell_virtual(PinListener* l, uint16_t changed, uint16_t levels, Time t) {
    l->pins_changed(changed, levels, t);
  }
  static constexpr uint32_t kOdr = 0x0C;
  // The other registers, out of line like tell and resolve: the output
  // register's path then needs no registers saved.
  [[gnu::noinline]] uint32_t read_other(uint32_t offset);
  [[gnu::noinline]] void write_other(uint32_t offset, uint32_t value);
  [[gnu::noinline]] void write_bit_other(uint32_t offset, unsigned bit, uint32_t value);
  friend void port_write_odr(PortPath& p, uint16_t next);
  friend void port_write_odr(size_t port, uint32_t next);
  // An output write the port must hear of; with one listener and only plain
  // pins changed, that listener is told directly.
  void write_odr(uint16_t next);
  // Inside the port every pin's level is kept in resolved_: each change of
  // the port's state first takes the plain pins' levels from the output
  // register, where the inline path left them.
  void take_plain_levels() { resolved_ = s_.levels(); }
  void listen(uint16_t mask, uint16_t rising_only, PinListener* listener, Tell tell, Strobe strobe);
  [[gnu::noinline]] void resolve(uint16_t pins);
  // The pins take their new levels; the devices listening to a pin that
  // changed are told.
  void settle(uint16_t next) {
    const auto changed = static_cast<uint16_t>(next ^ resolved_);
    resolved_ = next;
    s_.fixed = static_cast<uint16_t>(next & ~s_.plain);
    if ((changed & watched_) | (changed & next & watched_rising_)) tell(changed);
  }
  [[gnu::noinline]] void tell(uint16_t changed);
  [[gnu::cold, gnu::noinline]] void tell_floating(uint16_t changed);
  void update_watched();
  [[gnu::cold, gnu::noinline]] void contention(uint16_t pins);
  void decode_modes();
  void update_plain() {
    s_.plain = static_cast<uint16_t>(push_pull_ & ~(device_low_ | device_high_));
    s_.fixed = static_cast<uint16_t>(resolved_ & ~s_.plain);
    update_heed();
  }
  void update_heed() {
    s_.heed_fall = s_.open ? static_cast<uint16_t>(~s_.plain | watched_) : 0xFFFF;
    s_.heed_rise = static_cast<uint16_t>(s_.heed_fall | watched_rising_);
    // The one listener's strobe, plain: the inline path tells it of its rise.
    s_.strobe_pin =
        s_.open && sole_ && sole_->strobe ? static_cast<uint16_t>(sole_->mask & sole_->rising_only & s_.plain) : 0;
  }
  uint32_t config(unsigned pin) const { return ((pin < 8 ? crl_ : crh_) >> ((pin % 8) * 4)) & 0xFu; }

  Mcu& mcu_;
  char name_;
  PortPath& s_;  // the output register and the levels
  // Every pin's level as the port last resolved it (the plain pins' may
  // since have changed with the output register).
  uint16_t resolved_ = 0;
  uint32_t crl_ = 0, crh_ = 0, lckr_ = 0;
  uint16_t af_levels_ = 0;
  // The pins in each mode, decoded from CRL/CRH; a released alternate-function
  // pin is in none of them (it floats).
  uint16_t analog_ = 0, push_pull_ = 0, open_drain_ = 0, af_push_pull_ = 0, af_open_drain_ = 0, input_pull_ = 0;
  // Pins some device drives low, drives high; pins with an external pull-up,
  // pull-down.
  uint16_t device_low_ = 0, device_high_ = 0, pulled_up_ = 0, pulled_down_ = 0;
  // Pins nothing drives or pulls.
  uint16_t floating_ = 0;
  // Alternate-function pins their peripheral does not drive.
  uint16_t af_released_ = 0;
  struct Driver {
    std::string who;
    std::array<Drive, 16> drive{};
  };
  std::vector<Driver> drivers_;
  // How many devices drive each pin low and high, kept with the drivers.
  std::array<uint8_t, 16> devices_low_{}, devices_high_{};
  struct Listener {
    uint16_t mask;
    uint16_t rising_only;
    PinListener* listener;
    Tell tell;
    Strobe strobe;  // or null
  };
  std::vector<Listener> listeners_;
  // The pins some listener watches on both edges, on the rising edge only.
  uint16_t watched_ = 0, watched_rising_ = 0;
  // The one listener, when there is only one (else null).
  const Listener* sole_ = nullptr;
  std::array<std::function<double()>, 16> analog_source_{};
};

}  // namespace vmcu
