/*
 * Keeps the clock registers as raw words and works the frequencies out of CFGR each time they are
 * asked for, so nothing cached can go stale. A write to CR or CFGR first settles the status bits,
 * then stores the word, and check_clocks() walks the resulting tree and records what is out of
 * range. Writes to the APB enable registers are stored, then announced to the MCU.
 */
#include "rcc.h"

#include <cstdio>

#include "backup_domain.h"
#include "flash_interface.h"
#include "mcu.h"
#include "timer.h"

namespace vmcu {

namespace {
constexpr uint32_t kHsiOn = 1u << 0, kHsiRdy = 1u << 1, kHseOn = 1u << 16, kHseRdy = 1u << 17;
constexpr uint32_t kPllOn = 1u << 24, kPllRdy = 1u << 25;
constexpr uint32_t kResetFlags = 0xFC000000u;  // LPWR, WWDG, IWDG, SFT, POR, PIN
constexpr uint32_t kPorPinFlags = (1u << 27) | (1u << 26);
constexpr uint32_t kRmvf = 1u << 24;

constexpr uint32_t kOscillatorHz = 8'000'000u;  // HSI, and the board's crystal
constexpr uint32_t kPllSrc = 1u << 16, kPllXtpre = 1u << 17;
constexpr uint32_t kPllFields = 0x003F0000u;  // PLLSRC, PLLXTPRE, PLLMUL
constexpr uint32_t kSwPll = 2u, kSwHse = 1u;

void limit(Mcu& mcu, const char* what, uint32_t hz, uint32_t max_hz) {
  if (hz <= max_hz) return;
  char buf[96];
  std::snprintf(buf, sizeof buf, "RCC: %s at %u Hz, above its %u Hz", what, hz, max_hz);
  mcu.fault(buf);
}
}  // namespace

// HSI reaches the PLL only halved; the crystal goes in whole, or halved with PLLXTPRE. With PLLSRC
// set, PLLXTPRE clear and a multiplier field of 7 this gives 8 MHz * 9 = 72 MHz. Field 15 would
// give 17 and is capped at 16.
uint32_t Rcc::pll_hz() const {
  const uint32_t source =
      (cfgr_ & kPllSrc) ? ((cfgr_ & kPllXtpre) ? kOscillatorHz / 2 : kOscillatorHz) : kOscillatorHz / 2;
  const uint32_t mul = ((cfgr_ >> 18) & 0xFu) + 2;
  return source * (mul > 16 ? 16 : mul);
}

uint32_t Rcc::sysclk_hz() const {
  // Reads the switch status (SWS), not the request (SW), so a refused switch leaves the frequency
  // as it was.
  switch ((cfgr_ >> 2) & 3u) {
    case 2: return pll_hz();
    default: return kOscillatorHz;  // HSI or HSE
  }
}

uint32_t Rcc::ahb_divider() const {
  const uint32_t hpre = (cfgr_ >> 4) & 0xFu;
  static constexpr uint32_t kDiv[8] = {2, 4, 8, 16, 64, 128, 256, 512};
  return hpre < 8 ? 1 : kDiv[hpre - 8];
}

uint32_t Rcc::apb1_divider() const {
  const uint32_t ppre = (cfgr_ >> 8) & 7u;
  // The top bit of the field turns division on: 4 gives 2, 5 gives 4, 7 gives 16.
  return ppre < 4 ? 1 : 2u << (ppre - 4);
}

uint32_t Rcc::apb2_divider() const {
  const uint32_t ppre = (cfgr_ >> 11) & 7u;
  return ppre < 4 ? 1 : 2u << (ppre - 4);
}

uint32_t Rcc::hclk_hz() const { return sysclk_hz() / ahb_divider(); }

uint32_t Rcc::pclk1_hz() const { return hclk_hz() / apb1_divider(); }

uint32_t Rcc::pclk2_hz() const { return hclk_hz() / apb2_divider(); }

// Divides by 2, 4, 6 or 8. From a 72 MHz PCLK2, field 1 gives 18 MHz, above the ADC's limit, and
// field 2 gives 12 MHz.
uint32_t Rcc::adcclk_hz() const { return pclk2_hz() / (2 * (((cfgr_ >> 14) & 3u) + 1)); }

void Rcc::check_clocks() {
  if (cr_ & kPllOn) limit(mcu_, "the PLL", pll_hz(), 72'000'000u);
  limit(mcu_, "SYSCLK", sysclk_hz(), 72'000'000u);
  limit(mcu_, "APB1", pclk1_hz(), 36'000'000u);
  limit(mcu_, "APB2", pclk2_hz(), 72'000'000u);
  limit(mcu_, "the ADC clock", adcclk_hz(), 14'000'000u);
  // Judged by the clock in effect, so two wait states must be set before the CFGR write that
  // switches to a 72 MHz PLL.
  const unsigned needed = sysclk_hz() <= 24'000'000u ? 0 : sysclk_hz() <= 48'000'000u ? 1 : 2;
  if (mcu_.flash().wait_states() < needed) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "FLASH: %u wait states at a SYSCLK of %u Hz (it needs %u)",
                  mcu_.flash().wait_states(), sysclk_hz(), needed);
    mcu_.fault(buf);
  }
}

