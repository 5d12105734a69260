// A general-purpose timer of the virtual MCU: TIM4, whose channel 2 drives the
// backlight pin PB7.
//
// What is modelled, from the reference manual:
//  - the time base: the counter clock is the timer clock (the APB1 clock, twice
//    it when APB1 is divided) over PSC + 1; the counter counts up from 0 to
//    ARR and then starts again at 0 with an update event; CEN starts and stops
//    it where it stands; CNT can be read and written;
//  - the preload registers: PSC always, ARR with ARPE, CCR2 with OC2PE take
//    their new value at the next update event; without the preload ARR and
//    CCR2 take it at once; EGR.UG makes an update event now and restarts the
//    count at 0; every update event sets UIF in SR;
//  - output compare channel 2 (CC2S 00): frozen, forced active or inactive,
//    PWM mode 1 (active while CNT < CCR2) and PWM mode 2 (the reverse); CC2P
//    inverts it, CC2E enables it (a disabled output gives low);
//  - the output reaches PB7 only when that pin is an alternate-function
//    output and AFIO_MAPR leaves TIM4 on port B (remapped, channel 2 is on
//    PD13, which this package lacks, and PB7 is driven low).
//
// The output is worked out analytically, not tick by tick: at 7.2 kHz an event
// at each edge would cost more than the rest of the board together. The pin
// carries its true edges, each at its virtual time, while a device watches it
// (watch_output); otherwise its level is brought up to date at each access to
// the timer and at each update event that changes the output. Devices that
// measure the pin hear of every change of the waveform (on_output_change) and
// watch it for as long as they need.
//
// Recorded as faults: the counter running while the timer's clock is switched
// off (it stands still then, as on the chip); channel 2 running while PB7 is
// not an alternate-function output, or while TIM4 is remapped; counting modes and output modes not
// modelled (down, centre-aligned, one-pulse; match toggles).
// Not modelled: the other channels, inputs and slave modes, interrupts, DMA.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "event_queue.h"
#include "peripheral.h"

namespace vmcu {

class Mcu;

class Timer : public Peripheral {
 public:
  explicit Timer(Mcu& mcu);
  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;
  void reset() override;

  // The timer clock from the RCC configuration in force now.
  uint64_t clock_hz() const;
  // The RCC switched the timer's clock on or off.
  void clock_changed();
  // AFIO_MAPR's TIM4_REMAP changed.
  void remap_changed();

  // Channel 2's output as it stands now: the level the timer gives the pin.
  bool output_level();
  // The active (shadow) registers, which the preload registers load at an update.
  uint16_t active_prescaler() const { return psc_active_; }
  uint16_t active_reload() const { return arr_active_; }
  uint16_t active_compare2() const { return ccr2_active_; }

  // While at least one watcher asks for it, the pin gets every edge at its time.
  void watch_output(bool on);
  // Called after every change of channel 2's waveform (duty, period, start, stop).
  void on_output_change(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

 private:
  static constexpr unsigned kPin = 7;  // PB7

  uint64_t clk_now() const;
  Time time_of(uint64_t clk) const;
  uint64_t period_clocks() const { return (uint64_t{psc_active_} + 1) * (uint64_t{arr_active_} + 1); }
  bool running() const { return running_; }
  uint16_t count_at(uint64_t clk) const;
  bool ref_at(uint64_t clk) const;
  bool level_at(uint64_t clk) const;
  bool preload_pending() const;
  // Moves the counter to its state at `clk`: the updates on the way are applied.
  void update_event(uint64_t clk);
  void start_or_stop();
  void drive_pin(bool level);
  void refresh();
  void schedule_next();
  void on_event(uint64_t clk);
  void output_changed();
  void check();

  Mcu& mcu_;
  uint32_t cr1_ = 0, cr2_ = 0, smcr_ = 0, dier_ = 0, ccmr1_ = 0, ccmr2_ = 0, ccer_ = 0;
  uint32_t rcr_ = 0, bdtr_ = 0, dcr_ = 0;
  uint16_t psc_ = 0, arr_ = 0xFFFF, ccr_[4] = {};
  uint16_t psc_active_ = 0, arr_active_ = 0xFFFF, ccr2_active_ = 0;
  bool uif_ = false;
  uint64_t uif_checked_clk_ = 0;  // updates up to here are accounted for in uif_

  bool running_ = false;
  uint64_t hz_ = 0;
  uint64_t epoch_clk_ = 0;  // a timer clock at which the counter was at 0 with the prescaler at 0
  uint16_t cnt_stopped_ = 0;
  bool frozen_ref_ = false;  // the reference level a frozen output keeps

  int watchers_ = 0;
  uint64_t event_ = 0;
  uint64_t event_clk_ = 0;
  std::vector<std::function<void()>> listeners_;
};

}  // namespace vmcu
