// The dataflash driver and the calibration record on the board's AT45DB041D
// model: the bytes sent, the page contents, the reading back, the rewrite
// cut by a power loss at each step, and a dataflash that never gets ready.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Touch.h"
#include "board.h"
#include "delays.h"
#include "memstore.h"
#include "serlink.h"
#include "spi_sniffer.h"
#include "stm32_GPIO.h"
#include "stuck_dataflash.h"

namespace {

using calib_test::SpiSniffer;
using vmcu::kMs;
using Page = sim::Dataflash::Page;

class MemstoreTest : public ::testing::Test {
 protected:
  sim::Board board;
  SpiSniffer flash_side{board.mcu(), 'B', 6};

  void SetUp() override {
    Pen_Point = {};
    at45Present = 1;
    GPIO_config();
    SPI_config();
    flash_side.done.clear();
  }
  void TearDown() override {
    for (const auto& [what, f] : board.mcu().faults()) ADD_FAILURE() << what;
  }
  std::string page_text(unsigned page, size_t n) {
    const Page& p = board.dataflash().page(page);
    return std::string(reinterpret_cast<const char*>(p.data()), n);
  }
  void set_page_text(unsigned page, const std::string& text) {
    Page p;
    p.fill(0xFF);
    std::memcpy(p.data(), text.data(), text.size());
    board.dataflash().set_page(page, p);
  }
};

// A page number sits at bit 9 of the address and only its low 8 bits are sent.
TEST_F(MemstoreTest, PageAddressBytes) {
  struct Case {
    uint16_t page;
    std::vector<uint8_t> bytes;
    unsigned lands_on;
  } cases[] = {{1, {0x00, 0x02, 0x00}, 1},
               {6, {0x00, 0x0C, 0x00}, 6},
               {200, {0x01, 0x90, 0x00}, 200},
               {256, {0x00, 0x00, 0x00}, 0},
               {300, {0x00, 0x58, 0x00}, 44}};
  for (const auto& c : cases) {
    const uint8_t data[3] = {0x11, static_cast<uint8_t>(c.page), 0x33};
    flash_side.done.clear();
    ASSERT_EQ(write_buffer(1, 0, 3, data), 1);
    ASSERT_EQ(writeBufferToFlash(1, c.page), 1);
    ASSERT_EQ(ReadFlashToBuffer(2, c.page), 1);
    std::vector<std::vector<uint8_t>> commands;
    for (const auto& t : flash_side.done)
      if (!t.mosi.empty() && t.mosi[0] != 0xD7) commands.push_back(t.mosi);  // the status reads aside
    ASSERT_EQ(commands.size(), 3u) << c.page;
    // The datasheet's opcodes: buffer 1 to page with erase, page to buffer 2.
    std::vector<uint8_t> program = {0x83}, transfer = {0x55};
    program.insert(program.end(), c.bytes.begin(), c.bytes.end());
    transfer.insert(transfer.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(commands[1], program) << c.page;
    EXPECT_EQ(commands[2], transfer) << c.page;
    EXPECT_EQ(board.dataflash().page(c.lands_on)[1], static_cast<uint8_t>(c.page)) << c.page;
    EXPECT_EQ(board.dataflash().buffer(2)[1], static_cast<uint8_t>(c.page)) << c.page;
  }
}

TEST_F(MemstoreTest, BufferReadsAndWrites) {
  const uint8_t data[4] = {1, 2, 3, 4};
  ASSERT_EQ(write_buffer(2, 256, 4, data), 1);  // offset 256 is offset 0
  uint8_t back[4] = {};
  ASSERT_EQ(read_buffer(2, 0, 4, back), 1);
  EXPECT_EQ(std::memcmp(back, data, 4), 0);
  uint8_t untouched = 0xAA;
  flash_side.done.clear();
  ASSERT_EQ(read_buffer(2, 3, 0, &untouched), 1);  // count 0: the command and the dummy byte only
  EXPECT_EQ(untouched, 0xAA);
  EXPECT_EQ(flash_side.done.back().mosi, (std::vector<uint8_t>{0xD6, 0xFF, 0x00, 0x03, 0xFF}));
  flash_side.done.clear();
  EXPECT_EQ(write_buffer(3, 0, 4, data), 0);  // no buffer 3: nothing is sent
  EXPECT_EQ(read_buffer(0, 0, 4, back), 0);
  EXPECT_EQ(writeBufferToFlash(3, 1), 0);
  EXPECT_TRUE(flash_side.done.empty());
  u8 id[4] = {};
  ASSERT_EQ(AT45DBXX_Read_ID(id), 1);
  EXPECT_EQ(std::vector<uint8_t>(id, id + 4),
            std::vector<uint8_t>(sim::Dataflash::kId.begin(), sim::Dataflash::kId.end()));
}

// The fields as the record lays them out: "%d" in 4 bytes, "%1.10f" in 13,
// a text shorter than its field with its zero byte, a longer one cut.
TEST_F(MemstoreTest, RecordFieldBytesAndReadingBack) {
  Pen_Point.X = 3012;  // four digits, no terminator
  Pen_Point.Y = 517;
  Pen_Point.xfac = -0.0795454532f;  // between -1 and 0: 13 characters, no terminator
  Pen_Point.yfac = 0.0666666701f;   // below 1: 12 characters and the zero byte
  Pen_Point.xoff = -36;             // sign, two digits, zero byte
  Pen_Point.yoff = -1234;           // five characters: cut to "-123"
  ASSERT_EQ(read_writeAT45xx(1), 1);
  EXPECT_EQ(page_text(0, 9), "Calibr=OK");
  EXPECT_EQ(page_text(1, 4), "3012");
  EXPECT_EQ(page_text(2, 4), std::string("517\0", 4));
  EXPECT_EQ(page_text(3, 13), "-0.0795454532");
  EXPECT_EQ(page_text(4, 13), std::string("0.0666666701\0", 13));
  EXPECT_EQ(page_text(5, 4), std::string("-36\0", 4));
  EXPECT_EQ(page_text(6, 4), "-123");

  const Pen_Holder written = Pen_Point;
  Pen_Point = {};
  ASSERT_EQ(read_writeAT45xx(0), 1);
  EXPECT_EQ(Pen_Point.X, 3012);
  EXPECT_EQ(Pen_Point.Y, 517);
  EXPECT_EQ(Pen_Point.xfac, written.xfac);  // the float nearest to the ten decimals is the one written
  EXPECT_EQ(Pen_Point.yfac, written.yfac);
  EXPECT_EQ(Pen_Point.xoff, -36);
  EXPECT_EQ(Pen_Point.yoff, -123);
}

// A record whose factors read as 0 or do not parse counts as absent and
// leaves Pen_Point alone; so does a marker that differs in any one byte.
TEST_F(MemstoreTest, UnusableRecordsAndMarkersAreAbsent) {
  struct Case {
    const char* what;
    std::string xfac, yfac;
    u8 usable;
  } cases[] = {{"both usable", "0.0833333358", "-0.066666670", 1},
               {"x factor 0", "0.0000000000", "-0.066666670", 0},
               {"y factor 0", "0.0833333358", "-0.000000000", 0},
               {"no digits", "0.0833333358", "Calibr=OK", 0},
               {"erased page", "0.0833333358", std::string(13, '\xFF'), 0}};
  for (const auto& c : cases) {
    for (unsigned p : {1u, 2u, 5u, 6u}) set_page_text(p, "12");
    set_page_text(3, c.xfac);
    set_page_text(4, c.yfac);
    Pen_Point = {};
    Pen_Point.xoff = 77;
    EXPECT_EQ(read_writeAT45xx(0), c.usable) << c.what;
    EXPECT_EQ(Pen_Point.xoff, c.usable ? 12 : 77) << c.what;
  }
  set_page_text(0, "Calibr=OK");
  EXPECT_EQ(AT45_Marker_Found(), 1);
  for (size_t i = 0; i < 9; ++i) {
    std::string marker = "Calibr=OK";
    marker[i] = static_cast<char>(marker[i] ^ (i == 0 ? 0x20 : 0x01));  // "calibr=OK", ...
    set_page_text(0, marker);
    EXPECT_EQ(AT45_Marker_Found(), 0) << marker;
  }
}

// A hand-made record whose conversion of a raw value 0..4095 would pass
// 2^32 (single precision, as the conversion sums) counts as absent; one just
// below still loads.
TEST_F(MemstoreTest, ARecordWhoseConversionOverflowsIsAbsent) {
  struct Case {
    const char* what;
    std::string xfac, xoff, yfac;
    u8 usable;
  } cases[] = {{"a calibration's factors", "0.0862068981", "-17", "0.0680272132", 1},
               {"2^32 - 256 at the largest reading", "1048832.00000", "0", "0.0680272132", 1},
               {"the same and the largest offset", "1048832.00000", "9999", "0.0680272132", 0},
               {"negative, and the smallest offset", "-1048832.0000", "-999", "0.0680272132", 0},
               {"thirteen nines", "9999999999999", "0", "0.0680272132", 0},
               {"the y factor", "0.0862068981", "-17", "9999999999999", 0}};
  for (const auto& c : cases) {
    for (unsigned p : {1u, 2u, 6u}) set_page_text(p, std::string("12\0", 3));
    set_page_text(3, c.xfac);
    set_page_text(4, c.yfac);
    set_page_text(5, c.xoff + '\0');
    Pen_Point = {};
    Pen_Point.yoff = 77;
    EXPECT_EQ(read_writeAT45xx(0), c.usable) << c.what;
    EXPECT_EQ(Pen_Point.yoff, c.usable ? 12 : 77) << c.what;
  }
}

// ---- the rewrite cut by a power loss ----

// The firmware of these runs: set up the bus, then either rewrite the record
// from g_new, or read what a start would load.
Pen_Holder g_new;
struct Loaded {
  bool marker;
  bool usable;
  Pen_Holder pen;
};
Loaded g_loaded;
bool g_done;

void start_bus() {
  Pen_Point = {};  // RAM as the start-up leaves it
  at45Present = 1;
  GPIO_config();
  SPI_config();
}

void writer(void*) {
  start_bus();
  Pen_Point = g_new;
  read_writeAT45xx(1);
  g_done = true;
  for (;;) delay_ms(1000);
}

void reader(void*) {
  start_bus();
  g_loaded.marker = AT45_Marker_Found() == 1;
  g_loaded.usable = g_loaded.marker && read_writeAT45xx(0) == 1;
  g_loaded.pen = Pen_Point;
  g_done = true;
  for (;;) delay_ms(1000);
}

void run_to_done(sim::Board& board, void (*entry)(void*)) {
  g_done = false;
  board.load_firmware(entry);
  while (!g_done) board.run_for(10 * kMs);
}

Pen_Holder pen(uint16_t x, float xfac, float yfac, int16_t xoff, int16_t yoff) {
  Pen_Holder p{};
  p.X = x;
  p.Y = static_cast<uint16_t>(x + 1);
  p.xfac = xfac;
  p.yfac = yfac;
  p.xoff = xoff;
  p.yoff = yoff;
  return p;
}

bool same_factors(const Pen_Holder& a, const Pen_Holder& b) {
  return a.X == b.X && a.Y == b.Y && a.xfac == b.xfac && a.yfac == b.yfac && a.xoff == b.xoff && a.yoff == b.yoff;
}

// The marker is cleared first and written last, so a cut at any point of the
// rewrite (inside a page program, or between two steps) leaves either the
// whole old record, the whole new one, or none: never a mix.
TEST(RecordRewrite, APowerCutAtEachStepLeavesOldNewOrNone) {
  const Pen_Holder old_pen = pen(1111, 0.0851063803f, -0.0689655170f, -10, 250);
  const Pen_Holder new_pen = pen(2222, -0.0779220760f, 0.0714285746f, 330, -20);

  // A dry run finds when each page program starts (its chip select rising).
  std::vector<vmcu::Time> programs;
  {
    sim::Board board;
    g_new = old_pen;
    run_to_done(board, writer);
    SpiSniffer sniffer(board.mcu(), 'B', 6);
    const vmcu::Time t0 = board.now();
    g_new = new_pen;
    run_to_done(board, writer);
    for (const auto& t : sniffer.done)
      if (!t.mosi.empty() && t.mosi[0] == 0x83) programs.push_back(t.end - t0);
  }
  EXPECT_EQ(programs.size(), 8u) << "marker cleared, six fields, marker";
  ASSERT_GE(programs.size(), 7u);

  std::vector<vmcu::Time> cuts;
  for (vmcu::Time p : programs) {
    cuts.push_back(p - 1 * vmcu::kUs);  // just before the program starts
    cuts.push_back(p + 5 * kMs);        // while the page is being programmed
    cuts.push_back(p + 30 * kMs);       // after it, before the next step
  }
  unsigned old_seen = 0, new_seen = 0, none_seen = 0;
  for (vmcu::Time cut : cuts) {
    sim::Board board;
    g_new = old_pen;
    run_to_done(board, writer);
    g_new = new_pen;
    g_done = false;
    board.load_firmware(writer);
    board.run_for(cut);
    ASSERT_FALSE(g_done) << "cut at " << cut;
    board.power_cycle();
    run_to_done(board, reader);
    if (!g_loaded.usable) {
      EXPECT_FALSE(g_loaded.marker) << "a marker over an unusable record, cut at " << cut;
      ++none_seen;
    } else if (same_factors(g_loaded.pen, old_pen)) {
      ++old_seen;
    } else {
      EXPECT_TRUE(same_factors(g_loaded.pen, new_pen)) << "a mix of old and new, cut at " << cut;
      ++new_seen;
    }
  }
  EXPECT_GT(old_seen, 0u);  // cut before the marker was cleared
  EXPECT_GT(none_seen, 0u);
  EXPECT_GT(new_seen, 0u);  // cut after the new marker was programmed
}

// ---- a slow dataflash ----

// The driver waits 40 ms after each page command and then polls the status
// until bit 7 reads ready. A typical part is done long before; a part at the
// datasheet's maximum is just about done; a failing part slower still is
// waited for by the poll alone, and the record comes back whole all the same.
TEST(SlowDataflash, TheReadyPollWaitsOutASlowPartAndTheRecordIsWhole) {
  struct Case {
    const char* part;
    sim::Dataflash::Timing timing;
    bool poll_waits;  // some status read saw the part busy
  } cases[] = {
      {"typical", sim::Dataflash::kTypical, false},
      {"datasheet maximum", sim::Dataflash::kMaximum, false},
      {"failing", {150 * kMs, 20 * kMs, 120 * kMs, 300 * kMs, 45 * kMs}, true},
  };
  for (const auto& c : cases) {
    sim::BoardConfig config;
    config.dataflash_timing = c.timing;
    sim::Board board(config);
    SpiSniffer flash_side(board.mcu(), 'B', 6);
    Pen_Point = {};
    at45Present = 1;
    GPIO_config();
    SPI_config();
    Pen_Point.X = 1234;
    Pen_Point.Y = 2345;
    Pen_Point.xfac = 0.0862068981f;
    Pen_Point.yfac = -0.0680272132f;
    Pen_Point.xoff = -17;
    Pen_Point.yoff = 250;
    const Pen_Holder written = Pen_Point;
    ASSERT_EQ(read_writeAT45xx(1), 1) << c.part;
    Pen_Point = {};
    ASSERT_EQ(AT45_Marker_Found(), 1) << c.part;
    ASSERT_EQ(read_writeAT45xx(0), 1) << c.part;
    EXPECT_EQ(Pen_Point.X, written.X) << c.part;
    EXPECT_EQ(Pen_Point.Y, written.Y) << c.part;
    EXPECT_EQ(Pen_Point.xfac, written.xfac) << c.part;
    EXPECT_EQ(Pen_Point.yfac, written.yfac) << c.part;
    EXPECT_EQ(Pen_Point.xoff, written.xoff) << c.part;
    EXPECT_EQ(Pen_Point.yoff, written.yoff) << c.part;
    unsigned busy_polls = 0;
    for (const auto& t : flash_side.done)
      if (t.mosi.size() > 2 && t.mosi[0] == 0xD7) ++busy_polls;
    EXPECT_EQ(busy_polls > 0, c.poll_waits) << c.part << ": " << busy_polls << " status reads saw it busy";
    for (const auto& [what, f] : board.mcu().faults()) ADD_FAILURE() << c.part << ": " << what;
  }
}

// ---- a dataflash that never reports ready ----

using calib_test::StuckLow;

TEST_F(MemstoreTest, TheReadyPollGivesUpAndLaterOperationsAtOnce) {
  StuckLow stuck(board.mcu());
  const vmcu::Time t0 = board.now();
  EXPECT_EQ(AT45DBXX_BUSY(), 0);
  const vmcu::Time waited = board.now() - t0;
  EXPECT_GT(waited, 200 * kMs);  // far beyond the longest busy time (a page program, 40 ms at most)
  EXPECT_LT(waited, 1000 * kMs);
  EXPECT_EQ(at45Present, 0);
  const vmcu::Time t1 = board.now();
  Pen_Point.xfac = 1.0f;
  EXPECT_EQ(read_writeAT45xx(1), 0);
  EXPECT_EQ(read_writeAT45xx(0), 0);
  EXPECT_EQ(AT45_Marker_Found(), 0);
  EXPECT_EQ(board.now() - t1, 0u);
}

}  // namespace
