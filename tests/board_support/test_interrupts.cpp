// A pending interrupt the core holds back is taken at the very access that
// lets it in, whatever lets it in: the bus only skips looking at interrupts
// while nothing they depend on has changed.
#include <gtest/gtest.h>

#include "board.h"
#include "cortex_m3.h"
#include "stm32f10x.h"

namespace {

constexpr int kIrq = 30;
int g_taken = 0;
vmcu::Time g_taken_at = 0;
void handler() {
  ++g_taken;
  g_taken_at = vmcu::Mcu::current().now();
}

void set_priority(uint8_t p) { NVIC->IPR[kIrq / 4] = uint32_t{p} << (8 * (kIrq % 4)); }

TEST(Interrupts, AHeldBackInterruptIsTakenAtTheAccessThatLetsItIn) {
  struct Case {
    const char* what;
    void (*hold)();
    void (*let_in)();
  } cases[] = {
      {"enabled in the NVIC",
       [] {
         set_priority(0x20);
         NVIC->ISPR[0] = 1u << kIrq;
       },
       [] { NVIC->ISER[0] = 1u << kIrq; }},
      {"set pending",
       [] {
         set_priority(0x20);
         NVIC->ISER[0] = 1u << kIrq;
       },
       [] { NVIC->ISPR[0] = 1u << kIrq; }},
      {"given a priority above BASEPRI",
       [] {
         set_priority(0x80);
         __set_BASEPRI(0x40);
         NVIC->ISER[0] = 1u << kIrq;
         NVIC->ISPR[0] = 1u << kIrq;
       },
       [] { set_priority(0x20); }},
      {"BASEPRI lifted",
       [] {
         set_priority(0x80);
         __set_BASEPRI(0x40);
         NVIC->ISER[0] = 1u << kIrq;
         NVIC->ISPR[0] = 1u << kIrq;
       },
       [] { __set_BASEPRI(0); }},
      {"PRIMASK cleared",
       [] {
         __disable_irq();
         NVIC->ISER[0] = 1u << kIrq;
         NVIC->ISPR[0] = 1u << kIrq;
       },
       [] { __enable_irq(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Board board;
    vmcu::Mcu& mcu = board.mcu();
    mcu.set_vector(vmcu::kExcIrq0 + kIrq, handler);
    RCC->APB2ENR = RCC->APB2ENR | (1u << 2);  // GPIOA clock
    g_taken = 0;
    c.hold();
    uint32_t sink = 0;
    for (int i = 0; i < 3; ++i) sink += GPIOA->CRL;  // accesses on the one-step path
    EXPECT_EQ(g_taken, 0);
    const vmcu::Time before = mcu.now();
    c.let_in();
    EXPECT_EQ(g_taken, 1);
    EXPECT_GE(g_taken_at, before);  // within that access, not at a later one
    EXPECT_LE(g_taken_at, mcu.now());
    sink += GPIOA->CRL;
    EXPECT_EQ(g_taken, 1);  // taken once: the pending bit is cleared on entry
    EXPECT_NE(sink, 0u);
    EXPECT_TRUE(mcu.faults().empty());
  }
}

}  // namespace
