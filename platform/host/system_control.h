// The core's system control space: SysTick, NVIC, SCB and the DWT cycle counter.
#pragma once

#include <array>

#include "event_queue.h"
#include "peripheral.h"

namespace vmcu {

class Mcu;

class SystemControl : public Peripheral {
 public:
  explicit SystemControl(Mcu& mcu) : mcu_(mcu) { reset(); }
  uint32_t read(uint32_t offset) override;  // offset from 0xE000E000
  void write(uint32_t offset, uint32_t value) override;
  void reset() override;

  uint8_t irq_priority(int irq) const { return ipr_[static_cast<size_t>(irq)]; }
  bool irq_enabled(int irq) const { return (iser_[static_cast<size_t>(irq) / 32] >> (irq % 32)) & 1u; }
  uint8_t system_priority(int exception) const { return shpr_[static_cast<size_t>(exception - 4)]; }
  bool systick_running() const { return (systick_ctrl_ & 3u) == 3u; }
  uint32_t systick_load() const { return systick_load_; }
  uint32_t vtor() const { return vtor_; }

  // The DWT block at 0xE0001000 is mapped separately.
  uint32_t read_dwt(uint32_t offset);
  void write_dwt(uint32_t offset, uint32_t value);

 private:
  void restart_systick();
  void systick_fired(uint64_t generation);

  Mcu& mcu_;
  uint32_t systick_ctrl_ = 0, systick_load_ = 0;
  Time systick_epoch_ = 0;
  uint64_t systick_generation_ = 0;
  uint64_t systick_event_ = 0;
  std::array<uint32_t, 2> iser_{};
  std::array<uint8_t, 64> ipr_{};
  std::array<uint8_t, 12> shpr_{};
  uint32_t vtor_ = 0, aircr_ = 0, scr_ = 0, ccr_ = 0, shcsr_ = 0;
  uint32_t demcr_ = 0, dwt_ctrl_ = 0;
  uint64_t cyccnt_base_ = 0;
  Time cyccnt_epoch_ = 0;
};

}  // namespace vmcu
