#include "spi_device.h"

#include "spi.h"

namespace sim {

using vmcu::Drive;
using vmcu::Spi;

SpiDevice::SpiDevice(vmcu::Mcu& mcu, const std::string& name, char cs_port, unsigned cs_pin)
    : mcu_(mcu),
      bus_(mcu.gpio('A')),
      cs_port_(mcu.gpio(cs_port)),
      cs_pin_(cs_pin),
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

namespace {
constexpr unsigned kTouchCs = 4, kFlashCs = 6;
}  // namespace

SpiChipSelectWatch::SpiChipSelectWatch(vmcu::Mcu& mcu) : mcu_(mcu) {
  mcu_.gpio('A').listen(static_cast<uint16_t>((1u << kTouchCs) | (1u << Spi::kSckPin)), this);
  mcu_.gpio('B').listen(static_cast<uint16_t>(1u << kFlashCs), this);
}

SpiChipSelectWatch::~SpiChipSelectWatch() {
  mcu_.gpio('A').unlisten(this);
  mcu_.gpio('B').unlisten(this);
}

// Port A reports pins 4 and 5, port B pin 6: the bits tell the ports apart.
void SpiChipSelectWatch::pins_changed(uint16_t changed, uint16_t, Time) {
  if (!powered_) return;
  const bool touch_low = !mcu_.gpio('A').level(kTouchCs), flash_low = !mcu_.gpio('B').level(kFlashCs);
  if (!touch_low && !flash_low) armed_ = true;
  // SCK also moves when CR1 sets its resting level; only a frame's clock counts.
  const bool clocking = (changed & (1u << Spi::kSckPin)) && mcu_.spi1().busy();
  if (touch_low && flash_low && (armed_ || clocking)) mcu_.fault(kFault);
}

}  // namespace sim
