#include "host_startup.h"

#include "stm32f10x.h"

extern "C" void SVC_Handler();
extern "C" void PendSV_Handler();
extern "C" void SysTick_Handler();
extern "C" void RTC_IRQHandler();

// The firmware's main(), renamed for the host build so the program keeps its own.
int orvalis_firmware_main();

namespace vmcu {

void power_on_firmware(Mcu& mcu) {
  mcu.set_vector(kExcSVCall, SVC_Handler);
  mcu.set_vector(kExcPendSV, PendSV_Handler);
  mcu.set_vector(kExcSysTick, SysTick_Handler);
  mcu.set_vector(kExcIrq0 + RTC_IRQn, RTC_IRQHandler);
  mcu.load([](void*) { orvalis_firmware_main(); }, nullptr);
}

}  // namespace vmcu
