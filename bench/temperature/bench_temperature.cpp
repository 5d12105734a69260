// One complete reading of the station's two thermometers, as the measurement
// cycle does it: a reset, the search, a conversion start and a scratchpad
// read for each. Prints its virtual time (busy time of the main task) and the
// host time the simulation of it takes.
#include <chrono>
#include <cstdio>

#include "board.h"
#include "stm32_GPIO.h"
#include "Tsens.h"

int main() {
  sim::Board board;
  GPIO_config();
  board.thermometer(0).set_temperature(21.5);
  board.thermometer(1).set_temperature(-7.25);

  unsigned char rom_sn[One_Wire_Device_Number_MAX][Tsens_SERIAL_NUM_SIZE] = {};
  unsigned char devices_cnt = 0;
  unsigned int temp[One_Wire_Device_Number_MAX] = {};
  constexpr int kReadings = 200;
  bool all_ok = true;
  vmcu::Time virtual_total = 0;

  const auto wall_start = std::chrono::steady_clock::now();
  for (int n = 0; n < kReadings; ++n) {
    const vmcu::Time t0 = board.now();
    One_Wire_Reset(GPIOB, GPIO_Pin_1);
    all_ok &= Tsens_Search_Rom2(GPIOB, GPIO_Pin_1, &devices_cnt, rom_sn) == One_Wire_Success && devices_cnt == 2;
    for (unsigned k = 0; k < devices_cnt; ++k)
      all_ok &= Tsens_Start_Conversion_by_ROM(GPIOB, GPIO_Pin_1, rom_sn[k]) == One_Wire_Success;
    for (unsigned k = 0; k < devices_cnt; ++k)
      all_ok &= Tsens_Get_Conversion_Result_by_ROM_CRC(GPIOB, GPIO_Pin_1, rom_sn[k], &temp[k]) == One_Wire_Success;
    virtual_total += board.now() - t0;
  }
  const std::chrono::duration<double, std::micro> wall = std::chrono::steady_clock::now() - wall_start;

  if (!all_ok || !board.mcu().faults().empty()) {
    std::printf("bench_temperature: a reading failed\n");
    return 1;
  }
  std::printf("bench_temperature: one two-thermometer reading: %.3f ms virtual, %.1f us host (mean of %d)\n",
              static_cast<double>(virtual_total) / kReadings / vmcu::kMs, wall.count() / kReadings, kReadings);
  return 0;
}
