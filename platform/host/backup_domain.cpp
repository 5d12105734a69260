#include "backup_domain.h"

#include <string>

#include "mcu.h"

namespace vmcu {

namespace {
constexpr uint32_t kLseOn = 1u << 0, kLseRdy = 1u << 1, kLseByp = 1u << 2;
constexpr uint32_t kRtcSelMsk = 3u << 8, kRtcSelLse = 1u << 8;
constexpr uint32_t kRtcEn = 1u << 15, kBdRst = 1u << 16;
constexpr uint32_t kKept = kLseOn | kLseByp | kRtcSelMsk | kRtcEn;

constexpr uint32_t kPwrCrBits = 0x1F3u;  // LPDS, PDDS, PVDE, PLS, DBP (CWUF, CSBF read 0)
constexpr uint32_t kPwrEwup = 1u << 8;

}  // namespace

// ---- PWR ----

uint32_t PowerControl::read(uint32_t offset) {
  if (offset == 0x00) return cr_;
  if (offset == 0x04) return csr_;
  return 0;
}

void PowerControl::write(uint32_t offset, uint32_t value) {
  if (offset == 0x00) cr_ = value & kPwrCrBits;
  if (offset == 0x04) csr_ = value & kPwrEwup;
}

// ---- BKP ----

uint32_t BackupRegisters::read(uint32_t offset) {
  if (offset >= 0x04 && offset <= 0x28) return dr_[(offset - 0x04) / 4];
  switch (offset) {
    case 0x2C: return rtccr_;
    case 0x30: return cr_;
    case 0x34: return csr_;
    default: return 0;
  }
}

void BackupRegisters::write(uint32_t offset, uint32_t value) {
  if (!domain_.write_enabled()) {
    const std::string reg =
        offset >= 0x04 && offset <= 0x28 ? "DR" + std::to_string((offset - 0x04) / 4 + 1) : "control register";
    mcu_.fault("write of BKP " + reg + " while the backup domain is write-protected (PWR_CR DBP 0)");
    return;
  }
  if (offset >= 0x04 && offset <= 0x28) {
    dr_[(offset - 0x04) / 4] = static_cast<uint16_t>(value);
    return;
  }
  switch (offset) {
    case 0x2C: rtccr_ = static_cast<uint16_t>(value & 0x3FFu); break;
    case 0x30: cr_ = static_cast<uint16_t>(value & 0x3u); break;
    case 0x34: csr_ = static_cast<uint16_t>(value & 0x4u); break;  // TPIE; CTE, CTI clear flags not modelled
    default: break;
  }
}

// ---- the domain ----

BackupDomain::BackupDomain(Mcu& mcu) : mcu_(mcu), rtc_(mcu, *this), bkp_(mcu, *this) {}

BackupDomain::~BackupDomain() { mcu_.events().cancel(lse_event_); }

uint32_t BackupDomain::read_bdcr() const { return bdcr_ | (lse_ready_ ? kLseRdy : 0); }

void BackupDomain::write_bdcr(uint32_t v) {
  if (!write_enabled()) {
    mcu_.fault("write of RCC BDCR while the backup domain is write-protected (PWR_CR DBP 0)");
    return;
  }
  if (v & kBdRst) {
    domain_reset();
    bdcr_ = kBdRst;
    return;
  }
  bdcr_ &= ~kBdRst;
  uint32_t sel = v & kRtcSelMsk;
  const uint32_t current = bdcr_ & kRtcSelMsk;
  if (current != 0 && sel != current) {
    mcu_.fault("RTC clock source changed without a backup-domain reset (ignored)");
    sel = current;
  }
  if (sel != 0 && sel != kRtcSelLse) mcu_.fault("RTC clock source other than the LSE selected (not modelled)");
  const bool was_on = bdcr_ & kLseOn;
  bdcr_ = (v & (kLseOn | kLseByp | kRtcEn)) | sel;
  const bool on = bdcr_ & kLseOn;
  if (on && !was_on) start_lse();
  if (!on && was_on) stop_lse();
  update_rtc_clock();
}

void BackupDomain::start_lse() {
  if (crystal_dead_) return;
  const Time at = mcu_.now() + ((bdcr_ & kLseByp) ? 0 : kLseStartup);
  lse_event_ = mcu_.schedule(at, [this] {
    lse_event_ = 0;
    lse_ready_ = true;
    lse_ready_at_ = mcu_.now();
    update_rtc_clock();
  });
}

void BackupDomain::stop_lse() {
  mcu_.events().cancel(lse_event_);
  lse_event_ = 0;
  lse_ready_ = false;
}

void BackupDomain::update_rtc_clock() {
  const bool run = lse_ready_ && (bdcr_ & kRtcEn) && (bdcr_ & kRtcSelMsk) == kRtcSelLse && !(bdcr_ & kBdRst);
  if (run) {
    rtc_.start_clock(lse_ready_at_);
  } else {
    rtc_.stop_clock();
  }
}

void BackupDomain::domain_reset() {
  stop_lse();
  bdcr_ = 0;
  rtc_.domain_reset();
  bkp_.clear();
}

void BackupDomain::system_reset() {
  pwr_.reset();
  rtc_.system_reset();
}

void BackupDomain::set_crystal_dead(bool dead) {
  crystal_dead_ = dead;
  if (dead) {
    stop_lse();
  } else if ((bdcr_ & kLseOn) && !lse_ready_ && !lse_event_) {
    start_lse();
  }
  update_rtc_clock();
}

void BackupDomain::power_off() {
  vdd_ = false;
  rtc_.power_off();
  if (!battery_) domain_reset();
}

void BackupDomain::set_battery(bool present) {
  battery_ = present;
  if (!battery_ && !vdd_) domain_reset();
}

void BackupDomain::set_clock(uint32_t counter) {
  Snapshot s;
  s.battery = battery_;
  s.bdcr = kLseOn | kRtcSelLse | kRtcEn;
  s.rtc = RtcModel::Core{0x7FFF, 0x7FFF, counter, 0xFFFFFFFF};
  s.dr[0] = 0xA5A5;
  restore(s);
}

BackupDomain::Snapshot BackupDomain::snapshot() const {
  Snapshot s;
  s.battery = battery_;
  s.bdcr = bdcr_ & kKept;
  s.rtc = rtc_.core();
  s.dr = bkp_.dr_;
  s.rtccr = bkp_.rtccr_;
  s.bkp_cr = bkp_.cr_;
  s.bkp_csr = bkp_.csr_;
  return s;
}

void BackupDomain::restore(const Snapshot& s) {
  domain_reset();
  battery_ = s.battery;
  if (!battery_) return;  // the domain was lost with the power
  bdcr_ = s.bdcr & kKept;
  // The LSE kept running on the battery.
  if ((bdcr_ & kLseOn) && !crystal_dead_) {
    lse_ready_ = true;
    lse_ready_at_ = mcu_.now();
  }
  rtc_.set_core(s.rtc);
  bkp_.dr_ = s.dr;
  bkp_.rtccr_ = s.rtccr;
  bkp_.cr_ = s.bkp_cr;
  bkp_.csr_ = s.bkp_csr;
  update_rtc_clock();
}

}  // namespace vmcu
