// The dataflash model on SPI1, driven through the chip's registers, and its
// pages in the board's state file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board.h"
#include "board_state.h"
#include "spi_bus.h"

namespace {

using sim::Dataflash;
using spi_test::flash;
using vmcu::kMs;
using vmcu::kUs;
using vmcu::Time;
using Bytes = std::vector<uint8_t>;

class DataflashTest : public ::testing::Test {
 protected:
  sim::Board board;
  vmcu::Mcu& mcu = board.mcu();
  Dataflash& chip = board.dataflash();

  void SetUp() override { spi_test::set_up_bus(); }
  std::string faults() const {
    std::string all;
    for (const auto& [what, f] : mcu.faults()) all += what + "\n";
    return all;
  }
  // Polls the status in one selection until ready; returns how long it took.
  Time wait_ready() {
    const Time start = mcu.now();
    GPIOB->BRR = 1u << 6;
    spi_test::exchange(0xD7);
    while (!(spi_test::exchange(0x00) & 0x80)) {
    }
    GPIOB->BSRR = 1u << 6;
    return mcu.now() - start;
  }
  static Bytes with(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  }
};

TEST_F(DataflashTest, IdentifiesItselfAndRepeatsItsStatusWhileSelected) {
  EXPECT_EQ(flash({0x9F, 0, 0, 0, 0}), (Bytes{0x00, 0x1F, 0x24, 0x00, 0x00}));
  EXPECT_EQ(flash({0xD7, 0, 0, 0}), (Bytes{0x00, 0x9C, 0x9C, 0x9C}));
  EXPECT_EQ(faults(), "");
}

TEST_F(DataflashTest, PageAddressesDecodeFromBitNineUp) {
  struct Case {
    unsigned page;  // the page the bytes name
    Bytes address;
  } cases[] = {
      {1, {0x00, 0x02, 0x00}},
      {6, {0x00, 0x0C, 0x00}},
      {200, {0x01, 0x90, 0x00}},
      {256, {0x02, 0x00, 0x00}},
      {300, {0x02, 0x58, 0x00}},
      // Only the low 8 page bits, as a driver packing page numbers to 0..255 sends them:
      {0, {0x00, 0x00, 0x00}},   // page 256
      {44, {0x00, 0x58, 0x00}},  // page 300
      {1, {0xF0, 0x02, 0x00}},   // the top four bits are not used
  };
  for (const auto& c : cases) {
    chip.erase_all();
    const Bytes data = {0xC0, static_cast<uint8_t>(c.page), static_cast<uint8_t>(c.page >> 8), 0x5A};
    flash(with({0x84, 0x00, 0x00, 0x00}, data));
    flash(with({0x83}, c.address));
    wait_ready();
    for (unsigned n = 0; n < Dataflash::kPages; ++n) {
      if (n == c.page) {
        EXPECT_EQ(Bytes(chip.page(n).begin(), chip.page(n).begin() + 4), data) << "page " << n;
      } else {
        ASSERT_TRUE(chip.erased(n)) << "page " << n << " written for page " << c.page;
      }
    }
    // And back through buffer 2 from byte 1 of the page.
    flash(with({0x55}, c.address));
    wait_ready();
    EXPECT_EQ(flash({0xD6, 0xFF, 0x00, 0x01, 0xFF, 0, 0, 0}), (Bytes{0, 0, 0, 0, 0, data[1], data[2], data[3]}));
  }
  EXPECT_EQ(faults(), "");
}

TEST_F(DataflashTest, BuffersWrapAtTheirEndAndKeepTheRestErased) {
  flash({0x87, 0x00, 0x01, 0x06, 1, 2, 3, 4});  // offset 262: 262, 263, then 0, 1
  const auto& b = chip.buffer(2);
  EXPECT_EQ((Bytes{b[262], b[263], b[0], b[1], b[2]}), (Bytes{1, 2, 3, 4, 0xFF}));
  EXPECT_EQ(flash({0xD3, 0x00, 0x01, 0x07, 0, 0, 0}), (Bytes{0, 0, 0, 0, 2, 3, 4}));  // no dummy byte
  EXPECT_EQ(chip.buffer(1)[0], 0xFF);
}

// The datasheet's typical and maximum times (tEP 17/40 ms, tP 3/6 ms, tPE
// 15/35 ms, tBE 45/100 ms, tXFR 200 us), and a failing part slower still.
TEST_F(DataflashTest, BusyForTheDatasheetTimesAfterTheChipSelectRises) {
  struct Part {
    Dataflash::Timing timing;
    Time ep, p, pe, be, xfr;
  } parts[] = {
      {Dataflash::kTypical, 17 * kMs, 3 * kMs, 15 * kMs, 45 * kMs, 200 * kUs},
      {Dataflash::kMaximum, 40 * kMs, 6 * kMs, 35 * kMs, 100 * kMs, 200 * kUs},
      {{90 * kMs, 9 * kMs, 80 * kMs, 200 * kMs, 1 * kMs}, 90 * kMs, 9 * kMs, 80 * kMs, 200 * kMs, 1 * kMs},
  };
  const Time status_bytes = 3 * 29 * kUs;  // the poll's own opcode and last status byte
  for (const auto& part : parts) {
    chip.set_timing(part.timing);
    struct Case {
      Bytes command;
      Time busy;
    } cases[] = {{{0x83, 0x00, 0x0C, 0x00}, part.ep},       {{0x86, 0x00, 0x0C, 0x00}, part.ep},
                 {{0x82, 0x00, 0x0C, 0x00, 0x5A}, part.ep}, {{0x85, 0x00, 0x0C, 0x00, 0x5A}, part.ep},
                 {{0x88, 0x00, 0x0C, 0x00}, part.p},        {{0x89, 0x00, 0x0C, 0x00}, part.p},
                 {{0x81, 0x00, 0x0C, 0x00}, part.pe},       {{0x50, 0x00, 0x10, 0x00}, part.be},
                 {{0x53, 0x00, 0x0C, 0x00}, part.xfr},      {{0x55, 0x00, 0x0C, 0x00}, part.xfr}};
    for (const auto& c : cases) {
      flash(c.command);
      EXPECT_TRUE(chip.busy());
      EXPECT_EQ(flash({0xD7, 0})[1], Dataflash::kStatusBusy);
      const Time took = wait_ready() + 2 * 29 * kUs;  // the status read before it
      EXPECT_GE(took, c.busy) << std::hex << int(c.command[0]);
      EXPECT_LE(took, c.busy + status_bytes) << std::hex << int(c.command[0]);
    }
  }
  EXPECT_EQ(faults(), "");
}

TEST_F(DataflashTest, WhileBusyOnlyTheStatusAndTheOtherBufferAnswer) {
  flash({0x84, 0x00, 0x00, 0x00, 0x11});
  flash({0x83, 0x00, 0x02, 0x00});
  flash({0x87, 0x00, 0x00, 0x00, 0x22});  // the other buffer: taken
  flash({0x84, 0x00, 0x00, 0x00, 0x33});  // the buffer being programmed: refused
  flash({0x53, 0x00, 0x04, 0x00});        // refused
  EXPECT_EQ(chip.buffer(2)[0], 0x22);
  EXPECT_EQ(chip.buffer(1)[0], 0x11);
  wait_ready();
  EXPECT_EQ(chip.page(1)[0], 0x11);
  EXPECT_FALSE(chip.busy());
  EXPECT_EQ(faults(),
            "dataflash: command 0x53 while busy (refused)\n"
            "dataflash: command 0x84 while busy (refused)\n");
}

TEST_F(DataflashTest, APowerCutDuringAProgramLeavesThatPageErasedAndTheOthersWhole) {
  for (uint8_t page : {5, 7}) {
    flash({0x84, 0x00, 0x00, 0x00, page, page, page});
    flash({0x83, 0x00, static_cast<uint8_t>(page << 1), 0x00});
    wait_ready();
  }
  const Dataflash::Page page7 = chip.page(7);
  flash({0x84, 0x00, 0x00, 0x00, 0xAB});
  flash({0x83, 0x00, 0x0A, 0x00});  // page 5 again
  mcu.advance(5 * kMs);
  board.power_cycle();
  EXPECT_TRUE(chip.erased(5));
  EXPECT_EQ(chip.page(7), page7);
  EXPECT_FALSE(chip.busy());
  spi_test::set_up_bus();
  EXPECT_EQ(flash({0xD7, 0})[1], Dataflash::kStatusReady);
  EXPECT_EQ(chip.buffer(1)[0], 0xFF);  // the buffers are SRAM
}

TEST_F(DataflashTest, AnAbsentChipNeverReportsReady) {
  chip.set_absent(true);
  EXPECT_EQ(flash({0xD7, 0, 0}), (Bytes{0, 0, 0}));
  flash({0x84, 0x00, 0x00, 0x00, 0x42});
  EXPECT_EQ(chip.buffer(1)[0], 0xFF);
  chip.set_absent(false);
  EXPECT_EQ(flash({0xD7, 0})[1], Dataflash::kStatusReady);
}

// The datasheet's other ways to the same bytes: the legacy status (0x57),
// buffer reads (0x54, 0x56) and page read (0x52), the continuous array reads
// (0x0B, 0x03, legacy 0xE8) that run on into the next page, and the page
// program through a buffer (0x82, 0x85).
TEST_F(DataflashTest, TheDatasheetsOtherOpcodesGiveTheSameBytes) {
  flash({0x82, 0x00, 0x0B, 0x06, 0xA1, 0xA2, 0xA3});  // page 5 from byte 262 on, through buffer 1
  EXPECT_EQ(flash({0x57, 0})[1], Dataflash::kStatusBusy);
  wait_ready();
  flash({0x85, 0x00, 0x0C, 0x00, 0xB1});  // page 6 through buffer 2
  wait_ready();
  EXPECT_EQ(chip.page(5)[262], 0xA1);
  EXPECT_EQ(chip.page(5)[0], 0xA3);  // the buffer wrapped
  EXPECT_EQ(chip.page(6)[0], 0xB1);
  EXPECT_EQ(chip.buffer(1)[263], 0xA2);
  struct Case {
    Bytes command;  // opcode, address, dummy bytes
    Bytes data;
  } cases[] = {
      {{0x57}, {0x9C, 0x9C}},
      {{0x54, 0x00, 0x01, 0x06, 0xFF}, {0xA1, 0xA2, 0xA3}},
      {{0x56, 0x00, 0x00, 0x00, 0xFF}, {0xB1, 0xFF}},
      {{0x52, 0x00, 0x0B, 0x06, 0, 0, 0, 0}, {0xA1, 0xA2, 0xA3}},  // wraps within the page
      {{0x0B, 0x00, 0x0B, 0x07, 0}, {0xA2, 0xB1, 0xFF}},           // on into page 6
      {{0x03, 0x00, 0x0B, 0x07}, {0xA2, 0xB1, 0xFF}},
      {{0xE8, 0x00, 0x0B, 0x07, 0, 0, 0, 0}, {0xA2, 0xB1, 0xFF}},
      {{0x03, 0x0F, 0xFF, 0x07}, {0xFF, 0xA3}},  // the last byte of the last page, then page 0
  };
  chip.set_page(0, Dataflash::Page{0xA3});
  for (const auto& c : cases) {
    const Bytes got = flash(with(c.command, Bytes(c.data.size(), 0)));
    EXPECT_EQ(Bytes(got.begin() + static_cast<long>(c.command.size()), got.end()), c.data)
        << std::hex << int(c.command[0]);
  }
  EXPECT_EQ(faults(), "");
}

// A block erase clears the eight pages of its block; a program or erase
// whose chip select rises inside a byte is ignored, as the chip does.
TEST_F(DataflashTest, BlockEraseAndCommandsEndedInsideAByte) {
  for (unsigned n = 7; n <= 16; ++n) chip.set_page(n, Dataflash::Page{0x11});
  flash({0x50, 0x00, 0x14, 0x00});  // page 10: the block of pages 8..15
  wait_ready();
  for (unsigned n = 7; n <= 16; ++n) EXPECT_EQ(chip.erased(n), n >= 8 && n <= 15) << n;
  chip.set_page(7, Dataflash::Page{0x22});
  GPIOB->BRR = 1u << 6;
  for (uint8_t b : {0x81, 0x00, 0x0E, 0x00}) spi_test::exchange(b);  // page 7 erase ...
  SPI1->DR = 0x00;                                                   // ... and half of one more byte
  mcu.advance(15 * kUs);
  GPIOB->BSRR = 1u << 6;
  mcu.advance(30 * kUs);
  static_cast<void>(static_cast<uint32_t>(SPI1->DR));
  EXPECT_FALSE(chip.busy());
  EXPECT_EQ(chip.page(7)[0], 0x22);
  EXPECT_EQ(faults(), "dataflash: command 0x81 ended inside a byte (ignored)\n");
}

TEST_F(DataflashTest, AnUnknownOpcodeIsRecordedAndIgnored) {
  flash({0x7C, 0x00, 0x00, 0x00});
  EXPECT_EQ(faults(), "dataflash: opcode 0x7C is not modelled (ignored)\n");
  EXPECT_FALSE(chip.busy());
}

// ---- the state file ----

std::string temp_path(const char* name) {
  return ::testing::TempDir() + "orvalis_flash_" + name + "_" + std::to_string(::getpid());
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DataflashState, OnlyPagesThatAreNotErasedAreKeptAndComeBackWhole) {
  const std::string path = temp_path("roundtrip");
  std::string error;
  Dataflash::Page marker, factor;
  marker.fill(0xFF);
  factor.fill(0x00);  // a whole page of programmed bytes
  const char text[] = "Calibr=OK";
  std::copy(text, text + 9, marker.begin());
  factor[263] = 0xFF;
  {
    sim::Board board;
    board.dataflash().set_page(0, marker);
    board.dataflash().set_page(2047, factor);
    ASSERT_TRUE(sim::save_board_state(board, path, error)) << error;
  }
  const std::string file = read_file(path);
  EXPECT_NE(file.find("\ndataflash.page.0 43616C6962723D4F4B\n"), std::string::npos) << file;
  EXPECT_NE(file.find("\ndataflash.page.2047 " + std::string(263 * 2, '0') + "\n"), std::string::npos);
  size_t lines = 0;
  for (size_t at = file.find("dataflash."); at != std::string::npos; at = file.find("dataflash.", at + 1)) ++lines;
  EXPECT_EQ(lines, 2u);
  sim::Board board;
  ASSERT_TRUE(sim::load_board_state(board, path, error)) << error;
  EXPECT_EQ(board.dataflash().page(0), marker);
  EXPECT_EQ(board.dataflash().page(2047), factor);
  for (unsigned n = 1; n < 2047; ++n) ASSERT_TRUE(board.dataflash().erased(n)) << n;
  std::remove(path.c_str());
}

TEST(DataflashState, ACorruptPageEntryIsRefusedNamingFileLineAndFault) {
  struct Case {
    std::string line;
    std::string says;
  } cases[] = {
      {"dataflash.page.3 43616G", "dataflash.page.3: 'G' is not a hexadecimal digit (byte 2)"},
      {"dataflash.page.3 436", "dataflash.page.3: an odd number of hexadecimal digits"},
      {"dataflash.page.2048 43", "dataflash.page.2048: the page number is not 0..2047"},
      {"dataflash.page.x1 43", "dataflash.page.x1: the page number is not 0..2047"},
      {"dataflash.page.9 " + std::string(265 * 2, 'A'), "dataflash.page.9: 265 bytes, more than a page's 264"},
      {"dataflash.pages.9 43", "unknown key dataflash.pages.9"},
  };
  const std::string path = temp_path("corrupt");
  for (const auto& c : cases) {
    std::ofstream(path) << "orvalis-board-state 1\nbattery 0\n" << c.line << "\n";
    sim::Board board;
    board.dataflash().set_page(4, Dataflash::Page{});
    std::string error;
    EXPECT_FALSE(sim::load_board_state(board, path, error)) << c.line;
    EXPECT_EQ(error, "board state file " + path + ", line 3: " + c.says);
    EXPECT_FALSE(board.dataflash().erased(4)) << "the board is left as it was";
  }
  std::remove(path.c_str());
}

}  // namespace

