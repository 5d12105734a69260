// ADC1: the 12-bit successive-approximation converter of the analog sensors.
//
// What is modelled, from the reference manual:
//  - power: ADON written 1 wakes the converter; written 1 again while on, with
//    no other bit of CR2 changed, starts a conversion; written 0 stops it;
//  - self-calibration: RSTCAL and CAL stay set while their work runs and are
//    cleared by the converter (one ADC clock for the reset of the calibration
//    registers, 83 for the calibration); a calibration needs the converter on
//    for at least two ADC clocks first;
//  - the regular group's rank 1 (SQR3), its sampling time (SMPR1/SMPR2),
//    software start (SWSTART, honoured only with EXTTRIG set and EXTSEL at
//    SWSTART), single and continuous mode, right or left alignment;
//  - timing: sampling time + 12.5 ADC clocks per conversion, the ADC clock being
//    PCLK2 divided by the ADCPRE bits of RCC_CFGR (both fixed when a run of
//    conversions starts); at the end of each conversion the result lands in DR
//    and sets EOC; reading DR clears EOC, as does writing 0 to it in SR;
//  - a change of the regular sequence (SQRx) or a software start during a
//    conversion restarts it on the sequence as it now stands.
// The converter is worked out when it is looked at, at each access to its
// registers, rather than by timed events: the firmware leaves it converting
// continuously all day long, which would otherwise cost an event every few
// microseconds. So the input of a conversion is taken when its result is first
// seen (within one register access of its end, for a firmware polling EOC)
// rather than at the end of its sampling time: the board's inputs change over
// seconds, not microseconds.
// Not modelled: scan mode (only rank 1 is converted), injected channels, the
// analog watchdog, DMA and the dual modes.
//
// Recorded as faults: a conversion or calibration with the ADC clock above its
// rated 14 MHz; a calibration requested with the converter off or powered for
// less than two ADC clocks; a conversion started within the converter's
// stabilisation time after power-up; a software start that cannot start
// anything; a channel whose pin is not an analog input.
#pragma once

#include <cstdint>

#include "event_queue.h"
#include "peripheral.h"

namespace vmcu {

class Mcu;

// The analog supply VDDA, which is also the converter's reference and the
// supply of the board's ratiometric sensors.
constexpr double kAnalogSupplyVolts = 3.3;
// Highest ADC clock the converter is rated for.
constexpr uint64_t kAdcClockMaxHz = 14'000'000;
// Power-up stabilisation time before the first conversion.
constexpr Time kAdcStabilisation = 1 * kUs;

class Adc : public Peripheral {
 public:
  explicit Adc(Mcu& mcu);
  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;
  void reset() override;

  // The ADC clock from the RCC configuration in force now.
  uint64_t clock_hz() const;
  // Sampling plus conversion time of `channel` at the present clock and sampling time.
  Time conversion_time(unsigned channel) const;
  // The code the converter gives for `volts` at its input: code k stands for
  // inputs above k - 1 LSB up to k LSB (0 V gives 0, VDDA and above 4095).
  // With the firmware's truncating conversions a whole mmHg or percent in the
  // world therefore reads back as itself.
  static uint16_t code_for(double volts);

  bool converting() {
    catch_up();
    return converting_;
  }

 private:
  static constexpr uint32_t kAdon = 1u << 0, kCont = 1u << 1, kCal = 1u << 2, kRstcal = 1u << 3;
  static constexpr uint32_t kAlign = 1u << 11, kExtselMask = 7u << 17, kExtselSwstart = 7u << 17;
  static constexpr uint32_t kExttrig = 1u << 20, kSwstart = 1u << 22, kTsvrefe = 1u << 23;
  static constexpr uint32_t kEoc = 1u << 1, kStrt = 1u << 4;

  // Brings the conversions and the calibration up to the present time.
  void catch_up();
  void write_cr2(uint32_t value);
  void start_conversion();
  void start_calibration_step(uint32_t bit, unsigned adc_cycles);
  void check_clock(const char* what);
  double input_volts(unsigned channel);
  Time adc_cycles(unsigned half_cycles) const;
  unsigned sample_half_cycles(unsigned channel) const;
  unsigned regular_channel() const { return sqr3_ & 0x1Fu; }  // rank 1 of the regular sequence

  Mcu& mcu_;
  uint32_t sr_ = 0, cr1_ = 0, cr2_ = 0, smpr1_ = 0, smpr2_ = 0;
  uint32_t jofr_[4] = {}, htr_ = 0xFFF, ltr_ = 0, sqr1_ = 0, sqr2_ = 0, sqr3_ = 0, jsqr_ = 0, dr_ = 0;
  Time powered_at_ = 0;
  // The run of conversions under way: its start, the time of one conversion,
  // its channel and mode, and the conversions of it already accounted for.
  bool converting_ = false;
  Time run_start_ = 0, run_period_ = 1;
  unsigned run_channel_ = 0;
  bool run_continuous_ = false;
  uint64_t run_done_ = 0;
  Time rstcal_end_ = 0, cal_end_ = 0;
};

}  // namespace vmcu
