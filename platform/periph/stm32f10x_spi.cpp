#include "stm32f10x_spi.h"

namespace {
// CR1 bits SPI_Init rewrites: everything but the enable bit and CRC control.
constexpr uint32_t kCr1Settings = 0xC000u | 0x0400u | 0x0800u | 0x0380u | 0x0038u | 0x0004u | 0x0003u;
}  // namespace

void SPI_Init(SPI_TypeDef* SPIx, const SPI_InitTypeDef* SPI_InitStruct) {
  const uint32_t settings = SPI_InitStruct->SPI_Direction | SPI_InitStruct->SPI_Mode | SPI_InitStruct->SPI_DataSize |
                            SPI_InitStruct->SPI_CPOL | SPI_InitStruct->SPI_CPHA | SPI_InitStruct->SPI_NSS |
                            SPI_InitStruct->SPI_BaudRatePrescaler | SPI_InitStruct->SPI_FirstBit;
  SPIx->CR1 = (SPIx->CR1 & ~kCr1Settings) | settings;
  SPIx->I2SCFGR &= ~static_cast<uint32_t>(SPI_I2SCFGR_I2SMOD);
  SPIx->CRCPR = SPI_InitStruct->SPI_CRCPolynomial;
}

void SPI_Cmd(SPI_TypeDef* SPIx, FunctionalState NewState) {
  if (NewState != DISABLE) {
    SPIx->CR1 |= SPI_CR1_SPE;
  } else {
    SPIx->CR1 &= ~static_cast<uint32_t>(SPI_CR1_SPE);
  }
}

void SPI_I2S_SendData(SPI_TypeDef* SPIx, uint16_t Data) { SPIx->DR = Data; }

uint16_t SPI_I2S_ReceiveData(SPI_TypeDef* SPIx) { return static_cast<uint16_t>(SPIx->DR); }

FlagStatus SPI_I2S_GetFlagStatus(SPI_TypeDef* SPIx, uint16_t SPI_I2S_FLAG) {
  return (SPIx->SR & SPI_I2S_FLAG) ? SET : RESET;
}
