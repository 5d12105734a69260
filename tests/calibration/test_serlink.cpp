// The SPI port on the SPI1 model: set-up, chip selects, the bytes on the line.
#include <gtest/gtest.h>

#include "board.h"
#include "serlink.h"
#include "spi_sniffer.h"
#include "stm32_GPIO.h"

namespace {

class SerlinkTest : public ::testing::Test {
 protected:
  sim::Board board;
  calib_test::SpiSniffer flash_side{board.mcu(), 'B', 6};
  calib_test::SpiSniffer spare{board.mcu(), 'B', 10};  // a chip select on a pin the board leaves free
  // Between the pin set-up and the SPI set-up both chip selects drive low, as
  // the pin map has it; what the tests look at starts after that.
  void SetUp() override {
    GPIO_config();
    SPI_config();
    GPIO_SetBits(GPIOB, GPIO_Pin_10);
    PIN_OUT_PP(GPIOB, GPIO_Pin_10);
    flash_side.done.clear();
    spare.done.clear();
  }
};

TEST_F(SerlinkTest, SetUpLeavesBothChipSelectsHighAndTheClockIdleHigh) {
  EXPECT_EQ(board.mcu().gpio('A').level(4), true);
  EXPECT_EQ(board.mcu().gpio('B').level(6), true);
  EXPECT_EQ(board.mcu().gpio('A').level(5), true);  // mode 3: the clock idles high
  EXPECT_TRUE(board.mcu().faults().empty());
}

// Only the low 8 bits reach the line; a receive clocks out 0x00; each byte
// takes 8 periods of 72 MHz / 256.
TEST_F(SerlinkTest, BytesOnTheLine) {
  const vmcu::Time t0 = board.mcu().now();
  {
    SPI_Transaction bus;
    PBout(10) = 0;
    SPI_Send_byte(0x1FE);
    (void)SPI_Receive_byte();
    (void)SD_SPI_RW(0x5A);
    PBout(10) = 1;
  }
  const vmcu::Time took = board.mcu().now() - t0;
  EXPECT_TRUE(flash_side.done.empty());
  ASSERT_EQ(spare.done.size(), 1u);
  EXPECT_EQ(spare.done[0].mosi, (std::vector<uint8_t>{0xFE, 0x00, 0x5A}));
  EXPECT_GE(took, 3 * 8 * 256 * vmcu::kSecond / 72'000'000);
  EXPECT_LT(took, 3 * 30 * vmcu::kUs);
  EXPECT_TRUE(board.mcu().faults().empty());
}

}  // namespace
