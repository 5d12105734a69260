// SPI1: the shared serial port of the touch converter and the dataflash.
//
// What is modelled, from the reference manual:
//  - the lines: SCK on PA5 and MOSI on PA7 are driven through the pins'
//    alternate function, MISO is read from PA6 (the master never drives it,
//    whatever the pin's mode); the board's devices see only these pins.
//    AFIO_MAPR's SPI1_REMAP moves them to PB3 (SCK), PB4 (MISO), PB5 (MOSI)
//    and NSS to PA15, where the board has nothing;
//  - master mode with the four clock modes (CPOL, CPHA), 8- or 16-bit frames
//    (DFF), MSB or LSB first, the baud-rate prescaler BR (PCLK2 / 2 .. / 256,
//    PCLK2 from the RCC's AHB and APB2 dividers); SCK idles at CPOL;
//  - one frame is 8 (or 16) clock periods: each bit is put on MOSI at its
//    shift edge and MISO is sampled at its capture edge, as CPHA has it;
//  - the transmit buffer and the shift register: writing DR loads the buffer
//    (TXE 0); when the shift register is idle the buffer moves into it at once
//    (TXE 1 again, BSY 1) and the frame starts. At the end of a frame the
//    received bits land in DR and set RXNE; a frame ending with RXNE still set
//    sets OVR and is lost (OVR clears on a read of DR then SR); BSY stays 1
//    while a frame runs or one waits in the buffer;
//  - reading DR clears RXNE; data written before SPE is set waits for it;
//  - the software slave select: a master with SSM 1 and SSI 0, or with SSM 0
//    and its NSS pin (PA4) low while SSOE is 0, has a mode fault (MODF; MSTR
//    and SPE are cleared), as on the chip.
// Not modelled: slave mode, the one-line and receive-only modes, hardware
// CRC, DMA, interrupts and I2S; the model records a fault when they are used.
// Recorded as faults (besides those): SPE cleared while a frame runs; a frame
// clocked while PA5 or PA7 is not an alternate-function output, or while
// SPI1 is remapped.
#pragma once

#include <cstdint>

#include "event_queue.h"
#include "peripheral.h"

namespace vmcu {

class Mcu;
class GpioPort;

class Spi : public Peripheral {
 public:
  // The pins of SPI1 on port A.
  static constexpr unsigned kNssPin = 4, kSckPin = 5, kMisoPin = 6, kMosiPin = 7;

  explicit Spi(Mcu& mcu);
  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;
  void reset() override;

  // The time one frame takes at the present settings.
  Time frame_time() const;
  // PCLK2, the clock the prescaler divides.
  uint64_t pclk2_hz() const;
  bool busy() const { return shifting_ || tx_full_; }
  // Frames clocked since reset.
  uint64_t frames() const { return frames_; }
  // AFIO_MAPR's SPI1_REMAP changed.
  void remap_changed();

 private:
  static constexpr uint32_t kCpha = 1u << 0, kCpol = 1u << 1, kMstr = 1u << 2, kSpe = 1u << 6;
  static constexpr uint32_t kLsbFirst = 1u << 7, kSsi = 1u << 8, kSsm = 1u << 9, kRxOnly = 1u << 10;
  static constexpr uint32_t kDff = 1u << 11, kCrcEn = 1u << 13, kBidiMode = 1u << 15;
  static constexpr uint32_t kSsoe = 1u << 2;
  static constexpr uint32_t kRxne = 1u << 0, kTxe = 1u << 1, kModf = 1u << 5, kOvr = 1u << 6, kBsy = 1u << 7;

  struct Lines {
    GpioPort* port;                 // SCK, MISO and MOSI
    unsigned sck, miso, mosi, nss;  // NSS on port A
  };
  Lines lines() const;
  bool enabled_master() const { return (cr1_ & (kSpe | kMstr)) == (kSpe | kMstr); }
  void write_cr1(uint32_t value);
  void check_mode_fault();
  void idle_lines();
  void start_frame();
  void edge(unsigned n);
  void end_frame();
  Time edge_time(unsigned n) const;
  unsigned frame_bits() const { return (frame_cr1_ & kDff) ? 16 : 8; }
  bool frame_bit(unsigned i) const;  // the i-th bit sent of the frame under way

  Mcu& mcu_;
  uint32_t cr1_ = 0, cr2_ = 0, crcpr_ = 7, i2scfgr_ = 0, i2spr_ = 2;
  bool rxne_ = false, ovr_ = false, modf_ = false;
  bool dr_read_after_ovr_ = false, sr_read_after_modf_ = false;
  uint16_t tx_buf_ = 0, rx_buf_ = 0;
  bool tx_full_ = false;
  // The frame under way: settings fixed at its start, bits out and in.
  bool shifting_ = false;
  uint32_t frame_cr1_ = 0;
  uint16_t shift_out_ = 0, shift_in_ = 0;
  unsigned bits_in_ = 0;
  Time frame_start_ = 0, frame_period_num_ = 0;
  uint64_t frame_period_den_ = 1;
  uint64_t generation_ = 0;  // events of a frame abandoned (reset, disable) are stale
  uint64_t frames_ = 0;
};

}  // namespace vmcu
