// The chip's start-up clock code (SystemInit) against the virtual MCU's clock
// controller and flash interface: the crystal, the PLL to 72 MHz, the bus and
// ADC dividers, the flash wait states and the vector table. And copies of the
// sequence with one step wrong, which the chip would not run right.
#include <gtest/gtest.h>

#include <string>

#include "board.h"
#include "flash_interface.h"
#include "rcc.h"
#include "stm32f10x.h"
#include "system_control.h"

extern "C" void SystemInit();

namespace {

std::string faults(vmcu::Mcu& mcu) {
  std::string all;
  for (const auto& [what, fault] : mcu.faults()) all += what + "\n";
  return all;
}

TEST(SystemClock, StartUpRunsTheCoreAt72MHzFromTheCrystal) {
  sim::Board board;
  vmcu::Mcu& mcu = board.mcu();
  SystemCoreClock = 8'000'000u;
  SCB->VTOR = 0x20000000u;  // as a debugger may leave it
  SystemInit();

  EXPECT_EQ(faults(mcu), "");
  EXPECT_TRUE(RCC->CR & (1u << 17)) << "HSE ready";
  EXPECT_TRUE(RCC->CR & (1u << 25)) << "PLL locked";
  EXPECT_EQ((RCC->CFGR >> 2) & 3u, 2u) << "SYSCLK from the PLL";
  EXPECT_EQ((RCC->CFGR >> 16) & 1u, 1u) << "PLL from HSE";
  EXPECT_EQ((RCC->CFGR >> 18) & 0xFu, 7u) << "PLL x9";
  EXPECT_EQ(mcu.rcc().sysclk_hz(), 72'000'000u);
  EXPECT_EQ(mcu.rcc().hclk_hz(), 72'000'000u);
  EXPECT_EQ(mcu.rcc().pclk1_hz(), 36'000'000u);
  EXPECT_EQ(mcu.rcc().pclk2_hz(), 72'000'000u);
  EXPECT_EQ(mcu.rcc().adcclk_hz(), 12'000'000u);
  EXPECT_EQ(mcu.flash().wait_states(), 2u);
  EXPECT_TRUE(mcu.flash().prefetch());
  EXPECT_EQ(SCB->VTOR, 0x08000000u);
  EXPECT_EQ(SystemCoreClock, 72'000'000u);

  // Run again, as after a debugger's reset that left the PLL running.
  SystemInit();
  EXPECT_EQ(faults(mcu), "");
  EXPECT_EQ(mcu.rcc().sysclk_hz(), 72'000'000u);
}

// The start-up's sequence with one step done wrong.
enum class Mistake { None, WaitStatesAfterTheSwitch, Pll16, Apb1Undivided, AdcBy2, PllChangedWhileRunning };

void clock_up(Mistake m) {
  constexpr uint32_t kHseOn = 1u << 16, kHseRdy = 1u << 17, kPllOn = 1u << 24, kPllRdy = 1u << 25;
  const uint32_t mul = m == Mistake::Pll16 ? 14u : 7u;
  const uint32_t ppre1 = m == Mistake::Apb1Undivided ? 0u : 4u;
  const uint32_t adcpre = m == Mistake::AdcBy2 ? 0u : 2u;
  const uint32_t cfgr = (ppre1 << 8) | (adcpre << 14) | (1u << 16) | (mul << 18);
  RCC->CR |= kHseOn;
  while (!(RCC->CR & kHseRdy)) {
  }
  if (m != Mistake::WaitStatesAfterTheSwitch) FLASH->ACR = 0x12;
  RCC->CFGR = m == Mistake::PllChangedWhileRunning ? cfgr & ~(0xFu << 18) : cfgr;
  RCC->CR |= kPllOn;
  while (!(RCC->CR & kPllRdy)) {
  }
  if (m == Mistake::PllChangedWhileRunning) RCC->CFGR = cfgr;
  RCC->CFGR = (RCC->CFGR & ~3u) | 2u;
  if (m == Mistake::WaitStatesAfterTheSwitch) FLASH->ACR = 0x12;
}

TEST(SystemClock, AStartUpStepDoneWrongIsRecorded) {
  struct Case {
    Mistake mistake;
    const char* fault;
  } cases[] = {
      {Mistake::None, ""},
      {Mistake::WaitStatesAfterTheSwitch, "FLASH: 0 wait states at a SYSCLK of 72000000 Hz (it needs 2)\n"},
      {Mistake::Pll16, "RCC: SYSCLK at 128000000 Hz, above its 72000000 Hz\n"},
      {Mistake::Apb1Undivided, "RCC: APB1 at 72000000 Hz, above its 36000000 Hz\n"},
      {Mistake::AdcBy2, "RCC: the ADC clock at 36000000 Hz, above its 14000000 Hz\n"},
      {Mistake::PllChangedWhileRunning, "RCC: PLL settings written while the PLL runs (ignored)\n"},
  };
  for (const auto& c : cases) {
    sim::Board board;
    clock_up(c.mistake);
    const std::string recorded = faults(board.mcu());
    if (*c.fault == '\0') {
      EXPECT_EQ(recorded, "");
    } else {
      EXPECT_NE(recorded.find(c.fault), std::string::npos) << static_cast<int>(c.mistake) << ": " << recorded;
    }
  }
}

}  // namespace
