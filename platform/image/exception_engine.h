// Exception entry and return of the Cortex-M3, done on the emulated core's
// registers and memory: the emulator runs instructions but has no NVIC. The
// pending bits, enables and priorities are the virtual MCU's (the same NVIC
// and SCB model the host build uses); the active exceptions, and the masks
// read from the core's PRIMASK and BASEPRI, are the processor's.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

namespace vmcu {
class Mcu;
}

namespace image {

class ExceptionEngine {
 public:
  static constexpr int kHardFault = 3;
  static constexpr uint32_t kExcReturnHandler = 0xFFFFFFF1u, kExcReturnThreadMsp = 0xFFFFFFF9u,
                            kExcReturnThreadPsp = 0xFFFFFFFDu;

  // The SRAM the frames go to, reached directly (no code runs from it, so
  // nothing the emulator translated has to be thrown away on a write).
  struct Ram {
    uint8_t* data = nullptr;
    uint32_t base = 0, size = 0;
    bool inside(uint32_t a, size_t n) const { return a >= base && a - base <= size && size - (a - base) >= n; }
  };

  // `fault` records a board fault; `read_word` reads the core's memory
  // (false where nothing is mapped).
  ExceptionEngine(uc_engine* uc, vmcu::Mcu& mcu, std::function<void(const std::string&)> fault,
                  std::function<bool(uint32_t, uint32_t&)> read_word);
  void set_ram(const Ram& ram) { ram_ = ram; }

  void set_uc(uc_engine* uc) { uc_ = uc; }
  void reset() { active_.clear(); }

  // The priority the core runs at: the most urgent active exception, BASEPRI,
  // PRIMASK (unless `ignore_primask`, as WFI's wake-up does); 256 in thread
  // mode with nothing masked.
  int execution_level(bool ignore_primask = false) const;
  // Takes the most urgent pending exception that pre-empts, with
  // `return_address` the instruction it interrupts; false when none does.
  bool take_due(uint32_t return_address);
  // Entry into `exception`: the 8-word frame on the stack in use (8-byte
  // aligned, bit 9 of the stacked xPSR saying so), LR = EXC_RETURN, handler
  // mode on the main stack, PC at its vector. False (a fault recorded) when
  // the frame or the vector cannot be reached.
  bool enter(int exception, uint32_t return_address);
  // The core branched to an EXC_RETURN value: tail-chains into a pending
  // exception that pre-empts what it would return to, or unstacks the frame
  // and goes back to the stack and mode the value names.
  void exception_return(uint32_t exc_return);
  // The synchronous exception of an `svc`, with the PC already past it.
  void supervisor_call(uint32_t next_pc);

  int active() const { return active_.empty() ? 0 : active_.back(); }
  const std::vector<int>& active_list() const { return active_; }
  uint64_t taken() const { return taken_; }
  uint64_t tail_chained() const { return tail_chained_; }

  // Told at every return to thread mode (a task switch shows there).
  std::function<void()> on_thread_mode;

 private:
  uint32_t reg(int r) const;
  void read_regs(std::initializer_list<int> ids, uint32_t* values) const;
  // Registers to write in one call, in order.
  struct Writes {
    static constexpr size_t kMost = 12;
    std::array<int, kMost> ids{};
    std::array<uint32_t, kMost> values{};
    size_t n = 0;
    void add(int id, uint32_t value);
  };
  void write_regs(Writes& w);
  bool vector(int exception, uint32_t& handler);

  uc_engine* uc_;
  Ram ram_;
  vmcu::Mcu& mcu_;
  std::function<void(const std::string&)> fault_;
  std::function<bool(uint32_t, uint32_t&)> read_word_;
  std::vector<int> active_;
  uint64_t taken_ = 0, tail_chained_ = 0;
};

}  // namespace image
