#include "touch_converter.h"

#include <cmath>

namespace sim {

namespace {
constexpr unsigned kChannelX = 1, kChannelY = 5;
}  // namespace

TouchConverter::TouchConverter(vmcu::Mcu& mcu, TouchPanel& panel, Pin chip_select, Pin pen)
    : SpiDevice(mcu, "touch converter", chip_select, kSpiTiming),
      panel_(panel),
      pen_port_(mcu.gpio(pen.port)),
      pen_pin_(pen.pin),
      pen_driver_(pen_port_.add_driver("touch converter pen output")) {
  panel_.on_contact_change([this] { update_pen(); });
  update_pen();
}

uint16_t TouchConverter::single_ended(uint16_t raw, double plate_ohms) {
  const double path = kSwitchLowOhms + plate_ohms + kSwitchHighOhms;
  const double volts = (kSwitchLowOhms + plate_ohms * raw / 4095.0) / path;  // of the supply
  return static_cast<uint16_t>(std::lround(volts * 4095.0));
}

void TouchConverter::supply_on(Time) {
  forget_timing();
  pd_ = 0;
  control_bits_ = 0;
  has_result_ = false;
  converting_ = false;
  update_pen();
}

void TouchConverter::update_pen() {
  const bool low = panel_.pressed() && pd_ == 0 && !converting_;
  pen_port_.drive(pen_driver_, pen_pin_, low ? vmcu::Drive::Low : vmcu::Drive::None);
}

void TouchConverter::on_select(Time) {
  control_bits_ = 0;
  has_result_ = false;
}

void TouchConverter::on_deselect(Time) {
  control_bits_ = 0;
  has_result_ = false;
  converting_ = false;
  update_pen();
}

void TouchConverter::on_bit(bool mosi, Time) {
  if (control_bits_ == 0) {
    if (!mosi) return;
    control_ = 1;
    control_bits_ = 1;
    converting_ = true;
    update_pen();
    return;
  }
  control_ = static_cast<uint8_t>(control_ << 1 | (mosi ? 1u : 0u));
  if (++control_bits_ == 8) control(control_, rising_edges() + 1);
}

void TouchConverter::control(uint8_t byte, uint64_t rising_done) {
  control_bits_ = 0;
  last_control_ = byte;
  ++conversions_;
  const unsigned channel = (byte >> 4) & 7u;
  const bool eight_bits = (byte & 0x08u) != 0;
  const uint8_t pd = byte & 3u;
  pd_ = pd == 2 ? 1 : pd;
  const bool single = (byte & 0x04u) != 0;
  uint16_t value = 0;
  if (channel == kChannelX || channel == kChannelY) {
    const TouchPanel::Plate plate = channel == kChannelX ? TouchPanel::Plate::X : TouchPanel::Plate::Y;
    value = panel_.read(plate);
    if (single && panel_.pressed()) value = single_ended(value, panel_.plate_ohms(plate));
  }
  if (eight_bits) {
    frame_ = static_cast<uint16_t>((value >> 4) << 7);
    frame_data_bits_ = 9;
  } else {
    frame_ = static_cast<uint16_t>(value << 3);
    frame_data_bits_ = 13;
  }
  frame_start_ = rising_done;
  has_result_ = true;
}

int TouchConverter::out_bit(uint64_t rising, Time) {
  if (!has_result_ || rising < frame_start_) return 0;
  const uint64_t j = rising - frame_start_;
  if (j >= frame_data_bits_ && converting_ && control_bits_ == 0) {
    converting_ = false;  // the last result bit is out: the converter rests
    update_pen();
  }
  return j < 16 ? (frame_ >> (15 - j)) & 1u : 0;
}

}  // namespace sim
