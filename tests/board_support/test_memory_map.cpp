// The chip's memory map as the virtual MCU maps it: each region of the table
// reaches a model, and a gated one only while its clock enable is set.
#include <gtest/gtest.h>

#include <string>

#include "board.h"
#include "memory_map.h"
#include "stm32f10x.h"

namespace {

TEST(MemoryMap, EachRegionAnswersOnlyWhileItsClockIsOn) {
  for (const MemoryRegion& r : kMemoryMap) {
    SCOPED_TRACE(r.name);
    sim::Board board;  // every enable clear, as after reset
    vmcu::Mcu& mcu = board.mcu();
    const std::string off = std::string("read of ") + r.name + " while its clock is off";
    vmcu::bus_read(r.base);
    EXPECT_EQ(mcu.faults().count(off), r.gate == Gate::None ? 0u : 1u);
    mcu.clear_faults();
    if (r.gate == Gate::Apb2) RCC->APB2ENR = r.enable;
    if (r.gate == Gate::Apb1) RCC->APB1ENR = r.enable;
    vmcu::bus_read(r.base);
    vmcu::bus_read(r.base + r.size - 4);
    EXPECT_TRUE(mcu.faults().empty()) << mcu.faults().begin()->first;
    // Its enable opens it alone.
    for (const MemoryRegion& other : kMemoryMap) {
      if (other.gate == Gate::None || (other.gate == r.gate && other.enable == r.enable)) continue;
      vmcu::bus_read(other.base);
      EXPECT_EQ(mcu.faults().count(std::string("read of ") + other.name + " while its clock is off"), 1u) << other.name;
    }
  }
}

// Between the regions nothing answers.
TEST(MemoryMap, AnAddressOutsideEveryRegionIsAFault) {
  sim::Board board;
  for (const uint32_t address : {PERIPH_BASE + 0x400u, GPIOC_BASE + 0x400u, FLASH_R_BASE + 0x400u}) {
    vmcu::bus_read(address);
    char want[64];
    std::snprintf(want, sizeof want, "read of unmapped address 0x%08X", address);
    EXPECT_EQ(board.mcu().faults().count(want), 1u) << want;
  }
}

}  // namespace
