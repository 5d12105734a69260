// SPI1 shared by two tasks of equal priority under time slicing: one reads
// the touch converter, the other works the dataflash, at random moments
// against the tick, while a third task of higher priority deletes and
// recreates the touch reader at random ticks. No transaction may interleave
// with another, the two chip selects are never low together, no deletion
// leaves a chip select low, and every byte read is the one the device sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "FreeRTOS.h"
#include "Touch.h"
#include "board.h"
#include "delays.h"
#include "memstore.h"
#include "serlink.h"
#include "spi_sniffer.h"
#include "stm32_GPIO.h"
#include "task.h"

extern "C" void SVC_Handler(void);
extern "C" void PendSV_Handler(void);
extern "C" void SysTick_Handler(void);

namespace {

uint32_t g_seed = 20261222;
uint32_t next_random() {
  g_seed = g_seed * 1103515245u + 12345u;
  return g_seed >> 16;
}

uint16_t g_expect_x, g_expect_y;
unsigned g_touch_reads = 0, g_touch_wrong = 0;
unsigned g_flash_ops = 0, g_flash_wrong = 0;
unsigned g_kills = 0, g_left_low = 0;
bool g_done = false;
TaskHandle_t g_toucher;

void toucher(void*) {
  for (;;) {
    uint16_t x, y;
    TP_GetAdXY(&x, &y);
    ++g_touch_reads;
    if (x != g_expect_x || y != g_expect_y) ++g_touch_wrong;
    delay_us(next_random() % 700);  // shifts the next read against the tick
    if (next_random() % 4 == 0) vTaskDelay(1);
  }
}

// Buffer 2 holds a pattern that changes with every write; each read must
// give the last pattern written.
void flasher(void*) {
  uint8_t pattern[13], back[13];
  for (uint8_t n = 0;; ++n) {
    switch (next_random() % 4) {
      case 0:
        for (uint8_t i = 0; i < sizeof pattern; ++i) pattern[i] = static_cast<uint8_t>(n * 7 + i);
        write_buffer(2, 0, sizeof pattern, pattern);
        break;
      case 1: {
        u8 id[4];
        AT45DBXX_Read_ID(id);
        if (std::memcmp(id, sim::Dataflash::kId.data(), 4) != 0) ++g_flash_wrong;
        break;
      }
      case 2:
        write_buffer(1, 0, sizeof pattern, pattern);
        writeBufferToFlash(1, 7);  // 40 ms with the bus free
        break;
      default: break;
    }
    read_buffer(2, 0, sizeof back, back);
    if (n > 0 && std::memcmp(back, pattern, sizeof back) != 0) ++g_flash_wrong;
    if (n == 0) std::memcpy(pattern, back, sizeof back);
    ++g_flash_ops;
    delay_us(next_random() % 900);
  }
}

void killer(void*) {
  for (unsigned round = 0; round < 600; ++round) {
    vTaskDelay(1 + next_random() % 7);
    vTaskDelete(g_toucher);
    ++g_kills;
    if (!TCS) ++g_left_low;  // the reader died with the converter selected
    // The idle task frees the deleted reader when both workers wait.
    while (xTaskCreate(toucher, "Toucher", 256, nullptr, 1, &g_toucher) != pdPASS) vTaskDelay(2);
  }
  g_done = true;
  for (;;) vTaskDelay(1000);
}

void firmware(void*) {
  GPIO_config();
  SPI_config();
  xTaskCreate(toucher, "Toucher", 256, nullptr, 1, &g_toucher);
  xTaskCreate(flasher, "Flasher", 256, nullptr, 1, nullptr);
  xTaskCreate(killer, "Killer", 256, nullptr, 2, nullptr);
  vTaskStartScheduler();
  for (;;) {
  }
}

TEST(BusSharing, OneTransactionAtATimeUnderPreemption) {
  sim::Board board;
  calib_test::SpiSniffer touch_side(board.mcu(), 'A', 4), flash_side(board.mcu(), 'B', 6);
  board.touch_panel().press(123, 77);
  g_expect_x = board.touch_panel().raw_at(sim::TouchPanel::Plate::X, 123);
  g_expect_y = board.touch_panel().raw_at(sim::TouchPanel::Plate::Y, 77);
  board.mcu().set_vector(vmcu::kExcSVCall, SVC_Handler);
  board.mcu().set_vector(vmcu::kExcPendSV, PendSV_Handler);
  board.mcu().set_vector(vmcu::kExcSysTick, SysTick_Handler);
  board.load_firmware(firmware);
  while (!g_done && board.now() < 30 * vmcu::kSecond) board.run_for(100 * vmcu::kMs);
  ASSERT_TRUE(g_done);

  EXPECT_GT(g_touch_reads, 1000u);
  EXPECT_GT(g_flash_ops, 150u);
  EXPECT_EQ(g_touch_wrong, 0u) << "touch readings corrupted by another transaction";
  EXPECT_EQ(g_flash_wrong, 0u) << "dataflash bytes corrupted by another transaction";
  EXPECT_EQ(g_left_low, 0u) << "a deletion left the touch chip select low";
  for (const auto& [what, f] : board.mcu().faults())
    ADD_FAILURE() << what << ", first at " << f.first << " ns, " << f.count << " times";

  // Both devices' transactions in time order: each starts after the one before ended.
  std::vector<calib_test::Transaction> all;
  for (const auto* s : {&touch_side, &flash_side})
    for (const auto& t : s->done)
      if (t.begin > 0) all.push_back(t);  // the start-up transient of the pin set-up aside
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.begin < b.begin; });
  unsigned overlaps = 0;
  for (size_t i = 1; i < all.size(); ++i)
    if (all[i].begin < all[i - 1].end) ++overlaps;
  EXPECT_EQ(overlaps, 0u) << "of " << all.size() << " transactions";
  for (const auto& t : touch_side.done) {
    if (t.begin == 0) continue;
    ASSERT_EQ(t.mosi.size(), 3u);  // command and two read bytes, never cut short
  }
  // The 40 ms after a page program leave the bus free: the touch reader uses it.
  unsigned programs = 0, programs_shared = 0;
  for (const auto& f : flash_side.done) {
    if (f.mosi.empty() || f.mosi[0] != 0x83) continue;  // buffer 1 to page with erase
    ++programs;
    for (const auto& t : touch_side.done) {
      if (t.begin > f.end && t.end < f.end + 40 * vmcu::kMs) {
        ++programs_shared;
        break;
      }
    }
  }
  EXPECT_GT(programs, 20u);
  EXPECT_GT(programs_shared, programs * 9 / 10);
}

}  // namespace
