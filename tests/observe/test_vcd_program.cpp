// The host program's pin trace read back: the dump the program writes with
// --vcd holds the thermometers' reset and the dataflash's first command, and
// nothing outside the window asked for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vcd_dump.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kUs = 1000, kSecond = 1'000'000'000;

using vcd_test::Dump;
using vcd_test::read_dump;

TEST(VcdProgram, TheDumpHoldsAOneWireResetAndTheDataflashsFirstByte) {
  std::string base = ::testing::TempDir() + "orvalis_vcd_XXXXXX";
  ASSERT_NE(::mkdtemp(base.data()), nullptr);
  const fs::path dir = base, vcd = dir / "start.vcd";
  const std::string cmd = std::string(ORVALIS_PROGRAM) + " --stop-at 12s --vcd " + vcd.string() +
                          " --vcd-from 500ms --vcd-to 11s > " + (dir / "out").string() + " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << std::ifstream(dir / "out").rdbuf();
  const Dump d = read_dump(vcd.string());
  EXPECT_TRUE(d.has_onewire_reset());

  // The first time the dataflash is selected: SPI mode 3, so each bit is on
  // MOSI at a rising edge of the clock, most significant first.
  const char cs = d.id_of.at("flash_cs_PB6"), sck = d.id_of.at("spi_sck_PA5"), mosi = d.id_of.at("spi_mosi_PA7");
  // (The chip select floats until the pin set-up drives it, low at first
  // until the SPI set-up raises it: a selection starts at a falling edge.)
  uint64_t selected = 0, released = 0;
  int before = -1;
  for (const auto& [at, v] : d.changes.at(cs)) {
    const bool fell = before == 1 && v == 0;
    before = v;
    if (fell && selected == 0) selected = at;
    if (v == 1 && selected != 0 && at > selected) {
      released = at;
      break;
    }
  }
  ASSERT_GT(selected, 0u) << "the start-up reads the dataflash";
  ASSERT_GT(released, selected);
  std::vector<uint64_t> rising;
  for (const auto& [at, v] : d.changes.at(sck))
    if (v == 1 && at > selected && at < released) rising.push_back(at);
  ASSERT_GE(rising.size(), 8u);
  EXPECT_EQ(rising.size() % 8, 0u) << "whole bytes while the chip is selected";
  unsigned first = 0;
  for (int i = 0; i < 8; ++i) first = first << 1 | static_cast<unsigned>(d.level_at(mosi, rising[i]));
  EXPECT_EQ(first, 0xD7u) << "the start-up reads the dataflash's status register first";

  for (const auto& [id, list] : d.changes)
    for (const auto& [at, v] : list) {
      EXPECT_GE(at, 500 * 1'000'000ull);
      EXPECT_LE(at, 11 * kSecond);
    }
  fs::remove_all(dir);
}

// --vcd-nets: the dump holds the nets chosen, by group, name or pin, and no other.
TEST(VcdProgram, HoldsOnlyTheNetsChosen) {
  std::string base = ::testing::TempDir() + "orvalis_vcd_XXXXXX";
  ASSERT_NE(::mkdtemp(base.data()), nullptr);
  const fs::path dir = base, vcd = dir / "nets.vcd";
  struct Case {
    const char* nets;
    std::vector<std::string> names;  // in the dump's order
  } cases[] = {
      {"onewire", {"onewire_PB1"}},
      {"pen,spi", {"spi_sck_PA5", "spi_mosi_PA7", "spi_miso_PA6", "touch_cs_PA4", "flash_cs_PB6", "pen_PC13"}},
      {"PB7,tft_wr_PC10,touch", {"touch_cs_PA4", "pen_PC13", "tft_wr_PC10", "backlight_PB7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nets);
    const std::string cmd = std::string(ORVALIS_PROGRAM) + " --stop-at 12s --vcd " + vcd.string() + " --vcd-nets " +
                            c.nets + " > " + (dir / "out").string() + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << std::ifstream(dir / "out").rdbuf();
    const Dump d = read_dump(vcd.string());
    EXPECT_EQ(d.names, c.names);
    for (const auto& [id, list] : d.changes) {
      bool declared = false;
      for (const auto& [name, known] : d.id_of) declared = declared || known == id;
      EXPECT_TRUE(declared) << "a value for an undeclared net '" << id << "'";
    }
    if (d.id_of.count("onewire_PB1")) {
      EXPECT_TRUE(d.has_onewire_reset());
    }
  }
  fs::remove_all(dir);
}

}  // namespace
