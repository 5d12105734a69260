#include "host_startup.h"

#include <cstdio>
#include <cstdlib>

#include "stm32f10x.h"

extern "C" void SVC_Handler();
extern "C" void PendSV_Handler();
extern "C" void SysTick_Handler();
extern "C" void RTC_IRQHandler();

// The firmware's main(), renamed for the host build so the program keeps its own.
int orvalis_firmware_main();

namespace vmcu {

void power_on_firmware(Mcu& mcu) {
  // The firmware's globals are initialised once, when the host program loads;
  // a second power-on in the same process would start it on stale state.
  static bool powered_before = false;
  if (powered_before) {
    std::fprintf(stderr,
                 "virtual MCU: the firmware can be powered on once per process; run each test in its own "
                 "process (ctest does)\n");
    std::abort();
  }
  powered_before = true;
  mcu.set_vector(kExcSVCall, SVC_Handler);
  mcu.set_vector(kExcPendSV, PendSV_Handler);
  mcu.set_vector(kExcSysTick, SysTick_Handler);
  mcu.set_vector(kExcIrq0 + RTC_IRQn, RTC_IRQHandler);
  mcu.load([](void*) { orvalis_firmware_main(); }, nullptr);
}

}  // namespace vmcu
