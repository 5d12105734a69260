/*
 * Turns level changes on the SPI pins into selections, sampled bits and timing checks for a serial
 * chip's model. Two listeners feed cs_changed and sck_changed, which share the selection state and
 * the last edge times. A derived class takes bits in on_bit and supplies them from out_bit. Broken
 * timing limits end in limit_fault, which words them for the Mcu. SpiChipSelectWatch works apart
 * from the devices and reads both chip selects' levels itself.
 */
#include "spi_device.h"

#include <cstdio>

#include "race.h"
#include "spi.h"

namespace sim {

using vmcu::Drive;
using vmcu::Spi;

SpiDevice::SpiDevice(vmcu::Mcu& mcu, const std::string& name, Pin chip_select, const SpiTiming& timing)
    : mcu_(mcu),
      bus_(mcu.gpio('A')),
      cs_port_(mcu.gpio(chip_select.port)),
      cs_pin_(chip_select.pin),
      miso_driver_(bus_.add_driver(name)),
      timing_(timing),
      judge_cs_high_(vmcu::race::instrumented()) {
  bus_.listen(static_cast<uint16_t>(1u << Spi::kSckPin), &sck_watch_);
  cs_port_.listen(static_cast<uint16_t>(1u << cs_pin_), &cs_watch_);
  // A chip select already low here counts as selected, but on_select has not run and selected_at_
  // stays kNever, so the set-up time of this first selection is not judged.
  selected_ = !cs_port_.level(cs_pin_);
}

// The ports hold pointers to the two member watches, so both must come off before the members go.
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

// The edge count is unchanged, so this replaces the bit still waiting for its rising edge.
void SpiDevice::refresh_out(Time t) {
  if (selected_) drive_miso(out_bit(rising_, t));
}

// kNever makes each check that needs an earlier edge skip itself; the selection and its bit count
// stay.
void SpiDevice::forget_timing() { selected_at_ = deselected_at_ = last_rise_ = last_fall_ = kNever; }

// Only the pointer `what` is kept, so its text must outlive the selection. The next selection
// clears the limit.
void SpiDevice::limit_sck(double hz, const char* what) {
  command_max_hz_ = hz;
  command_limit_ = what;
}

// One fault per broken limit: the figure seen first is kept in its text (a
// clock's edges fall on whole nanoseconds, so its periods differ by one).
void SpiDevice::limit_fault(const std::string& limit, const std::string& seen) {
  const auto& faults = mcu_.faults();
  // The faults are sorted by text, so an entry starting with `limit` is found exactly here. After
  // "... minimum (40 ns)", a 41 ns case reuses the 40 ns text.
  const auto it = faults.lower_bound(limit);
  mcu_.fault(it != faults.end() && it->first.compare(0, limit.size(), limit) == 0 ? it->first : limit + seen);
}

void SpiDevice::timing_fault(const char* what, Time seen, Time min) {
  char limit[200], figure[64];
  std::snprintf(limit, sizeof limit, "%s: %s below the %llu ns minimum", timing_.part, what,
                static_cast<unsigned long long>(min));
  std::snprintf(figure, sizeof figure, " (%llu ns)", static_cast<unsigned long long>(seen));
  limit_fault(limit, figure);
}

void SpiDevice::cs_changed(bool high, Time t) {
  // A repeated level must not restart the selection and its bit count.
  if (high == !selected_) return;
  selected_ = !high;
  if (selected_) {
    if (deselected_at_ != kNever) {
      const Time gap = t - deselected_at_;
      if (gap < shortest_cs_high_) shortest_cs_high_ = gap;
      if (judge_cs_high_ && gap < timing_.min_cs_high)
        timing_fault("chip select high between commands", gap, timing_.min_cs_high);
    }
    selected_at_ = t;
    last_rise_ = last_fall_ = kNever;
    command_max_hz_ = 0;
    command_limit_ = nullptr;
    rising_ = 0;
    // Runs after the resets, so that it may call limit_sck, and before out_bit, so that the device
    // is ready to give its first bit.
    on_select(t);
    drive_miso(out_bit(0, t));
  } else {
    if (last_rise_ != kNever && t - last_rise_ < timing_.min_cs_hold)
      timing_fault("chip select hold after the last rising clock edge", t - last_rise_, timing_.min_cs_hold);
    deselected_at_ = t;
    drive_miso(-1);
    on_deselect(t);
  }
}

void SpiDevice::sck_changed(bool high, Time t) {
  if (!selected_) return;
  if (high) {
    if (last_rise_ == kNever && selected_at_ != kNever && t - selected_at_ < timing_.min_cs_setup)
      timing_fault("chip select set-up before the first rising clock edge", t - selected_at_, timing_.min_cs_setup);
    if (last_fall_ != kNever && t - last_fall_ < timing_.min_sck_low)
      timing_fault("clock low", t - last_fall_, timing_.min_sck_low);
    if (last_rise_ != kNever) {
      // Edges 50 ns apart give 1e9 / 50 = 20 MHz.
      const double hz = static_cast<double>(vmcu::kSecond) / static_cast<double>(t - last_rise_);
      const bool over_part = hz > timing_.max_sck_hz;
      if (over_part || (command_max_hz_ > 0 && hz > command_max_hz_)) {
        char limit[200], figure[64];
        std::snprintf(limit, sizeof limit, "%s: clock above the %g MHz %s", timing_.part,
                      (over_part ? timing_.max_sck_hz : command_max_hz_) / 1e6,
                      over_part ? "the part allows" : command_limit_);
        std::snprintf(figure, sizeof figure, " (%.1f MHz)", hz / 1e6);
        limit_fault(limit, figure);
      }
    }
    last_rise_ = t;
    // The count goes up only after on_bit, which therefore sees 0 for the first bit. In mode 0
    // out_bit(0) is put out at selection and out_bit(1) at the fall after the first rise; in mode
    // 3 the first fall comes before any rise and asks for out_bit(0) again.
    on_bit(bus_.level(Spi::kMosiPin), t);
    ++rising_;
  } else {
    if (last_rise_ != kNever && t - last_rise_ < timing_.min_sck_high)
      timing_fault("clock high", t - last_rise_, timing_.min_sck_high);
    last_fall_ = t;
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
    // With PA4 and PB6, port A's mask is 0x0030 (SCK and PA4), port B's 0x0040, and port C gets no
    // listener.
    uint16_t pins = port == 'A' ? static_cast<uint16_t>(1u << Spi::kSckPin) : 0;
    for (const Pin& cs : {touch_cs_, flash_cs_})
      if (cs.port == port) pins |= cs.mask();
    // Each PortWatch registers its own address with the port, so it lives on the heap, where
    // growth of the vector cannot move it.
    if (pins) watches_.push_back(std::make_unique<PortWatch>(*this, mcu_.gpio(port), pins));
  }
}

SpiChipSelectWatch::~SpiChipSelectWatch() = default;

void SpiChipSelectWatch::changed(vmcu::GpioPort& port, uint16_t changed) {
  if (!powered_) return;
  // Both levels are read afresh, since the selects may sit on different ports and a listener is
  // told of one.
  const bool touch_low = !mcu_.gpio(touch_cs_.port).level(touch_cs_.pin);
  const bool flash_low = !mcu_.gpio(flash_cs_.port).level(flash_cs_.pin);
  // Stays set until supply_off, so a later overlap is a fault even with the clock at rest.
  if (!touch_low && !flash_low) armed_ = true;
  // SCK also moves when CR1 sets its resting level; only a frame's clock counts.
  const bool clocking = &port == &mcu_.gpio('A') && (changed & (1u << Spi::kSckPin)) && mcu_.spi1().busy();
  if (touch_low && flash_low && (armed_ || clocking)) mcu_.fault(fault_);
}

}  // namespace sim
