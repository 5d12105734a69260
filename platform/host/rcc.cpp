#include "rcc.h"

#include "backup_domain.h"
#include "mcu.h"
#include "timer.h"

namespace vmcu {

namespace {
constexpr uint32_t kHsiOn = 1u << 0, kHsiRdy = 1u << 1, kHseOn = 1u << 16, kHseRdy = 1u << 17;
constexpr uint32_t kPllOn = 1u << 24, kPllRdy = 1u << 25;
constexpr uint32_t kResetFlags = 0xFC000000u;  // LPWR, WWDG, IWDG, SFT, POR, PIN
constexpr uint32_t kPorPinFlags = (1u << 27) | (1u << 26);
constexpr uint32_t kRmvf = 1u << 24;
}  // namespace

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
    case 0x00:
      // The oscillators and the PLL are ready as soon as they are switched on:
      // their start-up is short against everything the board models.
      cr_ = (value & ~(kHsiRdy | kHseRdy | kPllRdy)) | ((value & kHsiOn) ? kHsiRdy : 0) |
            ((value & kHseOn) ? kHseRdy : 0) | ((value & kPllOn) ? kPllRdy : 0);
      break;
    case 0x04: {
      // The system clock switch status follows the selection.
      const uint32_t sw = value & 3u;
      cfgr_ = (value & ~0xCu) | (sw << 2);
      break;
    }
    case 0x08: cir_ = value; break;
    case 0x0C: apb2rstr_ = value; break;
    case 0x10: apb1rstr_ = value; break;
    case 0x14: ahbenr_ = value; break;
    case 0x18: apb2enr_ = value; break;
    case 0x1C:
      apb1enr_ = value;
      mcu_.tim4().clock_changed();  // a timer without its clock stands still
      break;
    case 0x20: mcu_.backup().write_bdcr(value); break;
    case 0x24:
      csr_ = (csr_ & kResetFlags) | (value & ~kResetFlags & ~kRmvf);
      if (value & kRmvf) csr_ &= ~kResetFlags;
      break;
    default: break;
  }
}

}  // namespace vmcu
