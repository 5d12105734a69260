// The board's serial dataflash: an AT45DB041D (4 Mbit, 2048 pages of 264
// bytes, two 264-byte SRAM buffers) on SPI1 with a chip select of its own.
//
// As the part's datasheet has it:
//  - identification (0x9F): manufacturer 0x1F, device bytes 0x24 (dataflash
//    family, 4 Mbit) and 0x00, extended information length 0x00;
//  - status (0xD7, and the legacy 0x57): bit 7 ready, bits 5..2 the density
//    code 0111, bit 0 page size 0 (264 bytes): 0x9C ready, 0x1C busy;
//    repeated for as long as the chip stays selected, following the busy
//    flag as it changes;
//  - addresses are three bytes after the opcode; with 264-byte pages the low
//    9 bits are the byte in the page or buffer and the 11 bits above them the
//    page; the top 4 bits are not used. A byte address past 263 wraps;
//  - buffer write (0x84, 0x87) and buffer read (0xD4, 0xD6 and the legacy
//    0x54, 0x56 with one dummy byte; 0xD1, 0xD3 without) run from the address
//    on and wrap at the end of the buffer; main memory page read (0xD2 and
//    the legacy 0x52) has four dummy bytes and wraps within the page;
//    continuous array read runs on through the pages and from the last back
//    to the first: 0x0B with one dummy byte, 0x03 with none (at most 33 MHz),
//    the legacy 0xE8 with four;
//  - buffer to page with built-in erase (0x83, 0x86), without erase (0x88,
//    0x89: bits only go from 1 to 0), main memory page program through a
//    buffer (0x82, 0x85: a buffer write, then the page erased and programmed
//    from that buffer), page erase (0x81), block erase (0x50: the eight pages
//    of the block) and page to buffer transfer (0x53, 0x55) start when the
//    chip select rises after the whole command, on a byte boundary (the chip
//    ignores one that ends inside a byte), and keep the chip busy for the
//    times of its Timing (typical unless the board says otherwise); while
//    busy only the status read and the buffer not taking part may be used;
//  - erased bytes read 0xFF;
//  - SPI modes 0 and 3; SCK up to 66 MHz, high and low at least 6.8 ns
//    (taken as 7), CS set-up and hold 5 ns, CS high between commands 50 ns.
// A power cut during a program or erase leaves those pages erased
// and every other page whole; the buffers, being SRAM, come back as 0xFF.
// Recorded as faults: an opcode the model does not know (the security,
// sector protection, lockdown, sector and chip erase, compare, auto page
// rewrite, deep power-down and page size commands), a command while busy that
// the chip would refuse, a command cut short by the chip select, and the
// timing above (see SpiDevice for which a build can judge).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "spi_device.h"
#include "supply.h"

namespace sim {

class Dataflash : public SpiDevice, public SupplyListener {
 public:
  static constexpr unsigned kPages = 2048, kPageSize = 264;
  static constexpr uint8_t kStatusReady = 0x9C, kStatusBusy = 0x1C;
  static constexpr std::array<uint8_t, 4> kId = {0x1F, 0x24, 0x00, 0x00};
  static constexpr SpiTiming kSpiTiming = {"dataflash (AT45DB041D)", 66e6, 7, 7, 5, 5, 50};
  static constexpr double kLowFrequencyReadHz = 33e6;  // continuous array read 0x03

  // How long the chip stays busy after each operation.
  struct Timing {
    Time program_with_erase;  // tEP: 0x83, 0x86, 0x82, 0x85
    Time program;             // tP: 0x88, 0x89
    Time page_erase;          // tPE
    Time block_erase;         // tBE
    Time transfer;            // tXFR
  };
  // The datasheet's typical and maximum times; a faulty part may take longer still.
  static constexpr Timing kTypical = {17 * vmcu::kMs, 3 * vmcu::kMs, 15 * vmcu::kMs, 45 * vmcu::kMs, 200 * vmcu::kUs};
  static constexpr Timing kMaximum = {40 * vmcu::kMs, 6 * vmcu::kMs, 35 * vmcu::kMs, 100 * vmcu::kMs, 200 * vmcu::kUs};

  using Page = std::array<uint8_t, kPageSize>;

  Dataflash(vmcu::Mcu& mcu, Pin chip_select);
  ~Dataflash() override;

  const Page& page(unsigned n) const { return pages_.at(n); }
  void set_page(unsigned n, const Page& data) { pages_.at(n) = data; }
  bool erased(unsigned n) const;
  const Page& buffer(unsigned n) const { return buffers_.at(n - 1); }
  bool busy() const { return busy_; }
  void set_timing(const Timing& t) { timing_ = t; }
  const Timing& busy_times() const { return timing_; }
  // Every page erased, as a new part comes.
  void erase_all();

  // The supply goes: an operation under way is cut.
  void supply_off(Time t) override;
  void supply_on(Time) override {}
  // Unplugged (or dead): it never answers nor drives MISO, so a status read
  // gives whatever the floating line reads (low: never ready).
  void set_absent(bool absent) { absent_ = absent; }

 protected:
  void on_select(Time t) override;
  void on_deselect(Time t) override;
  void on_bit(bool mosi, Time t) override;
  int out_bit(uint64_t rising, Time t) override;

 private:
  void byte_in(uint8_t b);
  int byte_out(size_t index);  // -1: MISO left alone
  void start_operation();
  void finish_operation();
  unsigned address_page() const { return (address() >> 9) & (kPages - 1); }
  unsigned address_byte() const { return (address() & 0x1FFu) % kPageSize; }
  uint32_t address() const;

  std::vector<Page> pages_;
  std::array<Page, 2> buffers_;
  std::vector<uint8_t> command_;  // the bytes of this selection
  uint8_t in_ = 0;
  int out_byte_ = -1;
  size_t out_index_ = SIZE_MAX;
  bool refused_ = false;  // this selection's command is ignored
  bool absent_ = false;

  Timing timing_ = kTypical;
  bool busy_ = false;
  uint8_t op_ = 0;
  unsigned op_page_ = 0, op_buffer_ = 0;
  uint64_t op_event_ = 0;
};

}  // namespace sim
