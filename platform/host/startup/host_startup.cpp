#include "host_startup.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "stm32f10x.h"

extern "C" void SVC_Handler();
extern "C" void PendSV_Handler();
extern "C" void SysTick_Handler();
extern "C" void RTC_IRQHandler();

// The firmware's main(), renamed for the host build so the program keeps its own.
int orvalis_firmware_main();

// The firmware's RAM: the linker gathers the initialised and the zeroed data
// of every firmware module (application, drivers, kernel, peripheral library)
// into two sections of their own and marks their bounds.
extern "C" char __orvalis_fw_data_start[], __orvalis_fw_data_end[];
extern "C" char __orvalis_fw_bss_start[], __orvalis_fw_bss_end[];

namespace {

size_t data_size() { return static_cast<size_t>(__orvalis_fw_data_end - __orvalis_fw_data_start); }
size_t fw_bss_size() { return static_cast<size_t>(__orvalis_fw_bss_end - __orvalis_fw_bss_start); }

// Byte copies the sanitizer does not look at: the sections hold the redzones
// it puts between globals, which only its own bookkeeping may touch.
__attribute__((no_sanitize_address)) void copy_bytes(volatile char* to, const volatile char* from, size_t n) {
  for (size_t i = 0; i < n; ++i) to[i] = from[i];
}

__attribute__((no_sanitize_address)) void zero_bytes(volatile char* to, size_t n) {
  for (size_t i = 0; i < n; ++i) to[i] = 0;
}

// The initial values of the firmware's data, as the image holds them in flash
// on the chip: taken once, before any constructor of the program has run (the
// firmware has no dynamic initialisers; a test checks that).
std::unique_ptr<char[]>& initial_data() {
  static std::unique_ptr<char[]> copy;
  return copy;
}

__attribute__((constructor(101))) void keep_initial_data() {
  initial_data().reset(new char[data_size()]);
  copy_bytes(initial_data().get(), __orvalis_fw_data_start, data_size());
}

// What the chip's reset handler does before main(): initialised data copied
// from the image, the rest zeroed. Nothing of an earlier life is left.
void lay_out_ram() {
  copy_bytes(__orvalis_fw_data_start, initial_data().get(), data_size());
  zero_bytes(__orvalis_fw_bss_start, fw_bss_size());
}

void reset_handler(vmcu::Mcu& mcu) {
  lay_out_ram();
  mcu.load([](void*) { orvalis_firmware_main(); }, nullptr);
}

}  // namespace

namespace vmcu {

void power_on_firmware(Mcu& mcu) {
  // The firmware has zeroed data: none in fw_bss means the link did not
  // gather it (objects the linker script cannot attribute to a firmware
  // library), and a power cycle would leave the old life's RAM in place.
  if (fw_bss_size() == 0) {
    std::fprintf(stderr, "host start-up: the firmware's RAM was not gathered into fw_bss by the link\n");
    std::abort();
  }
  mcu.set_vector(kExcSVCall, SVC_Handler);
  mcu.set_vector(kExcPendSV, PendSV_Handler);
  mcu.set_vector(kExcSysTick, SysTick_Handler);
  mcu.set_vector(kExcIrq0 + RTC_IRQn, RTC_IRQHandler);
  mcu.set_reset_handler(reset_handler);
  reset_handler(mcu);
}

size_t firmware_ram_bytes() { return data_size() + fw_bss_size(); }

}  // namespace vmcu
