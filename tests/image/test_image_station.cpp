// The station's own image on the emulated core and the virtual board: a
// power cut inside the calibration record's write.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "board.h"
#include "calibration/spi_sniffer.h"
#include "elf_image.h"
#include "emulated_core.h"

namespace {

using vmcu::kMs;
using vmcu::kSecond;

constexpr uint8_t kPageProgram = 0x83;  // buffer 1 to main memory, with erase
constexpr unsigned kRecordPages = 7;    // the marker and six fields

const image::ElfImage& firmware() {
  static const image::ElfImage elf = [] {
    image::ElfImage e;
    std::string error;
    if (!e.load(ORVALIS_FIRMWARE_IMAGE, error)) ADD_FAILURE() << error << " (make firmware builds it)";
    return e;
  }();
  return elf;
}

sim::BoardConfig with_person() {
  sim::BoardConfig c;
  c.calibrating_person = true;
  return c;
}

bool marker_set(sim::Board& board) { return std::memcmp(board.dataflash().page(0).data(), "Calibr=OK", 9) == 0; }

// A fresh board calibrates at its first start and writes the record, the
// marker cleared first and written last: a cut inside any page program of
// that write leaves no record or the whole new one, never a marker over
// fields of which some are missing.
TEST(ImageStation, PowerCutInTheRecordWriteLeavesNoRecordOrTheWholeOne) {
  std::vector<vmcu::Time> programs;
  std::array<sim::Dataflash::Page, kRecordPages> written{};
  {
    sim::Board board(with_person());
    image::EmulatedCore core(board.mcu(), firmware());
    calib_test::SpiSniffer sniffer(board.mcu(), 'B', 6);
    board.run_until(40 * kSecond);
    ASSERT_TRUE(board.mcu().faults().empty()) << board.mcu().faults().begin()->first;
    for (const auto& t : sniffer.done)
      if (!t.mosi.empty() && t.mosi[0] == kPageProgram) programs.push_back(t.end);
    ASSERT_TRUE(marker_set(board)) << "the first start stored its calibration";
    for (unsigned p = 0; p < kRecordPages; ++p) written[p] = board.dataflash().page(p);
  }
  ASSERT_GE(programs.size(), kRecordPages) << "a page program for the marker and each field";

  // Before the write, inside each page program, and after the last one.
  std::vector<vmcu::Time> cuts{programs.front() - 1 * vmcu::kUs, programs.back() + 50 * kMs};
  for (vmcu::Time program : programs) cuts.push_back(program + 5 * kMs);
  unsigned none = 0, whole = 0;
  for (vmcu::Time cut : cuts) {
    sim::Board board(with_person());
    image::EmulatedCore core(board.mcu(), firmware());
    board.run_until(cut);
    board.power_off();
    if (!marker_set(board)) {
      ++none;
      continue;
    }
    ++whole;
    for (unsigned p = 1; p < kRecordPages; ++p)
      EXPECT_EQ(board.dataflash().page(p), written[p]) << "field page " << p << " after a cut at " << cut;
  }
  EXPECT_GT(none, 0u);
  EXPECT_GT(whole, 0u);
}

}  // namespace
