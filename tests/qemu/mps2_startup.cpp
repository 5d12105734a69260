// Start-up of the kernel test image on QEMU's mps2-an385 (Cortex-M3).
//
// The core clock of the board is 25 MHz, and SysTick counts it: the kernel
// port's tick reload is computed from SystemCoreClock, so 1 ms ticks here too.
#include <cstdint>

#include "runtime_init.h"
#include "semihost.h"

uint32_t SystemCoreClock = 25'000'000u;

extern "C" {
extern uint32_t __data_load__;
extern uint32_t __data_start__;
extern uint32_t __data_end__;
extern uint32_t __bss_start__;
extern uint32_t __bss_end__;
extern uint32_t __main_stack_top__;
using InitFunc = void (*)();
extern InitFunc __init_array_start[];
extern InitFunc __init_array_end[];

void Reset_Handler();
void Fault_Handler();
void Unexpected_Handler();
void SVC_Handler();
void PendSV_Handler();
void SysTick_Handler();
// The test's own interrupts (above the kernel's masking level): IRQ 0, and
// the watchdog on the board's timer 0 (IRQ 8).
void TestIrq_Handler();
void Watchdog_Handler();
}

int main();

namespace {
using Handler = void (*)();
constexpr unsigned kIrqs = 32;

struct VectorTable {
  const void* initial_sp;
  Handler core[15];
  Handler irq[kIrqs];
};

constexpr VectorTable make_table() {
  VectorTable t{&__main_stack_top__, {}, {}};
  t.core[0] = Reset_Handler;
  for (unsigned i = 1; i < 15; ++i) t.core[i] = Unexpected_Handler;
  t.core[2 - 1] = Unexpected_Handler;  // NMI
  t.core[3 - 1] = Fault_Handler;       // HardFault
  t.core[4 - 1] = Fault_Handler;       // MemManage
  t.core[5 - 1] = Fault_Handler;       // BusFault
  t.core[6 - 1] = Fault_Handler;       // UsageFault
  t.core[11 - 1] = SVC_Handler;
  t.core[14 - 1] = PendSV_Handler;
  t.core[15 - 1] = SysTick_Handler;
  for (unsigned i = 0; i < kIrqs; ++i) t.irq[i] = Unexpected_Handler;
  t.irq[0] = TestIrq_Handler;
  t.irq[8] = Watchdog_Handler;
  return t;
}
}  // namespace

extern "C" __attribute__((section(".isr_vector"), used)) const VectorTable g_vector_table = make_table();

extern "C" void Reset_Handler() {
  // QEMU clears the RAM; the chip's holds anything. Garbage first, so that
  // the station's own set-up of the data is what the checks see.
  for (uint32_t* p = &__data_start__; p < &__bss_end__;) *p++ = 0xA5A5A5A5u;
  init_data_and_bss(&__data_load__, &__data_start__, &__data_end__, &__bss_start__, &__bss_end__);
  for (InitFunc* f = __init_array_start; f < __init_array_end; ++f) (*f)();
  main();
  semihost_exit(3);
}

// A fault ends the run at once with a failure: a broken context switch shows
// up here rather than as a hang.
extern "C" void Fault_Handler() {
  uint32_t ipsr;
  __asm volatile("mrs %0, ipsr" : "=r"(ipsr));
  semihost_write("FAIL: fault exception ");
  semihost_write_uint(ipsr);
  semihost_write("\n");
  semihost_exit(2);
}

extern "C" void Unexpected_Handler() {
  uint32_t ipsr;
  __asm volatile("mrs %0, ipsr" : "=r"(ipsr));
  semihost_write("FAIL: unexpected exception ");
  semihost_write_uint(ipsr);
  semihost_write("\n");
  semihost_exit(2);
}
