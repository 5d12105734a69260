// SPI1, shared by the touch converter (chip select PA4) and the dataflash
// (chip select PB6).
//
// One task at a time owns the bus for a whole transaction, from its chip
// select going low until it is high again; every driver that lowers a chip
// select does so inside an SPI_Transaction (see serlink.cpp for why that is
// a scheduler suspension).
#pragma once

#include "stm32f10x.h"

void SPI_config();
void SPI_Send_byte(u16 data);
u16 SPI_Receive_byte();
unsigned char SD_SPI_RW(unsigned char c);

// One bus transaction: lives from before the chip select is lowered until
// after it is raised. Nests.
class SPI_Transaction {
 public:
  SPI_Transaction();
  ~SPI_Transaction();
  SPI_Transaction(const SPI_Transaction&) = delete;
  SPI_Transaction& operator=(const SPI_Transaction&) = delete;
};
