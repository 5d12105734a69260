// Cost of the touch and record operations: virtual time on the chip and wall
// time on the host, each the mean of repeated runs on the board's touch
// converter and dataflash (no scheduler: the waits are busy waits, as at
// start-up).
#include <chrono>
#include <cstdio>
#include <functional>

#include "Touch.h"
#include "board.h"
#include "memstore.h"
#include "serlink.h"
#include "stm32_GPIO.h"
#include "calibration/stuck_dataflash.h"

namespace {

using calib_test::StuckLow;

void measure(sim::Board& board, const char* what, int runs, const std::function<void()>& op) {
  const vmcu::Time t0 = board.now();
  const auto w0 = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) op();
  const auto w1 = std::chrono::steady_clock::now();
  const double virt_ms = static_cast<double>(board.now() - t0) / 1e6 / runs;
  const double wall_ms = std::chrono::duration<double, std::milli>(w1 - w0).count() / runs;
  std::printf("%-44s %10.3f %10.3f\n", what, virt_ms, wall_ms);
}

}  // namespace

int main() {
  sim::Board board;
  GPIO_config();
  SPI_config();
  board.touch_panel().press(160, 120);
  Pen_Point.xfac = 0.0862f;
  Pen_Point.yfac = 0.068f;
  Pen_Point.xoff = -17;
  Pen_Point.yoff = -19;
  Pen_Point.X = 3012;
  Pen_Point.Y = 517;

  std::printf("%-44s %10s %10s\n", "operation", "virtual ms", "wall ms");
  measure(board, "touch read (TP_GetAdXY)", 2000, [] {
    uint16_t x, y;
    TP_GetAdXY(&x, &y);
  });
  measure(board, "touch read and conversion (Convert_Pos)", 2000, [] { Convert_Pos(); });
  measure(board, "record write (read_writeAT45xx(1), 8 pages)", 20, [] { read_writeAT45xx(1); });
  measure(board, "record load (marker and read_writeAT45xx(0))", 20, [] {
    if (AT45_Marker_Found()) read_writeAT45xx(0);
  });
  {
    StuckLow stuck(board.mcu());
    measure(board, "ready poll giving up (dataflash silent)", 1, [] {
      at45Present = 1;
      AT45DBXX_BUSY();
    });
  }
  return 0;
}