void Rcc::reset() {
  cr_ = 0x00000083u;  // HSI on and ready, trim at mid-scale
  cfgr_ = cir_ = apb2rstr_ = apb1rstr_ = 0;
  ahbenr_ = 0x14;  // SRAM and flash interface clocks
  apb2enr_ = apb1enr_ = 0;
  csr_ = kPorPinFlags;
}

uint32_t Rcc::read(uint32_t offset) {
  switch (offset) {
    case 0x00: return cr_;
    case 0x04: return cfgr_;
    case 0x08: return cir_;
    case 0x0C: return apb2rstr_;
    case 0x10: return apb1rstr_;
    case 0x14: return ahbenr_;
    case 0x18: return apb2enr_;
    case 0x1C: return apb1enr_;
    case 0x20: return mcu_.backup().read_bdcr();
    case 0x24: return csr_;
    default: return 0;
  }
}

void Rcc::write(uint32_t offset, uint32_t value) {
  switch (offset) {
    case 0x00: {
      // The oscillators and the PLL are ready as soon as they are switched on
      // (the PLL once its source is): their start-up is short against
      // everything the board models.
      const bool hse = value & kHseOn;
      // The source is judged by the CFGR already stored, so PLLSRC has to be chosen before PLLON
      // is written.
      const bool pll_source = (cfgr_ & kPllSrc) ? hse : (value & kHsiOn);
      // Ready bits in the written value are dropped and rebuilt from the enable bits, so firmware
      // cannot set them itself.
      cr_ = (value & ~(kHsiRdy | kHseRdy | kPllRdy)) | ((value & kHsiOn) ? kHsiRdy : 0) | (hse ? kHseRdy : 0) |
            ((value & kPllOn) && pll_source ? kPllRdy : 0);
      check_clocks();
      break;
    }
    case 0x04: {
      // Writing the same PLL settings back is accepted, which lets firmware change the switch or
      // the bus dividers while the PLL runs.
      if ((cr_ & kPllOn) && ((value ^ cfgr_) & kPllFields)) {
        mcu_.fault("RCC: PLL settings written while the PLL runs (ignored)");
        value = (value & ~kPllFields) | (cfgr_ & kPllFields);
      }
      // The switch status follows the selection when that source is ready.
      const uint32_t sw = value & 3u;
      // Starts from the present status: a refused switch, or the value 3, keeps the old source
      // while SW still reads back as written.
      uint32_t sws = (cfgr_ >> 2) & 3u;
      if (sw == kSwPll && !(cr_ & kPllRdy)) {
        mcu_.fault("RCC: system clock switched to the PLL before it is ready");
      } else if (sw == kSwHse && !(cr_ & kHseRdy)) {
        mcu_.fault("RCC: system clock switched to HSE before it is ready");
      } else if (sw != 3u) {
        sws = sw;
      }
      cfgr_ = (value & ~0xCu) | (sws << 2);
      check_clocks();
      break;
    }
    case 0x08: cir_ = value; break;
    case 0x0C: apb2rstr_ = value; break;
    case 0x10: apb1rstr_ = value; break;
    case 0x14: ahbenr_ = value; break;
    case 0x18:
      apb2enr_ = value;
      mcu_.clock_gates_changed();
      break;
    case 0x1C:
      apb1enr_ = value;
      mcu_.clock_gates_changed();
      mcu_.tim4().clock_changed();  // a timer without its clock stands still
      break;
    case 0x20: mcu_.backup().write_bdcr(value); break;
    case 0x24:
      // The reset flags cannot be written, and RMVF is acted on but not stored, so it reads back
      // as 0.
      csr_ = (csr_ & kResetFlags) | (value & ~kResetFlags & ~kRmvf);
      if (value & kRmvf) csr_ &= ~kResetFlags;
      break;
    default: break;
  }
}

}  // namespace vmcu
