// A device on the board's SPI1 lines (SCK PA5, MOSI PA7, MISO PA6) with its
// own active-low chip select, and the watch over the bus's chip selects.
//
// A device sees only its pins, as the serial chips of this board work in SPI
// modes 0 and 3 alike: while selected it takes MOSI at each rising edge of
// SCK and puts its next bit on MISO at each falling edge (and at the falling
// edge of its chip select, for mode 0's first bit). It drives MISO only while
// selected; deselected it leaves the line alone. Which bit it puts out is
// counted from the rising edges since it was selected, so in both modes the
// bit sent with the n-th clock is the one the device chose for it.
//
// It also holds the lines to its datasheet's timing minimums (SpiTiming) and
// records a fault for each one broken. Which of them a build can judge:
//  - the clock's rate and its high and low times come from SPI1's prescaler
//    alone: exact in every build;
//  - the chip select's set-up (its fall to the first rising edge of SCK) and
//    hold (the last rising edge to its rise) take half a clock period plus
//    the code between the register accesses; on the host that code takes no
//    time, so its figure is the least the chip can take: a fault is judged
//    on the host (and holds on the chip as far as the clock makes the time);
//  - the chip select's high time between two selections is the firmware's
//    code alone (a return, the bus released and taken again), which only the
//    chip image's own timing settles: the plain host build counts only the
//    register accesses (28 ns for back-to-back commands), far less than the
//    chip spends, so it only keeps the shortest figure (shortest_cs_high);
//    the race build, whose every basic block spends 1 to 4 core cycles (still
//    no more than the chip), judges it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board_nets.h"
#include "gpio_port.h"
#include "mcu.h"
#include "supply.h"

namespace sim {

using vmcu::Time;

// A serial chip's timing limits from its datasheet; 0 where it gives none.
struct SpiTiming {
  const char* part;   // named in the faults
  double max_sck_hz;  // the clock's rate, rising edge to rising edge
  Time min_sck_high;  // SCK high
  Time min_sck_low;   // SCK low
  Time min_cs_setup;  // CS falling to the first rising edge of SCK
  Time min_cs_hold;   // the last rising edge of SCK to CS rising
  Time min_cs_high;   // CS high between two selections
};

class SpiDevice {
 public:
  // A listener on the lines that holds them to nothing (a test's sniffer).
  static constexpr SpiTiming kNoLimits = {"", 1e18, 0, 0, 0, 0, 0};

  SpiDevice(vmcu::Mcu& mcu, const std::string& name, Pin chip_select, const SpiTiming& timing = kNoLimits);
  virtual ~SpiDevice();
  SpiDevice(const SpiDevice&) = delete;
  SpiDevice& operator=(const SpiDevice&) = delete;

  bool selected() const { return selected_; }
  // Clock edges seen since the chip select fell.
  uint64_t rising_edges() const { return rising_; }
  const SpiTiming& timing() const { return timing_; }
  // The shortest time the chip select stayed high between two selections
  // (UINT64_MAX before the second selection).
  Time shortest_cs_high() const { return shortest_cs_high_; }
  // Whether the chip select's high time is judged (the race build), or only measured.
  void set_judge_cs_high(bool on) { judge_cs_high_ = on; }
  // The supply went: the edges seen before it do not count against the next.
  void forget_timing();

 protected:
  virtual void on_select(Time) {}
  virtual void on_deselect(Time) {}
  // MOSI as it stood at a rising edge of SCK.
  virtual void on_bit(bool mosi, Time t) = 0;
  // The bit to put on MISO now, the next one to be sampled; `rising` edges
  // have been seen since the chip select fell. Nothing (high impedance) when
  // it returns -1.
  virtual int out_bit(uint64_t rising, Time t) = 0;

  // Drives MISO again with out_bit (a device whose output changes by itself,
  // such as a status register, calls it when the change happens).
  void refresh_out(Time t);
  vmcu::Mcu& mcu() { return mcu_; }
  // A clock rate this selection's command allows below the part's (0: the part's).
  void limit_sck(double hz, const char* what);

 private:
  class Watch : public vmcu::PinListener {
   public:
    Watch(SpiDevice& d, bool cs) : device(d), chip_select(cs) {}
    void pins_changed(uint16_t changed, uint16_t levels, Time t) override;
    SpiDevice& device;
    bool chip_select;
  };
  void cs_changed(bool high, Time t);
  void sck_changed(bool high, Time t);
  void drive_miso(int bit);
  void timing_fault(const char* what, Time seen, Time min);
  void limit_fault(const std::string& limit, const std::string& seen);

  vmcu::Mcu& mcu_;
  vmcu::GpioPort& bus_;
  vmcu::GpioPort& cs_port_;
  unsigned cs_pin_;
  int miso_driver_;
  Watch sck_watch_{*this, false}, cs_watch_{*this, true};
  bool selected_ = false;
  uint64_t rising_ = 0;

  SpiTiming timing_;
  bool judge_cs_high_;
  double command_max_hz_ = 0;
  const char* command_limit_ = nullptr;
  static constexpr Time kNever = UINT64_MAX;
  Time selected_at_ = kNever, deselected_at_ = kNever;
  Time last_rise_ = kNever, last_fall_ = kNever;  // this selection's
  Time shortest_cs_high_ = kNever;
};

// The two chip selects of SPI1, the touch converter's and the dataflash's
// (PA4 and PB6 on the station's board). Both low at once puts two devices on
// MISO. Right after reset both pins are low until the firmware sets them up (the pin map has them driven low until the
// SPI set-up raises them), so the watch counts both low as a fault once both
// have been high together, and at any time when a frame is clocked (SCK
// moving to its resting level as SPI1 is set up is no frame).
class SpiChipSelectWatch : public SupplyListener {
 public:
  SpiChipSelectWatch(vmcu::Mcu& mcu, Pin touch_cs, Pin flash_cs);
  ~SpiChipSelectWatch() override;
  SpiChipSelectWatch(const SpiChipSelectWatch&) = delete;
  SpiChipSelectWatch& operator=(const SpiChipSelectWatch&) = delete;

  // The fault it records, naming the pins.
  static std::string fault(Pin touch_cs, Pin flash_cs);
  // The same on the station's board.
  inline static const std::string kFault = fault(BoardNets{}.touch_cs, BoardNets{}.flash_cs);
  // A board without power selects nothing: the pins falling at a cut, in the
  // middle of a frame or not, are no selection. After the power comes back
  // the start-up transient is allowed again.
  void supply_off(Time) override {
    powered_ = false;
    armed_ = false;
  }
  void supply_on(Time) override { powered_ = true; }

 private:
  // The pins of one port it watches, telling it which port they are on.
  struct PortWatch : vmcu::PinListener {
    PortWatch(SpiChipSelectWatch& w, vmcu::GpioPort& p, uint16_t pins);
    ~PortWatch() override;
    void pins_changed(uint16_t changed, uint16_t, Time) override { watch.changed(port, changed); }
    SpiChipSelectWatch& watch;
    vmcu::GpioPort& port;
  };
  void changed(vmcu::GpioPort& port, uint16_t changed);

  vmcu::Mcu& mcu_;
  Pin touch_cs_, flash_cs_;
  std::string fault_;
  std::vector<std::unique_ptr<PortWatch>> watches_;
  bool powered_ = true;
  bool armed_ = false;
};

}  // namespace sim
