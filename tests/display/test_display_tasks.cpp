// Drawing from several tasks under the kernel: two painters of equal
// priority draw over the same area while a third task, of higher priority,
// deletes one of them and creates it again at pseudo-random ticks. Every
// drawing call paints with a colour of its own, so the bus log shows whether
// any call was interleaved with another or cut short.
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "FreeRTOS.h"
#include "board.h"
#include "task.h"
#include "tftpanel.h"

extern "C" void SVC_Handler(void);
extern "C" void PendSV_Handler(void);
extern "C" void SysTick_Handler(void);

namespace {

using Cycle = sim::TftPanel::Cycle;

// What one call paints: its pixel count and its screen area.
struct Shape {
  uint32_t pixels;
  int x0, y0, x1, y1;
};
enum Kind : uint8_t { kNone, kFillRect, kChar, kFill, kString };
constexpr std::array<Shape, 5> kShapes = {{
    {0, 0, 0, -1, -1},
    {40 * 40, 40, 40, 79, 79},  // LCD_DrawFillRect(41, 40, 40, 40): one column left of its x
    {8 * 28, 44, 44, 51, 71},   // PutChar_Shadow(44, 44, ..., zumX 2), ink and background alike
    {40 * 20, 50, 50, 89, 69},  // LCD_Fill(50, 50, 89, 69)
    {4 * 8 * 14, 48, 60, 79, 73},
}};

// Colours: the painters count with bit 15 apart; the kind of each colour's call.
std::array<Kind, 65536> g_kind{};
uint16_t g_next[2] = {1, 0x8001};
TaskHandle_t g_painter[2];
uint32_t g_seed = 12345;
bool g_done = false;
unsigned g_recreated = 0;

uint32_t next_random() {
  g_seed = g_seed * 1103515245u + 12345u;
  return g_seed >> 16;
}

uint16_t take_colour(int who, Kind kind) {
  const uint16_t c = g_next[who]++;
  g_kind[c] = kind;
  return c;
}

void painter(void* arg) {
  const int who = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  for (unsigned n = 0;; ++n) {
    if (who == 0) {
      LCD_DrawFillRect(41, 40, 40, 40, take_colour(0, kFillRect));
      const uint16_t c = take_colour(0, kChar);
      PutChar_Shadow(44, 44, 'W', c, c, 1, 2);
    } else {
      LCD_Fill(50, 50, 89, 69, take_colour(1, kFill));
      const uint16_t c = take_colour(1, kString);
      Putstring_Shadow(48, 60, "Дом!", c, c, 1, 1);
    }
    // Now and then both sleep, so the idle task frees the deleted painters.
    if (n % 2 == 1) vTaskDelay(2);
  }
}

bool create_painter(int who) {
  return xTaskCreate(painter, who ? "PainterB" : "PainterA", 256, reinterpret_cast<void*>(static_cast<intptr_t>(who)),
                     1, &g_painter[who]) == pdPASS;
}

void killer(void*) {
  for (unsigned round = 0; round < 400; ++round) {
    vTaskDelay(1 + next_random() % 5);
    vTaskDelete(g_painter[0]);
    if (!create_painter(0)) break;
    ++g_recreated;
  }
  if (g_recreated == 400) vTaskDelete(g_painter[0]);
  vTaskDelete(g_painter[1]);
  g_done = true;
  for (;;) vTaskDelay(1000);
}

void firmware(void*) {
  LCD_Init();
  LCD_Clear(BLACK);
  create_painter(0);
  create_painter(1);
  xTaskCreate(killer, "Killer", 256, nullptr, 2, nullptr);
  vTaskStartScheduler();
  for (;;) {
  }
}

TEST(DisplayTasks, CallsNeverInterleaveAndAreNeverCutByADeletion) {
  sim::Board board;
  sim::TftPanel& panel = board.panel();
  panel.set_logging(true);
  board.mcu().set_vector(vmcu::kExcSVCall, SVC_Handler);
  board.mcu().set_vector(vmcu::kExcPendSV, PendSV_Handler);
  board.mcu().set_vector(vmcu::kExcSysTick, SysTick_Handler);
  board.load_firmware(firmware);
  while (!g_done && board.now() < 20 * vmcu::kSecond) board.run_for(100 * vmcu::kMs);
  ASSERT_TRUE(g_done);
  EXPECT_EQ(g_recreated, 400u);
  EXPECT_GT(g_next[0], 1000u) << "the painters drew";
  EXPECT_GT(g_next[1] & 0x7FFF, 1000u);
  EXPECT_TRUE(board.mcu().faults().empty());

  // Each call's pixels form one unbroken run of its colour, of its full size.
  std::map<uint16_t, uint32_t> runs;
  unsigned interleaved = 0, cut = 0;
  uint16_t colour = BLACK;
  uint32_t length = 0;
  const auto close_run = [&] {
    if (colour == BLACK) return;
    if (runs.count(colour)) ++interleaved;
    runs[colour] += length;
  };
  for (const auto& c : panel.log()) {
    if (c.kind != Cycle::Write || c.index != R34) continue;
    if (c.value != colour) {
      close_run();
      colour = c.value;
      length = 0;
    }
    ++length;
  }
  close_run();
  for (const auto& [c, n] : runs)
    if (n != kShapes[g_kind[c]].pixels) ++cut;
  EXPECT_GT(runs.size(), 2000u);
  EXPECT_EQ(interleaved, 0u) << "calls whose pixels are split by another call's";
  EXPECT_EQ(cut, 0u) << "calls that did not paint all their pixels";

  // The window is the whole memory again, and every pixel on the glass is
  // inside the area of the call that painted it.
  EXPECT_EQ(panel.reg(R80), 0);
  EXPECT_EQ(panel.reg(R81), 239);
  EXPECT_EQ(panel.reg(R82), 0);
  EXPECT_EQ(panel.reg(R83), 319);
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      const uint16_t c = panel.screen(static_cast<unsigned>(x), static_cast<unsigned>(y));
      if (c == BLACK) continue;
      const Shape& s = kShapes[g_kind[c]];
      ASSERT_TRUE(runs.count(c) && x >= s.x0 && x <= s.x1 && y >= s.y0 && y <= s.y1) << x << "," << y;
    }
  }
}

}  // namespace
