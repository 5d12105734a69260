// The virtual board: the virtual MCU and the devices wired to its pins.
// A test or the host program creates one Board; nothing of the board lives
// outside it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host_cpu.h"
#include "mcu.h"

namespace sim {

using vmcu::Time;

struct BoardConfig {
  // Identification code the TFT controller reports (0x9320, 0x9325, 0x9328 or any other).
  uint16_t panel_id = 0x9325;
};

class Board {
 public:
  explicit Board(const BoardConfig& config = {});
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  vmcu::Mcu& mcu() { return mcu_; }
  const BoardConfig& config() const { return config_; }
  Time now() const { return mcu_.now(); }

  // Loads the firmware's reset entry; run_until then runs it in virtual time.
  void load_firmware(vmcu::Context::Entry entry, void* arg = nullptr) { mcu_.load(entry, arg); }
  void run_until(Time t) { mcu_.run_until(t); }
  void run_for(Time dt) { mcu_.run_until(mcu_.now() + dt); }

 private:
  BoardConfig config_;
  vmcu::Mcu mcu_;
};

}  // namespace sim
