// Reset and the vector table of the STM32F103 (medium density).
//
// After reset the core loads the main stack pointer from word 0 and jumps to
// Reset_Handler with the HSI (8 MHz) as the system clock. Reset_Handler lays
// out the C++ run-time state (initialised data, zeroed data, static
// constructors), sets the clock tree up (SystemInit) and runs the application.
#include <cstdint>

#include "runtime_init.h"

extern "C" {
// Laid out by the linker script.
extern uint32_t __data_load__;
extern uint32_t __data_start__;
extern uint32_t __data_end__;
extern uint32_t __bss_start__;
extern uint32_t __bss_end__;
extern uint32_t __main_stack_top__;
using InitFunc = void (*)();
extern InitFunc __preinit_array_start[];
extern InitFunc __preinit_array_end[];
extern InitFunc __init_array_start[];
extern InitFunc __init_array_end[];

void SystemInit();
void Reset_Handler();
void Default_Handler();

// Every handler the application or the kernel port does not define ends in
// Default_Handler.
#define ORVALIS_DEFAULT(name) void name() __attribute__((weak, alias("Default_Handler")))
ORVALIS_DEFAULT(NMI_Handler);
ORVALIS_DEFAULT(HardFault_Handler);
ORVALIS_DEFAULT(MemManage_Handler);
ORVALIS_DEFAULT(BusFault_Handler);
ORVALIS_DEFAULT(UsageFault_Handler);
ORVALIS_DEFAULT(SVC_Handler);
ORVALIS_DEFAULT(DebugMon_Handler);
ORVALIS_DEFAULT(PendSV_Handler);
ORVALIS_DEFAULT(SysTick_Handler);
ORVALIS_DEFAULT(WWDG_IRQHandler);
ORVALIS_DEFAULT(PVD_IRQHandler);
ORVALIS_DEFAULT(TAMPER_IRQHandler);
ORVALIS_DEFAULT(RTC_IRQHandler);
ORVALIS_DEFAULT(FLASH_IRQHandler);
ORVALIS_DEFAULT(RCC_IRQHandler);
ORVALIS_DEFAULT(EXTI0_IRQHandler);
ORVALIS_DEFAULT(EXTI1_IRQHandler);
ORVALIS_DEFAULT(EXTI2_IRQHandler);
ORVALIS_DEFAULT(EXTI3_IRQHandler);
ORVALIS_DEFAULT(EXTI4_IRQHandler);
ORVALIS_DEFAULT(DMA1_Channel1_IRQHandler);
ORVALIS_DEFAULT(DMA1_Channel2_IRQHandler);
ORVALIS_DEFAULT(DMA1_Channel3_IRQHandler);
ORVALIS_DEFAULT(DMA1_Channel4_IRQHandler);
ORVALIS_DEFAULT(DMA1_Channel5_IRQHandler);
ORVALIS_DEFAULT(DMA1_Channel6_IRQHandler);
ORVALIS_DEFAULT(DMA1_Channel7_IRQHandler);
ORVALIS_DEFAULT(ADC1_2_IRQHandler);
ORVALIS_DEFAULT(USB_HP_CAN1_TX_IRQHandler);
ORVALIS_DEFAULT(USB_LP_CAN1_RX0_IRQHandler);
ORVALIS_DEFAULT(CAN1_RX1_IRQHandler);
ORVALIS_DEFAULT(CAN1_SCE_IRQHandler);
ORVALIS_DEFAULT(EXTI9_5_IRQHandler);
ORVALIS_DEFAULT(TIM1_BRK_IRQHandler);
ORVALIS_DEFAULT(TIM1_UP_IRQHandler);
ORVALIS_DEFAULT(TIM1_TRG_COM_IRQHandler);
ORVALIS_DEFAULT(TIM1_CC_IRQHandler);
ORVALIS_DEFAULT(TIM2_IRQHandler);
ORVALIS_DEFAULT(TIM3_IRQHandler);
ORVALIS_DEFAULT(TIM4_IRQHandler);
ORVALIS_DEFAULT(I2C1_EV_IRQHandler);
ORVALIS_DEFAULT(I2C1_ER_IRQHandler);
ORVALIS_DEFAULT(I2C2_EV_IRQHandler);
ORVALIS_DEFAULT(I2C2_ER_IRQHandler);
ORVALIS_DEFAULT(SPI1_IRQHandler);
ORVALIS_DEFAULT(SPI2_IRQHandler);
ORVALIS_DEFAULT(USART1_IRQHandler);
ORVALIS_DEFAULT(USART2_IRQHandler);
ORVALIS_DEFAULT(USART3_IRQHandler);
ORVALIS_DEFAULT(EXTI15_10_IRQHandler);
ORVALIS_DEFAULT(RTCAlarm_IRQHandler);
ORVALIS_DEFAULT(USBWakeUp_IRQHandler);
#undef ORVALIS_DEFAULT
}