namespace {

// A net moved is one line of the board's table: a test board with the
// dataflash's chip select on PA8, a pin the station leaves free. The chip
// answers there and no longer on PB6, and the chip-select watch follows it.
TEST(MovedNet, TheDataflashAndTheChipSelectWatchFollowTheTable) {
  sim::BoardConfig config;
  config.nets.flash_cs = {'A', 8};
  sim::Board board(config);
  spi_test::set_up_bus();
  GPIOA->CRH = (GPIOA->CRH & ~0xFu) | 0x3u;  // PA8 output
  GPIOA->BSRR = 1u << 8;
  auto on = [](unsigned pin, const Bytes& out) {
    GPIOA->BRR = 1u << pin;
    const Bytes in = spi_test::exchange(out);
    GPIOA->BSRR = 1u << pin;
    return in;
  };
  EXPECT_EQ(on(8, {0x9F, 0, 0, 0, 0}), (Bytes{0x00, 0x1F, 0x24, 0x00, 0x00}));
  EXPECT_NE(spi_test::flash({0x9F, 0, 0}), (Bytes{0x00, 0x1F, 0x24})) << "PB6 selects nothing now";
  EXPECT_TRUE(board.mcu().faults().empty());

  GPIOB->BRR = 1u << 6;  // PB6 low with the touch converter's PA4: no longer a clash
  GPIOA->BRR = 1u << 4;
  EXPECT_TRUE(board.mcu().faults().empty());
  GPIOA->BRR = 1u << 8;  // the dataflash's select low too
  EXPECT_EQ(board.mcu().faults().count("SPI1 chip selects PA4 (touch) and PA8 (dataflash) both low"), 1u);
}

}  // namespace
