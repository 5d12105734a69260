// The STM32F103's Cortex-M3 core running the chip's own image, instruction by
// instruction, on Unicorn (QEMU's Thumb-2 code generator) in M-profile mode.
//
// Memory: the image's flash at 0x08000000 with its boot alias at 0, 20 KiB
// of SRAM at 0x20000000 (garbage at every power-on), and the peripheral
// region (0x40000000), its bit-band alias (0x42000000) and the core's
// private region (SysTick, NVIC, SCB, DWT at 0xE0000000) answered by the
// virtual MCU's models through their address-based entry points. Anything
// else, a peripheral access that is not one aligned word, an undefined
// instruction or a fault exception is a board fault naming the PC and its
// function.
//
// Time, the cycle model: every instruction costs one core cycle at 72 MHz,
// and each block of straight-line code fetched from flash adds the flash's
// two wait states once (the prefetch buffer hides them along a line; a
// branch target is a fresh fetch). A peripheral or core register access
// adds the bus access the MCU charges (two cycles). Left out: multi-cycle
// instructions (LDM/STM, multiply-accumulate, division, the pipeline refill
// of a taken branch beyond the wait states), the 12-cycle exception entry and
// 10-cycle return, and the wait states inside long straight-line runs. Time
// is charged as a block starts; a register access inside it sees the time
// at the end of the block. (A block is one of the emulator's translation
// blocks: it also ends at a 1 KiB page boundary and after an MSR or CPS,
// where the chip's fetch goes on; those add their wait states too.)
//
// The blocks' cycles are counted as they start and given to the MCU as time
// only where something can see it: at a register access, at a fault, and at
// the block whose cycles reach the MCU's quiet time (an event due, the stop).
// Events and exceptions thus fall at the very instants and blocks that
// charging the MCU at every block gives, and most blocks only add a cost
// kept from their first run.
//
// WFI sleeps until an exception would pre-empt (PRIMASK aside) and takes no
// host time: the clock jumps to the next event, within the emulator's run
// (a hook on each WFI of the image). The busy wait on the DWT
// cycle counter (busy_wait_cycles) is fast-forwarded, whole loop iterations
// at a time, up to two iterations before its end or the next event, so the
// counter and the instant the wait ends stay exactly what running every
// iteration gives.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <unicorn/unicorn.h>

#include "elf_image.h"
#include "exception_engine.h"
#include "external_core.h"
#include "ram_stores.h"

namespace vmcu {
class Mcu;
}

namespace image {

class EmulatedCore final : public vmcu::ExternalCore {
 public:
  static constexpr uint32_t kFlashBase = 0x08000000u, kFlashSize = 64 * 1024;
  static constexpr uint32_t kRamBase = 0x20000000u, kRamSize = 20 * 1024;
  static constexpr unsigned kFlashWaitStates = 2;

  // Loads the image into flash and attaches the core to the MCU: from then on
  // the MCU's run_until runs the image, and its power-on resets this core.
  // Reports a bad image through `error` (ok() false).
  EmulatedCore(vmcu::Mcu& mcu, const ElfImage& elf);
  ~EmulatedCore() override;
  EmulatedCore(const EmulatedCore&) = delete;
  EmulatedCore& operator=(const EmulatedCore&) = delete;
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // The power-on reset: registers as the chip resets them, the RAM garbage
  // (a pattern of `seed`), the stack pointer and PC from the vector table.
  void reset();

  // ---- vmcu::ExternalCore ----
  void run_until(uint64_t t) override;
  void exceptions_changed() override { look_for_exceptions_ = true; }
  int active_exception() const override { return exceptions_.active(); }
  std::string where() const override;

  // ---- looking at the core (with it stopped) ----
  uint32_t reg(int r) const;
  bool read(uint32_t address, void* out, size_t n) const;
  bool write(uint32_t address, const void* in, size_t n);
  std::optional<uint32_t> read_word(uint32_t address) const;
  const ElfImage& elf() const { return elf_; }
  const ExceptionEngine& exceptions() const { return exceptions_; }
  // The garbage the RAM held at the last power-on, word by word.
  uint32_t garbage_word(uint32_t address) const;
  // Calls a function of the image as a debugger does, on a stack of its own,
  // with no time passing and no exception taken; the core is left exactly as
  // it was. Gives r0, or nullopt when it faults or runs too long.
  std::optional<uint32_t> call(uint32_t function, std::initializer_list<uint32_t> args);

  // The reset handler has called main(): the RAM holds the firmware's variables.
  bool reached_main() const { return reached_main_; }

  // ---- figures ----
  // Instructions the emulator ran (the busy-wait iterations skipped are not among them).
  uint64_t instructions() const { return instructions_; }
  uint64_t cycles() const { return cycles_; }
  uint64_t sleep_ns() const { return sleep_ns_; }
  uint64_t skipped_wait_iterations() const { return skipped_iterations_; }
  // Cycles spent in thread mode by each task (by its control block's
  // address, as pxCurrentTCB names it) and in handlers.
  const std::unordered_map<uint32_t, uint64_t>& task_cycles() const { return task_cycles_; }
  uint64_t handler_cycles() const { return handler_cycles_; }
  uint32_t current_task() const { return current_task_; }

  // Stores to the RAM take the emulator's fast path (ram_stores.h).
  bool fast_ram_stores() const { return ram_stores_.fast(); }

