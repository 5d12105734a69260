// A memory-mapped peripheral of the virtual MCU: it answers word reads and
// writes at offsets from its base address.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vmcu {

class Peripheral {
 public:
  virtual ~Peripheral() = default;
  virtual uint32_t read(uint32_t offset) = 0;
  virtual void write(uint32_t offset, uint32_t value) = 0;
  // Back to the state after a system reset (the backup domain keeps its own).
  virtual void reset() {}
  // Whether a read at `offset` gives the same value until an event of the
  // board or a write changes the peripheral (not so for a free-running
  // counter read from the time).
  virtual bool steady(uint32_t /*offset*/) const { return false; }
};

// Plain storage for a peripheral whose registers have no behaviour the board
// depends on (reads give back what was written).
template <size_t Words>
class RegisterFile : public Peripheral {
 public:
  uint32_t read(uint32_t offset) override { return offset / 4 < Words ? regs_[offset / 4] : 0; }
  void write(uint32_t offset, uint32_t value) override {
    if (offset / 4 < Words) regs_[offset / 4] = value;
  }
  void reset() override { regs_.fill(0); }

 protected:
  std::array<uint32_t, Words> regs_{};
};

}  // namespace vmcu
