#include "rtc.h"

#include "delays.h"
#include "misc.h"
#include "stm32f10x_bkp.h"
#include "stm32f10x_pwr.h"
#include "stm32f10x_rcc.h"
#include "tftpanel.h"

ftime_t ftime;

namespace {

// Without a working crystal the clock cannot run. Rather than hang the whole
// station at start-up, the wait for the crystal is limited, a short message
// says why the clock stands still, and the start-up goes on.
bool lse_started() {
  for (uint16_t waited = 0; RCC_GetFlagStatus(RCC_FLAG_LSERDY) == RESET; ++waited) {
    if (waited >= LSE_START_LIMIT_MS) {
      Putstring_Shadow(96, 106, "Нет кварца часов", WHITE, BLACK, 1, 2);
      delay_ms(3000);  // long enough to be read before the main screen replaces it
      return false;
    }
    delay_ms(1);
  }
  return true;
}

}  // namespace

void RTC_config() {
  // The power controller and the backup interface get their clocks before the
  // marker is read: with the clock off the read gives 0, and every reset would
  // be taken for a first start, losing the time.
  RCC_APB1PeriphClockCmd(RCC_APB1Periph_PWR | RCC_APB1Periph_BKP, ENABLE);
  if (BKP_ReadBackupRegister(BKP_DR1) == RTC_MARKER) {
    PWR_BackupAccessCmd(ENABLE);
    // The battery kept the crystal running; should it have died since, the
    // registers never synchronise, so it is checked first, with the same limit.
    if (lse_started()) {
      RTC_WaitForSynchro();
      RTC_ITConfig(RTC_IT_SEC, ENABLE);
      RTC_WaitForLastTask();
    }
  } else if (RTC_Configuration()) {
    RTC_WaitForLastTask();
    RTC_SetCounter(0);
    RTC_WaitForLastTask();
    BKP_WriteBackupRegister(BKP_DR1, RTC_MARKER);
  }
  // Without the crystal the marker stays unwritten, so the next start tries again.
  RCC_ClearFlag();
}

bool RTC_Configuration() {
  RCC_APB1PeriphClockCmd(RCC_APB1Periph_PWR | RCC_APB1Periph_BKP, ENABLE);
  PWR_BackupAccessCmd(ENABLE);
  BKP_DeInit();
  RCC_LSEConfig(RCC_LSE_ON);
  if (!lse_started()) return false;
  RCC_RTCCLKConfig(RCC_RTCCLKSource_LSE);
  RCC_RTCCLKCmd(ENABLE);
  RTC_WaitForSynchro();
  RTC_WaitForLastTask();
  RTC_ITConfig(RTC_IT_SEC, ENABLE);
  RTC_WaitForLastTask();
  RTC_SetPrescaler(32767);  // 32768 Hz / 32768 = one count a second
  RTC_WaitForLastTask();
  return true;
}

void NVIC_config() {
  const NVIC_InitTypeDef init = {RTC_IRQn, 0, 0, ENABLE};
  NVIC_Init(&init);
}

extern "C" void RTC_IRQHandler() {
  if (RTC_GetITStatus(RTC_IT_SEC) != RESET) {
    // A task may have just written the RTC (setting the clock); a new write
    // before that one has completed would be lost, so it is waited for first.
    RTC_WaitForLastTask();
    RTC_ClearITPendingBit(RTC_IT_SEC);
    RTC_WaitForLastTask();
  }
}

// Julian Day Number arithmetic of the Gregorian calendar, divisions truncating.
uint32_t FtimeToCounter() {
  const uint8_t a = static_cast<uint8_t>((14 - ftime.month) / 12);  // 1 for January and February
  const uint16_t y = static_cast<uint16_t>(ftime.year + 4800 - a);
  const uint8_t m = static_cast<uint8_t>(ftime.month + 12 * a - 3);  // March 0 .. February 11
  const uint32_t jdn = ftime.day + (153u * m + 2) / 5 + 365u * y + y / 4 - y / 100 + y / 400 - 32045u;
  return (jdn - JD0) * 86400u + ftime.hour * 3600u + ftime.minute * 60u + ftime.second;
}

void CounterToFtime(uint32_t counter) {
  const uint32_t a = counter / 86400u + JD0 + 32044u;
  const uint8_t b = static_cast<uint8_t>((4u * a + 3) / 146097u);
  const uint32_t c = a - (146097u * b) / 4;
  const uint8_t d = static_cast<uint8_t>((4u * c + 3) / 1461u);
  const uint32_t e = c - (1461u * d) / 4;
  const uint8_t m = static_cast<uint8_t>((5u * e + 2) / 153u);
  ftime.day = static_cast<uint8_t>(e - (153u * m + 2) / 5 + 1);
  ftime.month = static_cast<uint8_t>(m + 3 - 12 * (m / 10));
  ftime.year = static_cast<uint16_t>(100 * b + d - 4800 + m / 10);
  ftime.hour = static_cast<uint8_t>((counter / 3600u) % 24);
  ftime.minute = static_cast<uint8_t>((counter / 60u) % 60);
  ftime.second = static_cast<uint8_t>(counter % 60);

  const uint8_t a2 = static_cast<uint8_t>((14 - ftime.month) / 12);
  const uint16_t y2 = static_cast<uint16_t>(ftime.year - a2);
  const uint8_t m2 = static_cast<uint8_t>(ftime.month + 12 * a2 - 2);
  // 7000 is a multiple of 7 and keeps the sum positive.
  const uint16_t sum = static_cast<uint16_t>(ftime.day + y2 + y2 / 4 - y2 / 100 + y2 / 400 + (31 * m2) / 12 + 7000);
  ftime.dweek = sum % 7;
}
