// The SPI1 model with its two devices, driven through the registers as the
// station's drivers drive them: one touch conversion pair (X and Y, with the
// driver's waits) and one dataflash page read through a buffer (transfer,
// status poll, 13-byte buffer read). Prints the virtual time of each and the
// host time its simulation takes.
#include <chrono>
#include <cstdio>

#include "board.h"
#include "storage/spi_bus.h"

namespace {

uint16_t convert(vmcu::Mcu& mcu, uint8_t command) {
  GPIOA->BRR = 1u << 4;
  mcu.advance(100 * vmcu::kUs);
  spi_test::exchange(command);
  const unsigned high = spi_test::exchange(0x00);
  mcu.advance(100 * vmcu::kUs);
  const unsigned low = spi_test::exchange(0x00);
  GPIOA->BSRR = 1u << 4;
  return static_cast<uint16_t>(((high << 8 | low) >> 3) & 0xFFF);
}

template <typename F>
void measure(const char* what, vmcu::Mcu& mcu, int n, F&& f) {
  const vmcu::Time t0 = mcu.now();
  const auto wall_start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) f();
  const std::chrono::duration<double, std::micro> wall = std::chrono::steady_clock::now() - wall_start;
  std::printf("bench_spi_devices: %s: %.3f ms virtual, %.1f us host (mean of %d)\n", what,
              static_cast<double>(mcu.now() - t0) / n / vmcu::kMs, wall.count() / n, n);
}

}  // namespace

int main() {
  sim::Board board;
  vmcu::Mcu& mcu = board.mcu();
  spi_test::set_up_bus();
  board.touch_panel().press(160, 120);
  measure("one touch reading (X and Y)", mcu, 1000, [&] {
    convert(mcu, 0x90);
    mcu.advance(1 * vmcu::kUs);
    convert(mcu, 0xD0);
  });
  measure("one page through buffer 2 (transfer, ready poll, 13 bytes)", mcu, 200, [&] {
    spi_test::flash({0x55, 0x00, 0x06, 0x00});
    GPIOB->BRR = 1u << 6;
    spi_test::exchange(0xD7);
    while (!(spi_test::exchange(0x00) & 0x80)) {
    }
    GPIOB->BSRR = 1u << 6;
    spi_test::flash({0xD6, 0xFF, 0x00, 0x00, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  });
  if (!mcu.faults().empty()) {
    std::printf("bench_spi_devices: the model recorded a fault\n");
    return 1;
  }
  return 0;
}
