// Real-time clock: counter, prescaler, second interrupt and the two waits
// every RTC write needs (synchronisation after reset, write completion).
#pragma once

#include "stm32f10x.h"

// Interrupt sources: enable bits in CRH, their flags at the same places in CRL.
constexpr uint16_t RTC_IT_SEC = 0x0001;
constexpr uint16_t RTC_IT_ALR = 0x0002;
constexpr uint16_t RTC_IT_OW = 0x0004;

// CRL flags.
constexpr uint16_t RTC_FLAG_SEC = 0x0001;
constexpr uint16_t RTC_FLAG_ALR = 0x0002;
constexpr uint16_t RTC_FLAG_OW = 0x0004;
constexpr uint16_t RTC_FLAG_RSF = 0x0008;
constexpr uint16_t RTC_CRL_CNF = 0x0010;
constexpr uint16_t RTC_FLAG_RTOFF = 0x0020;

void RTC_ITConfig(uint16_t RTC_IT, FunctionalState NewState);
void RTC_EnterConfigMode();
void RTC_ExitConfigMode();
uint32_t RTC_GetCounter();
// Enters and leaves the configuration mode itself; the caller waits for the
// write to complete (RTC_WaitForLastTask) before relying on it.
void RTC_SetCounter(uint32_t CounterValue);
void RTC_SetPrescaler(uint32_t PrescalerValue);
void RTC_WaitForLastTask();
void RTC_WaitForSynchro();
FlagStatus RTC_GetFlagStatus(uint16_t RTC_FLAG);
ITStatus RTC_GetITStatus(uint16_t RTC_IT);
void RTC_ClearITPendingBit(uint16_t RTC_IT);
