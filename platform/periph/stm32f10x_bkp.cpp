#include "stm32f10x_bkp.h"

#include "stm32f10x_rcc.h"

namespace {
IoReg& data_register(uint16_t BKP_DR) { return *periph_at<IoReg>(BKP_BASE + BKP_DR); }
}  // namespace

// The domain is reset through RCC_BDCR: BDRST set, then released.
void BKP_DeInit() {
  RCC->BDCR |= RCC_BDCR_BDRST;
  RCC->BDCR &= ~RCC_BDCR_BDRST;
}

void BKP_WriteBackupRegister(uint16_t BKP_DR, uint16_t Data) { data_register(BKP_DR) = Data; }

uint16_t BKP_ReadBackupRegister(uint16_t BKP_DR) { return static_cast<uint16_t>(data_register(BKP_DR)); }
