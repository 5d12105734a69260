// The SPI port: set-up of SPI1 and the byte exchange of the dataflash driver.

#include "serlink.h"

#include "FreeRTOS.h"
#include "stm32_GPIO.h"
#include "stm32f10x_rcc.h"
#include "stm32f10x_spi.h"
#include "task.h"

// A transaction runs with the scheduler suspended, as a drawing call does.
// Then no other task can lower the other chip select or put bytes on the bus
// in the middle of it, and no task can delete the one that owns the bus (the
// deleting task would have to run), so a chip select is never left low.
// A mutex would let the waiting task sleep, but the kernel has none, and
// every transaction is short: an axis of the touch converter is about 0.3 ms,
// a record field written or read about 0.5 ms, and the ready poll is cut into
// slices of about 1 ms with the waits between them outside the bus. The 40 ms after a page program or transfer are
// spent after the chip select has risen, with the bus free. Interrupts stay enabled. Before the scheduler starts the
// suspension is only a count.
SPI_Transaction::SPI_Transaction() { vTaskSuspendAll(); }
SPI_Transaction::~SPI_Transaction() { (void)xTaskResumeAll(); }

// Master, mode 3 (clock idles high, data taken on the rising second edge),
// 8 bits, MSB first, 72 MHz / 256; both chip selects end high.
void SPI_config() {
  RCC_APB2PeriphClockCmd(RCC_APB2Periph_SPI1, ENABLE);
  SPI_Cmd(SPI1, DISABLE);
  SPI_InitTypeDef settings;
  settings.SPI_Direction = SPI_Direction_2Lines_FullDuplex;
  settings.SPI_Mode = SPI_Mode_Master;
  settings.SPI_DataSize = SPI_DataSize_8b;
  settings.SPI_CPOL = SPI_CPOL_High;
  settings.SPI_CPHA = SPI_CPHA_2Edge;
  settings.SPI_NSS = SPI_NSS_Soft;
  settings.SPI_BaudRatePrescaler = SPI_BaudRatePrescaler_256;
  settings.SPI_FirstBit = SPI_FirstBit_MSB;
  settings.SPI_CRCPolynomial = 7;
  SPI_Init(SPI1, &settings);
  SPI_Cmd(SPI1, ENABLE);
  AT45CS = 1;
  TCS = 1;
}

// Every exchange reads the received byte, so the receive flag is clear when
// the next one starts.
void SPI_Send_byte(u16 data) {
  while (SPI_I2S_GetFlagStatus(SPI1, SPI_I2S_FLAG_TXE) == RESET) {
  }
  SPI_I2S_SendData(SPI1, data);
  while (SPI_I2S_GetFlagStatus(SPI1, SPI_I2S_FLAG_RXNE) == RESET) {
  }
  (void)SPI_I2S_ReceiveData(SPI1);
}

u16 SPI_Receive_byte() {
  while (SPI_I2S_GetFlagStatus(SPI1, SPI_I2S_FLAG_TXE) == RESET) {
  }
  SPI_I2S_SendData(SPI1, 0x00);
  while (SPI_I2S_GetFlagStatus(SPI1, SPI_I2S_FLAG_RXNE) == RESET) {
  }
  return SPI_I2S_ReceiveData(SPI1);
}

unsigned char SD_SPI_RW(unsigned char c) {
  SPI_I2S_SendData(SPI1, c);
  while (SPI_I2S_GetFlagStatus(SPI1, SPI_I2S_FLAG_RXNE) == RESET) {
  }
  return static_cast<unsigned char>(SPI_I2S_ReceiveData(SPI1));
}
