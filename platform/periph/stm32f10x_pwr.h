// Power control: write access to the backup domain.
#pragma once

#include "stm32f10x.h"

constexpr uint32_t PWR_CR_DBP = 1u << 8;

// DBP: while it is 0 the backup domain (RCC_BDCR, RTC, BKP) ignores writes.
void PWR_BackupAccessCmd(FunctionalState NewState);
