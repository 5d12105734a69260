#include "spi.h"

#include "afio.h"
#include "gpio_port.h"
#include "mcu.h"
#include "rcc.h"

namespace vmcu {

Spi::Spi(Mcu& mcu) : mcu_(mcu) {}

void Spi::reset() {
  ++generation_;
  cr1_ = cr2_ = i2scfgr_ = 0;
  crcpr_ = 7;
  i2spr_ = 2;
  rxne_ = ovr_ = modf_ = dr_read_after_ovr_ = sr_read_after_modf_ = false;
  tx_buf_ = rx_buf_ = 0;
  tx_full_ = shifting_ = false;
  frames_ = 0;
  idle_lines();
}

uint64_t Spi::pclk2_hz() const {
  const Rcc& rcc = mcu_.rcc();
  return kCoreClockHz / rcc.ahb_divider() / rcc.apb2_divider();
}

Time Spi::frame_time() const {
  const uint64_t prescaler = 2ull << ((cr1_ >> 3) & 7u);
  const uint64_t bits = (cr1_ & kDff) ? 16 : 8;
  return bits * prescaler * kSecond / pclk2_hz();
}

Spi::Lines Spi::lines() const {
  if (mcu_.afio().spi1_remapped()) return Lines{&mcu_.gpio('B'), 3, 4, 5, 15};
  return Lines{&mcu_.gpio('A'), kSckPin, kMisoPin, kMosiPin, kNssPin};
}

// SCK rests at the clock polarity; the master leaves MISO to the devices.
void Spi::idle_lines() {
  const Lines l = lines();
  l.port->set_af_level(l.sck, (cr1_ & kCpol) != 0);
  l.port->set_af_released(l.miso, (cr1_ & kMstr) != 0);
}

// The lines left behind are alternate-function pins of no peripheral: low.
void Spi::remap_changed() {
  const bool remapped = mcu_.afio().spi1_remapped();
  GpioPort& old_port = mcu_.gpio(remapped ? 'A' : 'B');
  const unsigned old_sck = remapped ? kSckPin : 3, old_miso = remapped ? kMisoPin : 4,
                 old_mosi = remapped ? kMosiPin : 5;
  old_port.set_af_level(old_sck, false);
  old_port.set_af_level(old_mosi, false);
  old_port.set_af_released(old_miso, false);
  idle_lines();
}

uint32_t Spi::read(uint32_t offset) {
  switch (offset) {
    case 0x00: return cr1_;
    case 0x04: return cr2_;
    case 0x08: {
      if (dr_read_after_ovr_) {  // a read of DR then of SR clears OVR
        ovr_ = false;
        dr_read_after_ovr_ = false;
      }
      if (modf_) sr_read_after_modf_ = true;
      const bool txe = !tx_full_;
      return (rxne_ ? kRxne : 0) | (txe ? kTxe : 0) | (modf_ ? kModf : 0) | (ovr_ ? kOvr : 0) | (busy() ? kBsy : 0);
    }
    case 0x0C:
      rxne_ = false;
      if (ovr_) dr_read_after_ovr_ = true;
      return rx_buf_;
    case 0x10: return crcpr_;
    case 0x14:
    case 0x18: return 0;
    case 0x1C: return i2scfgr_;
    case 0x20: return i2spr_;
    default: return 0;
  }
}

void Spi::write(uint32_t offset, uint32_t value) {
  switch (offset) {
    case 0x00: write_cr1(value & 0xFFFFu); break;
    case 0x04:
      cr2_ = value & 0xF7u;
      if (cr2_ & 0xE3u) mcu_.fault("SPI1 interrupts or DMA requested: not modelled");
      check_mode_fault();
      break;
    case 0x08:  // only CRCERR is writable (to clear); CRC is not modelled
      break;
    case 0x0C:
      tx_buf_ = static_cast<uint16_t>(value);
      tx_full_ = true;
      if (enabled_master() && !shifting_) start_frame();
      if ((cr1_ & kSpe) && !(cr1_ & kMstr)) mcu_.fault("SPI1 written as a slave: slave mode is not modelled");
      break;
    case 0x10: crcpr_ = value & 0xFFFFu; break;
    case 0x1C:
      i2scfgr_ = value & 0x0FBFu;
      if (i2scfgr_ & (1u << 11)) mcu_.fault("SPI1 switched to I2S mode: not modelled");
      break;
    case 0x20: i2spr_ = value & 0x03FFu; break;
    default: break;
  }
}

void Spi::write_cr1(uint32_t value) {
  const bool was_enabled = (cr1_ & kSpe) != 0;
  if (modf_ && sr_read_after_modf_) {  // a read of SR then a write of CR1 clears MODF
    modf_ = false;
    sr_read_after_modf_ = false;
  }
  cr1_ = value;
  if (cr1_ & (kBidiMode | kRxOnly)) mcu_.fault("SPI1 one-line or receive-only mode: not modelled");
  if (cr1_ & kCrcEn) mcu_.fault("SPI1 hardware CRC: not modelled");
  check_mode_fault();
  if (was_enabled && !(cr1_ & kSpe) && shifting_) {
    mcu_.fault("SPI1 disabled while a frame was being clocked");
    ++generation_;
    shifting_ = false;
  }
  idle_lines();
  if (enabled_master() && tx_full_ && !shifting_) start_frame();
}

// A master whose slave-select input reads low has been selected by another
// master: the chip drops it to slave mode and disables it.
void Spi::check_mode_fault() {
  if (!(cr1_ & kMstr)) return;
  bool nss_high;
  if (cr1_ & kSsm) {
    nss_high = (cr1_ & kSsi) != 0;
  } else {
    nss_high = (cr2_ & kSsoe) != 0 || mcu_.gpio('A').level(lines().nss);
  }
  if (nss_high) return;
  modf_ = true;
  sr_read_after_modf_ = false;
  cr1_ &= ~(kMstr | kSpe);
  if (shifting_) {
    ++generation_;
    shifting_ = false;
  }
}

Time Spi::edge_time(unsigned n) const { return frame_start_ + (n + 1) * frame_period_num_ / frame_period_den_; }

bool Spi::frame_bit(unsigned i) const {
  const unsigned bits = frame_bits();
  const unsigned pos = (frame_cr1_ & kLsbFirst) ? i : bits - 1 - i;
  return (shift_out_ >> pos) & 1u;
}

void Spi::start_frame() {
  check_mode_fault();
  if (!enabled_master()) return;
  const Lines l = lines();
  GpioPort& a = *l.port;
  if (mcu_.afio().spi1_remapped())
    mcu_.fault(
        "SPI1 clocks a frame remapped to PB3..PB5 (AFIO_MAPR SPI1_REMAP), where nothing is wired: "
        "the touch converter and the dataflash on PA5..PA7 see no clock");
  else if (a.mode(kSckPin) != PinMode::AfPushPull || a.mode(kMosiPin) != PinMode::AfPushPull)
    mcu_.fault("SPI1 clocks a frame while PA5 (SCK) or PA7 (MOSI) is not an alternate-function output");
  frame_cr1_ = cr1_;
  shift_out_ = (frame_cr1_ & kDff) ? tx_buf_ : static_cast<uint16_t>(tx_buf_ & 0xFFu);
  tx_full_ = false;  // the buffer moved into the shift register: TXE again
  shifting_ = true;
  shift_in_ = 0;
  bits_in_ = 0;
  ++frames_;
  frame_start_ = mcu_.now();
  frame_period_num_ = (2ull << ((frame_cr1_ >> 3) & 7u)) * kSecond;  // one clock period is the prescaler
  frame_period_den_ = 2 * pclk2_hz();                                // in PCLK2 cycles; an edge every half
  // With CPHA 0 the first bit is on MOSI before the first edge.
  if (!(frame_cr1_ & kCpha)) a.set_af_level(l.mosi, frame_bit(0));
  const uint64_t gen = generation_;
  mcu_.schedule(edge_time(0), [this, gen] {
    if (gen == generation_) edge(0);
  });
}

// Edge n of the frame: even edges lead (leave the idle level), odd ones
// trail. At each edge the master first samples MISO if it is a capture edge,
// then moves SCK (a device samples MOSI or shifts its next bit out as it sees
// the edge), then puts the next bit on MOSI if it is a shift edge: a line
// that changes at an edge is seen with its old level by whoever samples there.
void Spi::edge(unsigned n) {
  const Lines l = lines();
  GpioPort& a = *l.port;
  const bool cpha = (frame_cr1_ & kCpha) != 0, cpol = (frame_cr1_ & kCpol) != 0;
  const bool leading = (n % 2) == 0;
  const unsigned bit = n / 2, bits = frame_bits();
  const bool capture = leading != cpha;
  if (capture) {
    shift_in_ = static_cast<uint16_t>((shift_in_ << 1) | (a.level(l.miso) ? 1u : 0u));
    ++bits_in_;
  }
  a.set_af_level(l.sck, leading ? !cpol : cpol);
  if (!capture) {
    const unsigned next = cpha ? bit : bit + 1;
    if (next < bits) a.set_af_level(l.mosi, frame_bit(next));
  }
  if (n + 1 < 2 * bits) {
    const uint64_t gen = generation_;
    mcu_.schedule(edge_time(n + 1), [this, gen, n] {
      if (gen == generation_) edge(n + 1);
    });
  } else {
    end_frame();
  }
}

void Spi::end_frame() {
  shifting_ = false;
  uint16_t received = shift_in_;
  if (frame_cr1_ & kLsbFirst) {  // bits came in least significant first
    uint16_t r = 0;
    for (unsigned i = 0; i < bits_in_; ++i)
      r = static_cast<uint16_t>(r | (((received >> i) & 1u) << (bits_in_ - 1 - i)));
    received = r;
  }
  if (rxne_) {
    ovr_ = true;  // the new data is lost; DR keeps the unread frame
    dr_read_after_ovr_ = false;
  } else {
    rx_buf_ = received;
    rxne_ = true;
  }
  if (enabled_master() && tx_full_) start_frame();
}

}  // namespace vmcu