  // Power-on count of the RAM pattern (a fresh pattern each life).
  void set_seed(uint64_t seed) { seed_ = seed; }

 private:
  static void on_block(uc_engine* uc, uint64_t address, uint32_t size, void* self);
  static void on_interrupt(uc_engine* uc, uint32_t intno, void* self);
  static void on_wfi(uc_engine* uc, uint64_t address, uint32_t size, void* self);
  static bool on_bad_access(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value, void* self);
  static uint64_t periph_read(uc_engine* uc, uint64_t offset, unsigned size, void* self);
  static void periph_write(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* self);
  static uint64_t alias_read(uc_engine* uc, uint64_t offset, unsigned size, void* self);
  static void alias_write(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* self);
  static uint64_t system_read(uc_engine* uc, uint64_t offset, unsigned size, void* self);
  static void system_write(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* self);

  // The cost of a block, kept by its address (a block is decoded once),
  // with the marks of the blocks the core watches for.
  struct CachedCost {
    uint32_t address = UINT32_MAX;
    uint16_t size = 0, instructions = 0, cycles = 0;
    uint8_t marks = 0;
  };
  static constexpr uint8_t kMainEntry = 1, kBusyWaitEntry = 2;
  static constexpr uint64_t kCyclesPerUs = vmcu::kCoreClockHz / 1'000'000;
  class Access;
  // Everything but the plain case of on_block, kept out of line so that case saves no registers.
  [[gnu::noinline]] void block(uint32_t address, uint32_t size);
  void marked_block(uint32_t address, uint8_t marks);
  void stop_before(uint32_t address);
  const CachedCost& block_cost(uint32_t address, uint32_t size);
  void sync();
  void refresh_deadline();
  void mode_changed();
  bool word_access(uint32_t address, unsigned size, bool write);
  uint32_t bus_read(uint32_t address, unsigned size);
  void bus_write(uint32_t address, unsigned size, uint32_t value);
  uint32_t cycle_counter_read(uint32_t address);
  void sleep();
  void board_fault(const std::string& what);
  void hard_fault(const std::string& what, uint32_t pc);
  void note_task();
  std::string name_pc(uint32_t pc) const;

  vmcu::Mcu& mcu_;
  const ElfImage& elf_;
  std::string error_;
  uc_engine* uc_ = nullptr;
  std::vector<uint8_t> flash_;
  std::vector<uint8_t> ram_;
  std::vector<uint8_t> scratch_;  // the stack of calls made by call()
  RamStores ram_stores_{kRamBase, kRamSize};
  bool ram_code_ = false;  // a block ran from the RAM
  ExceptionEngine exceptions_;
  std::vector<uc_hook> hooks_;
  uc_context* saved_ = nullptr;

  uint64_t stop_at_ = 0;
  bool stopping_ = false;   // a stop was asked of the emulator
  bool asleep_ = false;     // in WFI
  uint32_t resume_at_ = 0;  // where the next run starts, when the emulator's PC may be stale
  bool halt_ = false;       // asleep at the end of a run: stop at the next block
  bool locked_up_ = false;  // a fault in the fault handler: the core stands still
  bool look_for_exceptions_ = true;
  bool calling_ = false;  // call() runs: no time, no exceptions
  bool call_failed_ = false;
  uint64_t call_blocks_ = 0;
  std::string bad_access_;  // what the emulator refused, for the fault's text
  uint32_t block_address_ = 0, previous_block_ = 0;
  uint32_t current_cycles_ = 0;  // of the block running
  static constexpr size_t kCostSlots = 1u << 14;
  std::vector<CachedCost> block_costs_ = std::vector<CachedCost>(kCostSlots);
  CachedCost ram_cost_;
  // Time: the blocks' cycles are given to the MCU as time only when an
  // access, a fault or the quiet time (an event, the stop) needs it.
  uint64_t synced_cycles_ = 0;  // the cycles the MCU's time includes
  uint64_t deadline_ = 0;       // the cycle count at which the time reaches the quiet time
  uint64_t quiet_seen_ = 0;     // the quiet time the deadline was reckoned from
  uint64_t ns_remainder_ = 0;   // cycles x 1000 not yet turned into whole ns
  uint64_t instructions_ = 0, cycles_ = 0, sleep_ns_ = 0, skipped_iterations_ = 0;
  uint64_t seed_ = 1;

  // Task accounting: pxCurrentTCB's address and value.
  uint32_t current_tcb_symbol_ = 0, current_task_ = 0;
  std::unordered_map<uint32_t, uint64_t> task_cycles_;
  uint64_t* current_counter_ = nullptr;
  uint64_t handler_cycles_ = 0;
  uint64_t* cycle_sink_ = &handler_cycles_;  // the running task's counter, or the handlers'
  bool in_hard_fault_ = false;

  // The busy wait on the cycle counter, per stack it runs on.
  struct Wait {
    uint32_t sp = 0, cycles = 0, start = 0, last = 0;
    bool started = false;
  };
  uint32_t busy_wait_entry_ = 0, busy_wait_end_ = 0, main_entry_ = 0;
  bool reached_main_ = false;
  std::array<Wait, 6> waits_{};
  Wait* wait_for_sp(uint32_t sp, bool create);
};

}  // namespace image
