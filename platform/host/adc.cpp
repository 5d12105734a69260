#include "adc.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "mcu.h"
#include "rcc.h"

namespace vmcu {

namespace {

// Sampling times selected by the SMPx fields, in half ADC clocks.
constexpr unsigned kSampleHalfCycles[8] = {3, 15, 27, 57, 83, 111, 143, 479};
constexpr unsigned kConversionHalfCycles = 25;  // 12.5 clocks of successive approximation
constexpr unsigned kResetCalibrationCycles = 1;
constexpr unsigned kCalibrationCycles = 83;
constexpr unsigned kCalibrationPowerCycles = 2;

// Where the channels of ADC1 come in: PA0..PA7, PB0, PB1, PC0..PC5.
struct ChannelPin {
  char port;
  unsigned pin;
};
constexpr ChannelPin kChannelPins[16] = {{'A', 0}, {'A', 1}, {'A', 2}, {'A', 3}, {'A', 4}, {'A', 5},
                                         {'A', 6}, {'A', 7}, {'B', 0}, {'B', 1}, {'C', 0}, {'C', 1},
                                         {'C', 2}, {'C', 3}, {'C', 4}, {'C', 5}};
// The internal channels: temperature sensor (about 25 °C) and reference voltage.
constexpr double kTempSensorVolts = 1.43;
constexpr double kVrefintVolts = 1.20;

}  // namespace

Adc::Adc(Mcu& mcu) : mcu_(mcu) {}

void Adc::reset() {
  sr_ = cr1_ = cr2_ = smpr1_ = smpr2_ = ltr_ = sqr1_ = sqr2_ = sqr3_ = jsqr_ = dr_ = 0;
  for (auto& j : jofr_) j = 0;
  htr_ = 0xFFF;
  converting_ = false;
}

uint64_t Adc::clock_hz() const {
  const Rcc& rcc = mcu_.rcc();
  const uint32_t cfgr = rcc.cfgr();
  const uint64_t pclk2 = kCoreClockHz / rcc.ahb_divider() / rcc.apb2_divider();
  const uint64_t adcpre = 2 * (((cfgr >> 14) & 3u) + 1);
  return pclk2 / adcpre;
}

Time Adc::adc_cycles(unsigned half_cycles) const { return static_cast<Time>(half_cycles) * kSecond / (2 * clock_hz()); }

unsigned Adc::sample_half_cycles(unsigned channel) const {
  const uint32_t smp = channel < 10 ? smpr2_ >> (channel * 3) : smpr1_ >> ((channel - 10) * 3);
  return kSampleHalfCycles[smp & 7u];
}

Time Adc::conversion_time(unsigned channel) const {
  return adc_cycles(sample_half_cycles(channel) + kConversionHalfCycles);
}

uint16_t Adc::code_for(double volts) {
  const double steps = std::ceil(volts / kAnalogSupplyVolts * 4096.0);
  if (!(steps > 0)) return 0;
  return steps >= 4095 ? 4095 : static_cast<uint16_t>(steps);
}

void Adc::catch_up() {
  const Time now = mcu_.now();
  if ((cr2_ & kRstcal) && now >= rstcal_end_) cr2_ &= ~kRstcal;
  if ((cr2_ & kCal) && now >= cal_end_) cr2_ &= ~kCal;
  if (!converting_) return;
  uint64_t done = (now - run_start_) / run_period_;
  if (!run_continuous_ && done > 1) done = 1;
  if (done == run_done_) return;
  run_done_ = done;
  const uint16_t code = code_for(input_volts(run_channel_));
  dr_ = (cr2_ & kAlign) ? static_cast<uint32_t>(code) << 4 : code;
  sr_ |= kEoc;
  if (!run_continuous_) converting_ = false;
}

uint32_t Adc::read(uint32_t offset) {
  catch_up();
  switch (offset) {
    case 0x00: return sr_;
    case 0x04: return cr1_;
    case 0x08: return cr2_;
    case 0x0C: return smpr1_;
    case 0x10: return smpr2_;
    case 0x14:
    case 0x18:
    case 0x1C:
    case 0x20: return jofr_[(offset - 0x14) / 4];
    case 0x24: return htr_;
    case 0x28: return ltr_;
    case 0x2C: return sqr1_;
    case 0x30: return sqr2_;
    case 0x34: return sqr3_;
    case 0x38: return jsqr_;
    case 0x4C: sr_ &= ~kEoc; return dr_;
    default: return 0;  // injected data registers: the injected group is not modelled
  }
}

void Adc::write(uint32_t offset, uint32_t value) {
  catch_up();
  switch (offset) {
    case 0x00: sr_ &= value & 0x1Fu; break;  // flags are cleared by writing 0
    case 0x04: cr1_ = value & 0x00CFFFFFu; break;
    case 0x08: write_cr2(value); break;
    case 0x0C: smpr1_ = value & 0x00FFFFFFu; break;
    case 0x10: smpr2_ = value & 0x3FFFFFFFu; break;
    case 0x14:
    case 0x18:
    case 0x1C:
    case 0x20: jofr_[(offset - 0x14) / 4] = value & 0xFFFu; break;
    case 0x24: htr_ = value & 0xFFFu; break;
    case 0x28: ltr_ = value & 0xFFFu; break;
    case 0x2C:
    case 0x30:
    case 0x34:
      if (offset == 0x2C) sqr1_ = value & 0x00FFFFFFu;
      if (offset == 0x30) sqr2_ = value & 0x3FFFFFFFu;
      if (offset == 0x34) sqr3_ = value & 0x3FFFFFFFu;
      if (converting_) start_conversion();
      break;
    case 0x38: jsqr_ = value & 0x003FFFFFu; break;
    default: break;
  }
}

void Adc::write_cr2(uint32_t value) {
  const uint32_t old = cr2_;
  // CAL and RSTCAL stay set until their work is done; SWSTART never reads back
  // set, since it is taken at once.
  cr2_ = (value & 0x00FEF90Fu & ~kSwstart) | (old & (kCal | kRstcal));

  if (!(value & kAdon)) {
    // Powered down: nothing runs, a calibration request included.
    converting_ = false;
    cr2_ &= ~(kCal | kRstcal);
    if (value & (kCal | kRstcal)) mcu_.fault("ADC1 calibration requested while the converter is off");
    return;
  }
  if (!(old & kAdon)) {
    powered_at_ = mcu_.now();
  } else if (value == old && !(value & kSwstart)) {
    start_conversion();  // ADON written again with nothing else changed
  }
  if ((value & kRstcal) && !(old & kRstcal)) start_calibration_step(kRstcal, kResetCalibrationCycles);
  if ((value & kCal) && !(old & kCal)) start_calibration_step(kCal, kCalibrationCycles);
  if (value & kSwstart) {
    if ((value & kExttrig) && (value & kExtselMask) == kExtselSwstart) {
      start_conversion();
    } else {
      mcu_.fault("ADC1 software start ignored: EXTTRIG is off or EXTSEL is not SWSTART");
    }
  }
}

void Adc::start_calibration_step(uint32_t bit, unsigned adc_cycles_needed) {
  if (bit == kCal && mcu_.now() < powered_at_ + adc_cycles(2 * kCalibrationPowerCycles))
    mcu_.fault("ADC1 calibration started less than two ADC clocks after power-up");
  check_clock(bit == kCal ? "calibrates" : "resets its calibration");
  (bit == kCal ? cal_end_ : rstcal_end_) = mcu_.now() + adc_cycles(2 * adc_cycles_needed);
}

void Adc::check_clock(const char* what) {
  const uint64_t hz = clock_hz();
  if (hz <= kAdcClockMaxHz) return;
  char buf[96];
  std::snprintf(buf, sizeof buf, "ADC1 %s with its clock at %.1f MHz, above the rated 14 MHz", what,
                static_cast<double>(hz) / 1e6);
  mcu_.fault(buf);
}

void Adc::start_conversion() {
  if (mcu_.now() < powered_at_ + kAdcStabilisation)
    mcu_.fault("ADC1 conversion started before the converter had stabilised after power-up");
  check_clock("converts");
  converting_ = true;
  run_start_ = mcu_.now();
  run_channel_ = regular_channel();
  run_period_ = conversion_time(run_channel_);
  run_continuous_ = cr2_ & kCont;
  run_done_ = 0;
  sr_ |= kStrt;
}

double Adc::input_volts(unsigned channel) {
  if (channel == 16) return (cr2_ & kTsvrefe) ? kTempSensorVolts : 0.0;
  if (channel == 17) return (cr2_ & kTsvrefe) ? kVrefintVolts : 0.0;
  if (channel > 17) return 0.0;
  const ChannelPin cp = kChannelPins[channel];
  GpioPort& port = mcu_.gpio(cp.port);
  if (port.mode(cp.pin) == PinMode::Analog) return port.analog_volts(cp.pin);
  // A pin left digital converts the level on its net, as its input buffer sees it.
  mcu_.fault(std::string("ADC1 converts channel ") + std::to_string(channel) + " but P" + cp.port +
             std::to_string(cp.pin) + " is not an analog input");
  return port.level(cp.pin) ? kAnalogSupplyVolts : 0.0;
}

}  // namespace vmcu
