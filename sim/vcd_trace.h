// A value-change dump of the board's nets, for a logic-analyser view
// (GTKWave reads it): the one-wire line, SPI1's clock, data and both chip
// selects, the TFT's control lines, the backlight and the pen line, or those
// of them chosen. A net that nothing drives or pulls is shown floating (z)
// rather than as the low it reads; a net only pulled shows its pulled level.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "gpio_port.h"
#include "mcu.h"
#include "safe_files.h"

namespace sim {

class VcdTrace {
 public:
  struct Net {
    char port;  // 'A', 'B', 'C'
    unsigned pin;
    std::string name;  // "flash_cs_PB6"
  };
  // The nets a trace shows, in the order they are listed, where the
  // station's board (board_nets.h) has them.
  static const std::vector<Net>& board_nets();
  // The nets named in `list`, comma-separated: groups (onewire, spi, touch,
  // flash, tft, backlight, pen), nets by name (onewire_PB1) or by pin (PB1),
  // in the order of board_nets(). False with a message naming a name it does
  // not know.
  static bool choose_nets(std::string_view list, std::vector<Net>& nets, std::string& error);
  // "onewire, spi, ...": the groups, for messages and help.
  static std::string group_names();

  // Records changes from `from` to `to` (virtual time) into `path`. The file
  // is written as an OutputFile (safe_files.h) and renamed over the target by
  // finish(), so an interrupted run leaves no half-written dump.
  VcdTrace(vmcu::Mcu& mcu, std::string path, vmcu::Time from, vmcu::Time to, std::vector<Net> nets = board_nets());
  ~VcdTrace();
  VcdTrace(const VcdTrace&) = delete;
  VcdTrace& operator=(const VcdTrace&) = delete;

  // Opens the file; false with a message naming the path on failure.
  bool start(std::string& error);
  // Ends the dump at the current virtual time and moves it to its name.
  bool finish(std::string& error);
  uint64_t changes() const { return changes_; }

 private:
  class PortTap : public vmcu::PinListener {
   public:
    PortTap(VcdTrace& trace, vmcu::GpioPort& port, uint16_t mask);
    ~PortTap() override;
    void pins_changed(uint16_t changed, uint16_t levels, vmcu::Time t) override;
    void floating_changed(uint16_t changed, vmcu::Time t) override;

   private:
    VcdTrace& trace_;
    vmcu::GpioPort& port_;
  };

  void changed(char port, uint16_t pins, vmcu::Time t);
  void dump_all(vmcu::Time t);
  void stamp(vmcu::Time t);
  // '0', '1', or 'z' for a floating net.
  char value(const Net& n) const;

  vmcu::Mcu& mcu_;
  std::vector<Net> nets_;
  std::vector<char> written_;  // each net's last value in the dump
  std::string path_;
  vmcu::Time from_, to_;
  OutputFile out_;
  std::FILE* file_ = nullptr;  // out_'s stream while the dump is open
  bool dumped_ = false;
  vmcu::Time last_stamp_ = UINT64_MAX;
  uint64_t changes_ = 0;
  std::vector<PortTap*> taps_;
};

}  // namespace sim
