#include "stm32f10x_rtc.h"

void RTC_ITConfig(uint16_t RTC_IT, FunctionalState NewState) {
  if (NewState != DISABLE) {
    RTC->CRH |= RTC_IT;
  } else {
    RTC->CRH &= static_cast<uint16_t>(~RTC_IT);
  }
}

void RTC_EnterConfigMode() { RTC->CRL |= RTC_CRL_CNF; }

void RTC_ExitConfigMode() { RTC->CRL &= static_cast<uint16_t>(~RTC_CRL_CNF); }

// The counter is read as two halves; when the high half changed meanwhile
// (the low half wrapped between the reads) the low half is read again.
uint32_t RTC_GetCounter() {
  uint32_t high = RTC->CNTH & 0xFFFFu;
  uint32_t low = RTC->CNTL & 0xFFFFu;
  const uint32_t high_again = RTC->CNTH & 0xFFFFu;
  if (high_again != high) {
    high = high_again;
    low = RTC->CNTL & 0xFFFFu;
  }
  return (high << 16) | low;
}

void RTC_SetCounter(uint32_t CounterValue) {
  RTC_EnterConfigMode();
  RTC->CNTH = CounterValue >> 16;
  RTC->CNTL = CounterValue & 0xFFFFu;
  RTC_ExitConfigMode();
}

void RTC_SetPrescaler(uint32_t PrescalerValue) {
  RTC_EnterConfigMode();
  RTC->PRLH = (PrescalerValue >> 16) & 0x000Fu;
  RTC->PRLL = PrescalerValue & 0xFFFFu;
  RTC_ExitConfigMode();
}

void RTC_WaitForLastTask() { wait_for_bits(RTC->CRL, RTC_FLAG_RTOFF, RTC_FLAG_RTOFF); }

void RTC_WaitForSynchro() {
  RTC->CRL &= static_cast<uint16_t>(~RTC_FLAG_RSF);
  wait_for_bits(RTC->CRL, RTC_FLAG_RSF, RTC_FLAG_RSF);
}

FlagStatus RTC_GetFlagStatus(uint16_t RTC_FLAG) { return (RTC->CRL & RTC_FLAG) ? SET : RESET; }

ITStatus RTC_GetITStatus(uint16_t RTC_IT) { return ((RTC->CRH & RTC_IT) && (RTC->CRL & RTC_IT)) ? SET : RESET; }

// The flags are cleared by writing 0; the other flags are written back as 1,
// which leaves them as they are.
void RTC_ClearITPendingBit(uint16_t RTC_IT) { RTC->CRL &= static_cast<uint16_t>(~RTC_IT); }
