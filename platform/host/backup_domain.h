// The battery-backed domain: the LSE oscillator and the RTC clock selection
// (the backup domain control register BDCR of RCC), the RTC, the backup data
// registers, and the power controller whose DBP bit lifts the domain's write
// protection.
//
//  - Write protection: BDCR, the RTC and the BKP registers ignore writes while
//    PWR_CR DBP is 0, as on the chip; each such write is recorded as a fault.
//  - LSE: ready kLseStartup after LSEON is set; a dead crystal never starts.
//  - RTCSEL can be chosen once; only a backup-domain reset (BDRST) frees it.
//    The RTC clock runs when the LSE is ready, selected and RTCEN is set.
//  - A system reset keeps the domain (it has the battery) but resets PWR, so
//    DBP is 0 again, and the RTC's control registers and RSF.
//  - Power off: with the battery the domain keeps everything and the LSE runs
//    on; without it the domain is lost and comes back at its reset values.
//    An RTC write not yet complete when VDD goes (configuration mode, or the
//    transfer to the core) is lost. The battery taken out while VDD is off
//    loses the domain at once.
#pragma once

#include <array>
#include <cstdint>

#include "event_queue.h"
#include "peripheral.h"
#include "rtc_model.h"

namespace vmcu {

class Mcu;

constexpr Time kLseStartup = 1500 * kMs;

// PWR: the control register (DBP among its bits) and the wake-up enable.
class PowerControl : public Peripheral {
 public:
  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;
  void reset() override { cr_ = csr_ = 0; }
  bool dbp() const { return (cr_ >> 8) & 1u; }

 private:
  uint32_t cr_ = 0, csr_ = 0;
};

class BackupDomain;

// BKP: the ten 16-bit data registers and the tamper and calibration controls.
class BackupRegisters : public Peripheral {
 public:
  explicit BackupRegisters(Mcu& mcu, BackupDomain& domain) : mcu_(mcu), domain_(domain) {}
  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;
  void clear() {
    dr_.fill(0);
    rtccr_ = cr_ = csr_ = 0;
  }

 private:
  friend class BackupDomain;
  Mcu& mcu_;
  BackupDomain& domain_;
  std::array<uint16_t, 10> dr_{};
  uint16_t rtccr_ = 0, cr_ = 0, csr_ = 0;
};

class BackupDomain {
 public:
  // Everything the battery keeps.
  struct Snapshot {
    bool battery = true;
    uint32_t bdcr = 0;  // LSEON, LSEBYP, RTCSEL, RTCEN
    RtcModel::Core rtc;
    std::array<uint16_t, 10> dr{};
    uint16_t rtccr = 0, bkp_cr = 0, bkp_csr = 0;
  };

  explicit BackupDomain(Mcu& mcu);
  ~BackupDomain();
  BackupDomain(const BackupDomain&) = delete;
  BackupDomain& operator=(const BackupDomain&) = delete;

  uint32_t read_bdcr() const;
  void write_bdcr(uint32_t v);
  Peripheral& rtc() { return rtc_; }
  Peripheral& bkp() { return bkp_; }
  Peripheral& pwr() { return pwr_; }
  void system_reset();

  bool write_enabled() const { return pwr_.dbp(); }

  // ---- the board's side ----
  void set_crystal_dead(bool dead);
  void set_battery(bool present);
  bool battery() const { return battery_; }
  // VDD goes away: without the battery the domain is lost.
  void power_off();
  void power_on() { vdd_ = true; }
  // The clock as if set on the device: the first-start marker in DR1, the RTC
  // configured and running from the LSE at 1 Hz, the counter at `counter`.
  void set_clock(uint32_t counter);

  Snapshot snapshot() const;
  void restore(const Snapshot& s);

  uint32_t counter() const { return rtc_.counter(); }
  uint16_t data_register(int n) const { return bkp_.dr_.at(static_cast<size_t>(n - 1)); }
  bool rtc_clock_running() const { return rtc_.clock_running(); }

 private:
  void domain_reset();
  void start_lse();
  void stop_lse();
  void update_rtc_clock();

  Mcu& mcu_;
  uint32_t bdcr_ = 0;  // without LSERDY, which is lse_ready_
  bool lse_ready_ = false;
  Time lse_ready_at_ = 0;
  uint64_t lse_event_ = 0;
  bool crystal_dead_ = false;
  bool battery_ = true;
  bool vdd_ = true;
  RtcModel rtc_;
  BackupRegisters bkp_;
  PowerControl pwr_;
};

}  // namespace vmcu
