#include "stm32f10x_pwr.h"

void PWR_BackupAccessCmd(FunctionalState NewState) {
  if (NewState != DISABLE) {
    PWR->CR |= PWR_CR_DBP;
  } else {
    PWR->CR &= ~PWR_CR_DBP;
  }
}
