#include "spi_device.h"

#include "spi.h"

namespace sim {

using vmcu::Drive;
using vmcu::Spi;

SpiDevice::SpiDevice(vmcu::Mcu& mcu, const std::string& name, Pin chip_select)
    : mcu_(mcu),
      bus_(mcu.gpio('A')),
      cs_port_(mcu.gpio(chip_select.port)),
      cs_pin_(chip_select.pin),
      miso_driver_(bus_.add_driver(name)) {
  bus_.listen(static_cast<uint16_t>(1u << Spi::kSckPin), &sck_watch_);
  cs_port_.listen(static_cast<uint16_t>(1u << cs_pin_), &cs_watch_);
  selected_ = !cs_port_.level(cs_pin_);
}

SpiDevice::~SpiDevice() {
  bus_.unlisten(&sck_watch_);
  cs_port_.unlisten(&cs_watch_);
}

void SpiDevice::Watch::pins_changed(uint16_t, uint16_t levels, Time t) {
  if (chip_select) {
    device.cs_changed((levels >> device.cs_pin_) & 1u, t);
  } else {
    device.sck_changed((levels >> Spi::kSckPin) & 1u, t);
  }
}

void SpiDevice::drive_miso(int bit) {
  bus_.drive(miso_driver_, Spi::kMisoPin, bit < 0 ? Drive::None : (bit ? Drive::High : Drive::Low));
}

void SpiDevice::refresh_out(Time t) {
  if (selected_) drive_miso(out_bit(rising_, t));
}

void SpiDevice::cs_changed(bool high, Time t) {
  if (high == !selected_) return;
  selected_ = !high;
  if (selected_) {
    rising_ = 0;
    on_select(t);
    drive_miso(out_bit(0, t));
  } else {
    drive_miso(-1);
    on_deselect(t);
  }
}

void SpiDevice::sck_changed(bool high, Time t) {
  if (!selected_) return;
  if (high) {
    on_bit(bus_.level(Spi::kMosiPin), t);
    ++rising_;
  } else {
    drive_miso(out_bit(rising_, t));
  }
}

// ---- the chip selects ----

std::string SpiChipSelectWatch::fault(Pin touch_cs, Pin flash_cs) {
  return "SPI1 chip selects " + touch_cs.name() + " (touch) and " + flash_cs.name() + " (dataflash) both low";
}

SpiChipSelectWatch::PortWatch::PortWatch(SpiChipSelectWatch& w, vmcu::GpioPort& p, uint16_t pins) : watch(w), port(p) {
  port.listen(pins, this);
}

SpiChipSelectWatch::PortWatch::~PortWatch() { port.unlisten(this); }

SpiChipSelectWatch::SpiChipSelectWatch(vmcu::Mcu& mcu, Pin touch_cs, Pin flash_cs)
    : mcu_(mcu), touch_cs_(touch_cs), flash_cs_(flash_cs), fault_(fault(touch_cs, flash_cs)) {
  // SCK on port A with whichever chip selects share it, then each other port.
  for (char port : {'A', 'B', 'C'}) {
    uint16_t pins = port == 'A' ? static_cast<uint16_t>(1u << Spi::kSckPin) : 0;
    for (const Pin& cs : {touch_cs_, flash_cs_})
      if (cs.port == port) pins |= cs.mask();
    if (pins) watches_.push_back(std::make_unique<PortWatch>(*this, mcu_.gpio(port), pins));
  }
}

SpiChipSelectWatch::~SpiChipSelectWatch() = default;

void SpiChipSelectWatch::changed(vmcu::GpioPort& port, uint16_t changed) {
  const bool touch_low = !mcu_.gpio(touch_cs_.port).level(touch_cs_.pin);
  const bool flash_low = !mcu_.gpio(flash_cs_.port).level(flash_cs_.pin);
  if (!touch_low && !flash_low) armed_ = true;
  // SCK also moves when CR1 sets its resting level; only a frame's clock counts.
  const bool clocking = &port == &mcu_.gpio('A') && (changed & (1u << Spi::kSckPin)) && mcu_.spi1().busy();
  if (touch_low && flash_low && (armed_ || clocking)) mcu_.fault(fault_);
}

}  // namespace sim
