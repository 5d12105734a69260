// Serial peripheral interface: set-up, enable, the data register and the
// status flags. Only what the station uses: SPI mode (no I2S), no CRC, no DMA.
#pragma once

#include "stm32f10x.h"

// ---- CR1 fields ----
constexpr uint16_t SPI_Direction_2Lines_FullDuplex = 0x0000;
constexpr uint16_t SPI_Direction_2Lines_RxOnly = 0x0400;  // RXONLY
constexpr uint16_t SPI_Direction_1Line_Rx = 0x8000;       // BIDIMODE
constexpr uint16_t SPI_Direction_1Line_Tx = 0xC000;       // BIDIMODE | BIDIOE

// A master keeps its internal slave select high (SSI), or with a software
// slave select it would see itself addressed and drop out of master mode.
constexpr uint16_t SPI_Mode_Master = 0x0104;  // MSTR | SSI
constexpr uint16_t SPI_Mode_Slave = 0x0000;

constexpr uint16_t SPI_DataSize_16b = 0x0800;  // DFF
constexpr uint16_t SPI_DataSize_8b = 0x0000;

constexpr uint16_t SPI_CPOL_Low = 0x0000;
constexpr uint16_t SPI_CPOL_High = 0x0002;
constexpr uint16_t SPI_CPHA_1Edge = 0x0000;
constexpr uint16_t SPI_CPHA_2Edge = 0x0001;

constexpr uint16_t SPI_NSS_Soft = 0x0200;  // SSM
constexpr uint16_t SPI_NSS_Hard = 0x0000;

// BR[2:0] in bits 5:3: clock = PCLK / 2^(BR + 1).
constexpr uint16_t SPI_BaudRatePrescaler_2 = 0x0000;
constexpr uint16_t SPI_BaudRatePrescaler_4 = 0x0008;
constexpr uint16_t SPI_BaudRatePrescaler_8 = 0x0010;
constexpr uint16_t SPI_BaudRatePrescaler_16 = 0x0018;
constexpr uint16_t SPI_BaudRatePrescaler_32 = 0x0020;
constexpr uint16_t SPI_BaudRatePrescaler_64 = 0x0028;
constexpr uint16_t SPI_BaudRatePrescaler_128 = 0x0030;
constexpr uint16_t SPI_BaudRatePrescaler_256 = 0x0038;

constexpr uint16_t SPI_FirstBit_MSB = 0x0000;
constexpr uint16_t SPI_FirstBit_LSB = 0x0080;  // LSBFIRST

constexpr uint16_t SPI_CR1_SPE = 0x0040;
constexpr uint16_t SPI_I2SCFGR_I2SMOD = 0x0800;

// ---- SR flags ----
constexpr uint16_t SPI_I2S_FLAG_RXNE = 0x0001;
constexpr uint16_t SPI_I2S_FLAG_TXE = 0x0002;
constexpr uint16_t SPI_I2S_FLAG_OVR = 0x0040;
constexpr uint16_t SPI_I2S_FLAG_BSY = 0x0080;

struct SPI_InitTypeDef {
  uint16_t SPI_Direction;
  uint16_t SPI_Mode;
  uint16_t SPI_DataSize;
  uint16_t SPI_CPOL;
  uint16_t SPI_CPHA;
  uint16_t SPI_NSS;
  uint16_t SPI_BaudRatePrescaler;
  uint16_t SPI_FirstBit;
  uint16_t SPI_CRCPolynomial;
};

// Writes the settings into CR1 (keeping its enable bit), selects SPI rather
// than I2S mode and sets the CRC polynomial. Call it with the port disabled.
void SPI_Init(SPI_TypeDef* SPIx, const SPI_InitTypeDef* SPI_InitStruct);
void SPI_Cmd(SPI_TypeDef* SPIx, FunctionalState NewState);
void SPI_I2S_SendData(SPI_TypeDef* SPIx, uint16_t Data);
uint16_t SPI_I2S_ReceiveData(SPI_TypeDef* SPIx);
FlagStatus SPI_I2S_GetFlagStatus(SPI_TypeDef* SPIx, uint16_t SPI_I2S_FLAG);