int main();

namespace {

using Handler = void (*)();

constexpr unsigned kCoreVectors = 16;    // initial SP, Reset .. SysTick
constexpr unsigned kDeviceVectors = 43;  // IRQ 0 (WWDG) .. IRQ 42 (USBWakeUp)

struct VectorTable {
  const void* initial_sp;
  Handler core[kCoreVectors - 1];
  Handler irq[kDeviceVectors];
};

}  // namespace

// The linker script keeps this at the start of the flash.
extern "C" __attribute__((section(".isr_vector"), used)) const VectorTable g_vector_table = {
    &__main_stack_top__,
    {
        Reset_Handler,
        NMI_Handler,
        HardFault_Handler,
        MemManage_Handler,
        BusFault_Handler,
        UsageFault_Handler,
        nullptr,
        nullptr,
        nullptr,
        nullptr,  // reserved
        SVC_Handler,
        DebugMon_Handler,
        nullptr,  // reserved
        PendSV_Handler,
        SysTick_Handler,
    },
    {
        WWDG_IRQHandler,             // 0
        PVD_IRQHandler,              // 1
        TAMPER_IRQHandler,           // 2
        RTC_IRQHandler,              // 3: the clock's second interrupt
        FLASH_IRQHandler,            // 4
        RCC_IRQHandler,              // 5
        EXTI0_IRQHandler,            // 6
        EXTI1_IRQHandler,            // 7
        EXTI2_IRQHandler,            // 8
        EXTI3_IRQHandler,            // 9
        EXTI4_IRQHandler,            // 10
        DMA1_Channel1_IRQHandler,    // 11
        DMA1_Channel2_IRQHandler,    // 12
        DMA1_Channel3_IRQHandler,    // 13
        DMA1_Channel4_IRQHandler,    // 14
        DMA1_Channel5_IRQHandler,    // 15
        DMA1_Channel6_IRQHandler,    // 16
        DMA1_Channel7_IRQHandler,    // 17
        ADC1_2_IRQHandler,           // 18
        USB_HP_CAN1_TX_IRQHandler,   // 19
        USB_LP_CAN1_RX0_IRQHandler,  // 20
        CAN1_RX1_IRQHandler,         // 21
        CAN1_SCE_IRQHandler,         // 22
        EXTI9_5_IRQHandler,          // 23
        TIM1_BRK_IRQHandler,         // 24
        TIM1_UP_IRQHandler,          // 25
        TIM1_TRG_COM_IRQHandler,     // 26
        TIM1_CC_IRQHandler,          // 27
        TIM2_IRQHandler,             // 28
        TIM3_IRQHandler,             // 29
        TIM4_IRQHandler,             // 30
        I2C1_EV_IRQHandler,          // 31
        I2C1_ER_IRQHandler,          // 32
        I2C2_EV_IRQHandler,          // 33
        I2C2_ER_IRQHandler,          // 34
        SPI1_IRQHandler,             // 35
        SPI2_IRQHandler,             // 36
        USART1_IRQHandler,           // 37
        USART2_IRQHandler,           // 38
        USART3_IRQHandler,           // 39
        EXTI15_10_IRQHandler,        // 40
        RTCAlarm_IRQHandler,         // 41
        USBWakeUp_IRQHandler,        // 42
    },
};
static_assert(sizeof(VectorTable) == (kCoreVectors + kDeviceVectors) * 4, "one word per vector");

extern "C" void Reset_Handler() {
  init_data_and_bss(&__data_load__, &__data_start__, &__data_end__, &__bss_start__, &__bss_end__);
  // Static constructors, in link order.
  for (InitFunc* f = __preinit_array_start; f < __preinit_array_end; ++f) {
    (*f)();
  }
  for (InitFunc* f = __init_array_start; f < __init_array_end; ++f) {
    (*f)();
  }
  SystemInit();
  main();
  // main never returns; should it, stay here.
  for (;;) {
  }
}

// An unexpected exception or interrupt: stop here, where a debugger finds it.
extern "C" void Default_Handler() {
  for (;;) {
  }
}
