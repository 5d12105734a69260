#include "emulated_core.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "address_space.h"
#include "mcu.h"

namespace image {

namespace {

// The chip's regions where the virtual MCU has them (address_space.h); the
// private peripheral bus whole, 1 MiB.
constexpr uint32_t kPeriphBase = PERIPH_BASE, kPeriphSize = PERIPH_SIZE;
constexpr uint32_t kAliasBase = PERIPH_BB_BASE, kAliasSize = kPeriphSize << 5;
constexpr uint32_t kSystemBase = PPB_BASE, kSystemSize = 0x100000u;
constexpr uint32_t kCycleCounter = PPB_BASE + 0x1004u;  // DWT_CYCCNT
// The stack and return address of calls made by call(): a page outside the
// chip's map, so nothing of the firmware's own memory is touched.
constexpr uint32_t kScratchBase = 0x30000000u, kScratchSize = 0x1000u;
constexpr uint32_t kCallReturn = kScratchBase;
constexpr uint64_t kCallBlockLimit = 100000;
constexpr uint16_t kWfi = 0xBF30;

// The emulator's own exception numbers (QEMU's EXCP_*).
constexpr uint32_t kExcpUdef = 1, kExcpSwi = 2, kExcpExceptionExit = 8;

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A 32-bit Thumb-2 instruction starts with 0b11101, 0b11110 or 0b11111.
bool wide(uint16_t first_half) { return (first_half >> 11) >= 0x1D; }

}  // namespace

EmulatedCore::EmulatedCore(vmcu::Mcu& mcu, const ElfImage& elf)
    : mcu_(mcu),
      elf_(elf),
      flash_(kFlashSize, 0xFF),
      ram_(kRamSize, 0),
      scratch_(kScratchSize, 0),
      exceptions_(
          nullptr, mcu, [this](const std::string& what) { board_fault(what + where()); },
          [this](uint32_t a, uint32_t& v) {
            const auto w = read_word(a);
            if (w) v = *w;
            return w.has_value();
          }) {
  for (const ElfImage::Segment& s : elf.segments()) {
    const uint32_t at = s.address >= kFlashBase ? s.address - kFlashBase : s.address;
    if (s.address < kFlashBase && s.address >= kFlashSize) {
      error_ = elf.path() + ": a segment loads at " + hex(s.address) + ", outside the flash";
      return;
    }
    if (uint64_t{at} + s.bytes.size() > kFlashSize) {
      error_ = elf.path() + ": the image does not fit the 64 KiB of flash";
      return;
    }
    std::copy(s.bytes.begin(), s.bytes.end(), flash_.begin() + at);
  }
  if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_) != UC_ERR_OK) {
    error_ = "the Cortex-M3 emulator (Unicorn) cannot be opened";
    return;
  }
  uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3);
  exceptions_.set_uc(uc_);
  exceptions_.set_ram(ExceptionEngine::Ram{ram_.data(), kRamBase, kRamSize});
  exceptions_.on_thread_mode = [this] { note_task(); };
  bool mapped = uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()) == UC_ERR_OK &&
                uc_mem_map_ptr(uc_, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()) == UC_ERR_OK &&
                uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, ram_.data()) == UC_ERR_OK &&
                uc_mem_map_ptr(uc_, kScratchBase, kScratchSize, UC_PROT_ALL, scratch_.data()) == UC_ERR_OK &&
                uc_mmio_map(uc_, kPeriphBase, kPeriphSize, periph_read, this, periph_write, this) == UC_ERR_OK &&
                uc_mmio_map(uc_, kAliasBase, kAliasSize, alias_read, this, alias_write, this) == UC_ERR_OK &&
                uc_mmio_map(uc_, kSystemBase, kSystemSize, system_read, this, system_write, this) == UC_ERR_OK;
  uc_hook h;
  mapped = mapped && uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&EmulatedCore::on_block), this, 1,
                                 0) == UC_ERR_OK;
  hooks_.push_back(h);
  mapped = mapped && uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&EmulatedCore::on_interrupt), this, 1,
                                 0) == UC_ERR_OK;
  hooks_.push_back(h);
  mapped = mapped && uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&EmulatedCore::on_bad_access),
                                 this, 1, 0) == UC_ERR_OK;
  hooks_.push_back(h);
  // Every WFI of the image (a halfword that only reads as one inside data or
  // a wide instruction is never reached as an instruction start).
  for (uint32_t at = 0; mapped && at + 2 <= kFlashSize; at += 2) {
    uint16_t half = 0;
    std::memcpy(&half, flash_.data() + at, 2);
    if (half != kWfi) continue;
    mapped = uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&EmulatedCore::on_wfi), this, kFlashBase + at,
                         kFlashBase + at) == UC_ERR_OK;
    hooks_.push_back(h);
  }
  if (!mapped) {
    error_ = "the Cortex-M3 emulator refused the chip's memory map";
    return;
  }
  if (const auto f = elf.function("busy_wait_cycles")) {
    busy_wait_entry_ = *f;
    busy_wait_end_ = *f + elf.function_size(*f);
  }
  if (const auto f = elf.function("main")) main_entry_ = *f;
  if (const auto s = elf.symbol("pxCurrentTCB")) current_tcb_symbol_ = s->address;
  current_counter_ = &task_cycles_[0];
  mcu_.attach_core(this);
  mcu_.set_reset_handler([this](vmcu::Mcu&) { reset(); });
  reset();
}

EmulatedCore::~EmulatedCore() {
  if (mcu_.core() == this) {
    mcu_.attach_core(nullptr);
    mcu_.set_reset_handler(nullptr);
  }
  if (saved_) uc_context_free(saved_);
  if (uc_) uc_close(uc_);
}

// ---- registers and memory ----

uint32_t EmulatedCore::reg(int r) const {
  uint32_t v = 0;
  uc_reg_read(uc_, r, &v);
  return v;
}

bool EmulatedCore::read(uint32_t address, void* out, size_t n) const {
  if (address >= kRamBase && address - kRamBase <= kRamSize && kRamSize - (address - kRamBase) >= n) {
    std::memcpy(out, ram_.data() + (address - kRamBase), n);
    return true;
  }
  if (address >= kFlashBase && address - kFlashBase <= kFlashSize && kFlashSize - (address - kFlashBase) >= n) {
    std::memcpy(out, flash_.data() + (address - kFlashBase), n);
    return true;
  }
  return uc_mem_read(uc_, address, out, n) == UC_ERR_OK;
}

bool EmulatedCore::write(uint32_t address, const void* in, size_t n) {
  return uc_mem_write(uc_, address, in, n) == UC_ERR_OK;
}

std::optional<uint32_t> EmulatedCore::read_word(uint32_t address) const {
  // Plain memory only: a read through the bus would be an access of the firmware's.
  uint32_t v = 0;
  auto inside = [&](uint32_t base, size_t size) { return address >= base && address - base + 4 <= size; };
  if (inside(kFlashBase, kFlashSize)) return std::memcpy(&v, flash_.data() + (address - kFlashBase), 4), v;
  if (inside(0, kFlashSize)) return std::memcpy(&v, flash_.data() + address, 4), v;
  if (inside(kRamBase, kRamSize)) return std::memcpy(&v, ram_.data() + (address - kRamBase), 4), v;
  return std::nullopt;
}

uint32_t EmulatedCore::garbage_word(uint32_t address) const {
  return static_cast<uint32_t>(mix(seed_ * 0x100000001B3ull + (address - kRamBase) / 4));
}

// ---- power-on ----

void EmulatedCore::reset() {
  ++seed_;
  // The garbage is written here, not by the core: nothing it translated
  // from the RAM may outlive it.
  if (ram_code_) uc_ctl_remove_cache(uc_, kRamBase, kRamBase + kRamSize);
  for (uint32_t a = 0; a < kRamSize; a += 4) {
    const uint32_t w = garbage_word(kRamBase + a);
    std::memcpy(ram_.data() + a, &w, 4);
  }
  exceptions_.reset();
  asleep_ = locked_up_ = stopping_ = halt_ = false;
  resume_at_ = 0;
  look_for_exceptions_ = true;
  waits_.fill(Wait{});
  block_address_ = previous_block_ = 0;
  reached_main_ = false;
  // Thread mode on the main stack, nothing masked, Thumb state.
  const uint32_t xpsr = 1u << 24, zero = 0, lr = 0xFFFFFFFFu;
  uc_reg_write(uc_, UC_ARM_REG_XPSR, &xpsr);
  uc_reg_write(uc_, UC_ARM_REG_CONTROL, &zero);
  uc_reg_write(uc_, UC_ARM_REG_PRIMASK, &zero);
  uc_reg_write(uc_, UC_ARM_REG_BASEPRI, &zero);
  for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) uc_reg_write(uc_, r, &zero);
  uc_reg_write(uc_, UC_ARM_REG_PSP, &zero);
  uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
  // The vector table at address 0 (VTOR is 0 after reset): the boot alias of the flash.
  const uint32_t sp = read_word(0).value_or(0);
  const uint32_t pc = read_word(4).value_or(0);
  uc_reg_write(uc_, UC_ARM_REG_MSP, &sp);
  const uint32_t thumb_pc = pc | 1u;
  uc_reg_write(uc_, UC_ARM_REG_PC, &thumb_pc);
  if ((pc & 1u) == 0) {
    board_fault("the reset vector " + hex(pc) + " is not a Thumb address");
    locked_up_ = true;
  }
  current_task_ = 0;
  current_counter_ = &task_cycles_[0];
  mode_changed();
}

// ---- running ----

void EmulatedCore::run_until(uint64_t t) {
  stop_at_ = t;
  for (;;) {
    const uint64_t now = mcu_.now();
    if (now >= t || mcu_.stop_requested()) return;
    if (locked_up_) {
      // A core that stands still: only the board's time passes.
      mcu_.advance(t - now);
      return;
    }
    if (asleep_) {
      sleep();
      if (asleep_) return;
      continue;
    }
    stopping_ = false;
    bad_access_.clear();
    const uint32_t pc = resume_at_ ? resume_at_ : reg(UC_ARM_REG_PC);
    resume_at_ = 0;
    const RamStores::Running running(ram_stores_);
    refresh_deadline();
    const uc_err err = uc_emu_start(uc_, pc | 1u, 0, 0, 0);
    sync();
    const uint32_t at = reg(UC_ARM_REG_PC);
    if (err != UC_ERR_OK) {
      hard_fault(bad_access_.empty() ? std::string("the core stopped: ") + uc_strerror(err) : bad_access_, at);
      continue;
    }
    if (stopping_) continue;
    uint16_t before = 0;
    if (read(at - 2, &before, 2) && before == kWfi) {
      asleep_ = true;
      continue;
    }
    board_fault("the core stopped at " + name_pc(at) + " for no known reason");
    locked_up_ = true;
  }
}

void EmulatedCore::sleep() {
  for (;;) {
    // WFI wakes on an exception that would pre-empt, whatever PRIMASK says.
    if (mcu_.preempting(exceptions_.execution_level(true)) >= 0) {
      asleep_ = false;
      look_for_exceptions_ = true;
      return;
    }
    const uint64_t now = mcu_.now();
    if (now >= stop_at_ || mcu_.stop_requested()) return;
    const uint64_t next = std::min(mcu_.events().next_time(), stop_at_);
    if (next == UINT64_MAX) {
      board_fault("WFI with nothing left to wake the core" + where());
      locked_up_ = true;
      asleep_ = false;
      return;
    }
    sleep_ns_ += next - now;
    mcu_.advance(next - now);
  }
}

// Most blocks only add their cost: a block seen before, nothing pending,
// the quiet time not reached before or after it, no fault handler running.
void EmulatedCore::on_block(uc_engine*, uint64_t address, uint32_t size, void* self) {
  EmulatedCore& core = *static_cast<EmulatedCore*>(self);
  const auto at = static_cast<uint32_t>(address);
  const CachedCost& cost = core.block_costs_[(at >> 1) & (kCostSlots - 1)];
  const uint64_t cycles = core.cycles_, after = cycles + cost.cycles;
  if (core.calling_ || core.halt_ || core.look_for_exceptions_ || core.in_hard_fault_ || cost.address != at ||
      cost.size != size || cost.marks || after >= core.deadline_ || core.mcu_.quiet_until() != core.quiet_seen_)
      [[unlikely]] {
    core.block(at, size);
    return;
  }
  core.previous_block_ = core.block_address_;
  core.block_address_ = at;
  core.current_cycles_ = cost.cycles;
  core.instructions_ += cost.instructions;
  core.cycles_ = after;
  *core.cycle_sink_ += cost.cycles;
}

void EmulatedCore::block(uint32_t address, uint32_t size) {
  if (halt_) {
    halt_ = false;
    stop_before(address);
    return;
  }
  if (calling_) {
    if (++call_blocks_ > kCallBlockLimit) {
      call_failed_ = true;
      uc_emu_stop(uc_);
    }
    return;
  }
  // Looked at while one is pending: one masked is looked at again at every
  // block, as the masks change in the core's own instructions.
  if (look_for_exceptions_ && mcu_.preempting(INT_MAX) < 0) look_for_exceptions_ = false;
  // The block has not run: it is where the exception returns to.
  if (look_for_exceptions_ && exceptions_.take_due(address)) {
    mode_changed();
    return;
  }
  // The time reached the quiet time, or that changed: the clock as the
  // blocks so far leave it, and a stop there.
  if (cycles_ >= deadline_ || mcu_.quiet_until() != quiet_seen_) {
    sync();
    const uint64_t now = mcu_.now();
    if (now >= mcu_.quiet_until() && (now >= stop_at_ || mcu_.stop_requested())) {
      stop_before(address);
      return;
    }
  }
  const CachedCost& cost = block_cost(address, size);
  previous_block_ = block_address_;
  block_address_ = address;
  if (cost.marks) marked_block(address, cost.marks);
  current_cycles_ = cost.cycles;
  instructions_ += cost.instructions;
  cycles_ += cost.cycles;
  *cycle_sink_ += cost.cycles;
  // Events due within the block run as it starts.
  if (cycles_ >= deadline_) sync();
  // The fault handler's endless loop: nothing can pre-empt it, so the core
  // stands still from here.
  if (in_hard_fault_ && address == previous_block_ && cost.instructions == 1) {
    locked_up_ = true;
    stopping_ = true;
    uc_emu_stop(uc_);
  }
}

// Stops the emulator before the block at `address` runs. The emulator's PC
// is not that block's address here once a code hook is set (the WFIs'), so
// the next run starts from the address itself.
void EmulatedCore::stop_before(uint32_t address) {
  stopping_ = true;
  resume_at_ = address | 1u;
  uc_emu_stop(uc_);
}

void EmulatedCore::marked_block(uint32_t address, uint8_t marks) {
  if (marks & kMainEntry) reached_main_ = true;
  if ((marks & kBusyWaitEntry) && address == busy_wait_entry_) {
    Wait* w = wait_for_sp(reg(UC_ARM_REG_SP), true);
    *w = Wait{reg(UC_ARM_REG_SP), reg(UC_ARM_REG_R0), 0, 0, false};
  }
}

const EmulatedCore::CachedCost& EmulatedCore::block_cost(uint32_t address, uint32_t size) {
  CachedCost& slot = block_costs_[(address >> 1) & (kCostSlots - 1)];
  if (slot.address == address && slot.size == size) [[likely]]
    return slot;
  const bool in_ram = address - kRamBase < kRamSize;
  if (in_ram && !ram_code_) {
    // Code in the RAM: its stores must let the emulator see changed code.
    ram_code_ = true;
    ram_stores_.code_found();
  }
  CachedCost c{address, static_cast<uint16_t>(size), 0, 0, 0};
  for (uint32_t at = address; at < address + size;) {
    uint16_t h = 0;
    read(at, &h, 2);
    at += wide(h) ? 4 : 2;
    ++c.instructions;
  }
  const bool in_flash = address < kFlashSize || (address >= kFlashBase && address - kFlashBase < kFlashSize);
  c.cycles = static_cast<uint16_t>(c.instructions + (in_flash ? kFlashWaitStates : 0));
  if (address == main_entry_) c.marks |= kMainEntry;
  if (address == busy_wait_entry_ && busy_wait_entry_) c.marks |= kBusyWaitEntry;
  // The RAM's code may change: its costs are not kept.
  CachedCost& kept = in_ram ? ram_cost_ : slot;
  kept = c;
  return kept;
}

// The cycles run since the last time the MCU was told, as the time they
// take: the same as telling it at every block, as the remainder below a
// nanosecond is carried, and no event falls before the deadline.
void EmulatedCore::sync() {
  const uint64_t c = cycles_ - synced_cycles_;
  synced_cycles_ = cycles_;
  ns_remainder_ += c * 1000;
  const uint64_t ns = ns_remainder_ / kCyclesPerUs;
  ns_remainder_ -= ns * kCyclesPerUs;
  mcu_.advance(ns);
  refresh_deadline();
}

// The count of cycles at which the time reaches the MCU's quiet time: up to
// there a block only adds its cycles.
void EmulatedCore::refresh_deadline() {
  const uint64_t now = mcu_.now(), quiet = mcu_.quiet_until();
  quiet_seen_ = quiet;
  if (quiet <= now) {
    deadline_ = cycles_;
    return;
  }
  // The fewest cycles x with (remainder + 1000 x) / 72 >= the time left; a
  // quiet time far off is looked at again on the way.
  constexpr uint64_t kFar = uint64_t{1} << 40;
  const uint64_t left = std::min(quiet - now, kFar);
  deadline_ = cycles_ + (left * kCyclesPerUs - ns_remainder_ + 999) / 1000;
}

// An exception was entered or returned from: where the cycles go.
void EmulatedCore::mode_changed() {
  const int active = exceptions_.active();
  cycle_sink_ = active ? &handler_cycles_ : current_counter_;
  in_hard_fault_ = active == ExceptionEngine::kHardFault;
}

// A WFI about to run: the core sleeps right here, in the emulator's run, and
// goes on after the WFI once woken; at the end of the run still asleep, it
// stops there as if the WFI had run.
void EmulatedCore::on_wfi(uc_engine*, uint64_t address, uint32_t, void* self) {
  auto& core = *static_cast<EmulatedCore*>(self);
  if (core.calling_) return;
  core.sync();
  core.asleep_ = true;
  core.sleep();
  // The emulator goes on at the new PC (a stop asked for now would be lost):
  // still asleep, the core stops at the block there, before it runs.
  const uint32_t next = (static_cast<uint32_t>(address) + 2) | 1u;
  uc_reg_write(core.uc_, UC_ARM_REG_PC, &next);
  core.refresh_deadline();
  core.halt_ = core.asleep_ || core.locked_up_;
}

void EmulatedCore::on_interrupt(uc_engine*, uint32_t intno, void* self) {
  auto& core = *static_cast<EmulatedCore*>(self);
  if (core.calling_) {
    core.call_failed_ = true;
    uc_emu_stop(core.uc_);
    return;
  }
  const uint32_t pc = core.reg(UC_ARM_REG_PC);
  core.look_for_exceptions_ = true;
  switch (intno) {
    case kExcpSwi: core.exceptions_.supervisor_call(pc); break;
    case kExcpExceptionExit: core.exceptions_.exception_return(pc); break;
    case kExcpUdef: core.hard_fault("undefined instruction", pc); break;
    default: core.hard_fault("the core raised its exception " + std::to_string(intno), pc); break;
  }
  core.mode_changed();
}

bool EmulatedCore::on_bad_access(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self) {
  auto& core = *static_cast<EmulatedCore*>(self);
  if (core.calling_) {
    core.call_failed_ = true;
    return false;
  }
  const char* what = "access";
  switch (type) {
    case UC_MEM_READ_UNMAPPED: what = "read of unmapped address"; break;
    case UC_MEM_WRITE_UNMAPPED: what = "write of unmapped address"; break;
    case UC_MEM_FETCH_UNMAPPED: what = "instruction fetch from unmapped address"; break;
    case UC_MEM_WRITE_PROT: what = "write to the flash at"; break;
    case UC_MEM_FETCH_PROT: what = "instruction fetch from non-executable address"; break;
    default: what = "bad access at"; break;
  }
  core.bad_access_ =
      std::string(what) + " " + hex(static_cast<uint32_t>(address)) + " (" + std::to_string(size) + " bytes)";
  return false;
}

void EmulatedCore::hard_fault(const std::string& what, uint32_t pc) {
  board_fault(what + " at " + name_pc(pc) + " (a hard fault)");
  if (exceptions_.active() == ExceptionEngine::kHardFault) {
    board_fault("a fault inside the hard fault handler: the core locks up");
    locked_up_ = true;
    return;
  }
  if (!exceptions_.enter(ExceptionEngine::kHardFault, pc)) locked_up_ = true;
  mode_changed();
}

void EmulatedCore::board_fault(const std::string& what) {
  sync();
  mcu_.fault(what);
}

std::string EmulatedCore::name_pc(uint32_t pc) const {
  const std::string f = elf_.function_at(pc);
  return "PC " + hex(pc & ~1u) + (f.empty() ? " outside every function" : " in " + f);
}

std::string EmulatedCore::where() const { return " at " + name_pc(block_address_); }

void EmulatedCore::note_task() {
  uint32_t tcb = 0;
  if (current_tcb_symbol_ && current_tcb_symbol_ - kRamBase + 4 <= kRamSize)
    std::memcpy(&tcb, ram_.data() + (current_tcb_symbol_ - kRamBase), 4);
  if (tcb == current_task_) return;
  current_task_ = tcb;
  current_counter_ = &task_cycles_[tcb];
  mode_changed();
}

// ---- the bus ----

uint32_t EmulatedCore::bus_read(uint32_t address, unsigned size) {
  if (size != 4 || (address & 3u)) {
    board_fault("a " + std::to_string(size) + "-byte read of the register at " + hex(address) +
                " (registers are read as aligned words)" + where());
  }
  const uint32_t v = mcu_.read(address & ~3u);
  const unsigned shift = 8 * (address & 3u);
  return size >= 4 ? v : (v >> shift) & ((1u << (8 * size)) - 1u);
}

void EmulatedCore::bus_write(uint32_t address, unsigned size, uint32_t value) {
  if (size != 4 || (address & 3u)) {
    board_fault("a " + std::to_string(size) + "-byte write of the register at " + hex(address) +
                " (registers are written as aligned words)" + where());
    value <<= 8 * (address & 3u);
  }
  mcu_.write(address & ~3u, value);
}

// An access sees the time the blocks so far give, and may change the quiet time.
class EmulatedCore::Access {
 public:
  explicit Access(void* self) : core_(*static_cast<EmulatedCore*>(self)) { core_.sync(); }
  ~Access() { core_.refresh_deadline(); }
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;
  EmulatedCore* operator->() { return &core_; }

 private:
  EmulatedCore& core_;
};

uint64_t EmulatedCore::periph_read(uc_engine*, uint64_t offset, unsigned size, void* self) {
  Access core(self);
  return core->bus_read(kPeriphBase + static_cast<uint32_t>(offset), size);
}

void EmulatedCore::periph_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self) {
  Access core(self);
  core->bus_write(kPeriphBase + static_cast<uint32_t>(offset), size, static_cast<uint32_t>(value));
}

// A bit-band alias word stands for one bit of a peripheral register; it may
// be accessed with any size.
uint64_t EmulatedCore::alias_read(uc_engine*, uint64_t offset, unsigned, void* self) {
  Access core(self);
  const uint32_t word = static_cast<uint32_t>(offset >> 5) & ~3u, bit = static_cast<uint32_t>(offset >> 2) & 31u;
  return (core->mcu_.read(kPeriphBase + word) >> bit) & 1u;
}

void EmulatedCore::alias_write(uc_engine*, uint64_t offset, unsigned, uint64_t value, void* self) {
  Access core(self);
  const uint32_t word = static_cast<uint32_t>(offset >> 5) & ~3u, bit = static_cast<uint32_t>(offset >> 2) & 31u;
  core->mcu_.write_bit(kPeriphBase + word, bit, static_cast<uint32_t>(value) & 1u);
}

uint64_t EmulatedCore::system_read(uc_engine*, uint64_t offset, unsigned size, void* self) {
  Access core(self);
  const uint32_t address = kSystemBase + static_cast<uint32_t>(offset);
  if (address == kCycleCounter && size == 4) return core->cycle_counter_read(address);
  return core->bus_read(address, size);
}

void EmulatedCore::system_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self) {
  Access core(self);
  core->bus_write(kSystemBase + static_cast<uint32_t>(offset), size, static_cast<uint32_t>(value));
}

// ---- the busy wait on the cycle counter ----

EmulatedCore::Wait* EmulatedCore::wait_for_sp(uint32_t sp, bool create) {
  // The wait's loop may run a little below the stack pointer it was entered with.
  constexpr uint32_t kFrame = 32;
  for (Wait& w : waits_)
    if (w.sp != 0 && (create ? w.sp == sp : w.sp >= sp && w.sp - sp <= kFrame)) return &w;
  if (!create) return nullptr;
  for (Wait& w : waits_)
    if (w.sp == 0) return &w;
  waits_[0] = Wait{};
  std::rotate(waits_.begin(), waits_.begin() + 1, waits_.end());
  return &waits_.back();
}

uint32_t EmulatedCore::cycle_counter_read(uint32_t address) {
  // Only the reads of busy_wait_cycles itself: another loop on the counter
  // may run on the same stack.
  const bool in_wait = block_address_ >= busy_wait_entry_ && block_address_ < busy_wait_end_;
  Wait* w = in_wait ? wait_for_sp(reg(UC_ARM_REG_SP), false) : nullptr;
  if (!w) return bus_read(address, 4);
  if (!w->started) {
    const uint32_t v = bus_read(address, 4);
    w->start = w->last = v;
    w->started = true;
    return v;
  }
  // The loop's block came round again with nothing between: the iterations
  // up to two before the wait's end, and before the next event, go at once.
  // Each would have spent the block's cycles and one register access, and
  // read a count that keeps the loop going.
  if (block_address_ == previous_block_ && !look_for_exceptions_ && current_cycles_ > 0) {
    const uint64_t block = current_cycles_;
    const uint64_t per_cycles = block + 3;  // the access is a little over two cycles
    const uint32_t elapsed = w->last - w->start;
    const uint64_t left = elapsed < w->cycles ? w->cycles - elapsed : 0;
    uint64_t k = left / per_cycles;
    k = k > 3 ? k - 3 : 0;
    const uint64_t per_ns = (block * 1000 + 71) / 72 + vmcu::kRegisterAccess + 1;
    const uint64_t now = mcu_.now(), quiet = mcu_.quiet_until();
    uint64_t k_quiet = quiet > now ? (quiet - now) / per_ns : 0;
    k_quiet = k_quiet > 2 ? k_quiet - 2 : 0;
    k = std::min(k, k_quiet);
    if (k > 0) {
      *cycle_sink_ += k * block;
      cycles_ += k * block;
      sync();
      mcu_.advance(k * vmcu::kRegisterAccess);
      skipped_iterations_ += k;
    }
  }
  const uint32_t v = bus_read(address, 4);
  w->last = v;
  if (v - w->start >= w->cycles) *w = Wait{};
  return v;
}

// ---- calls made by the host program ----

std::optional<uint32_t> EmulatedCore::call(uint32_t function, std::initializer_list<uint32_t> args) {
  if (!saved_ && uc_context_alloc(uc_, &saved_) != UC_ERR_OK) return std::nullopt;
  uc_context_save(uc_, saved_);
  calling_ = true;
  call_failed_ = false;
  call_blocks_ = 0;
  int r = UC_ARM_REG_R0;
  for (uint32_t a : args) {
    uc_reg_write(uc_, r, &a);
    ++r;
  }
  const uint32_t sp = kScratchBase + kScratchSize - 8, lr = kCallReturn | 1u;
  uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
  uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
  const RamStores::Running running(ram_stores_);
  const uc_err err = uc_emu_start(uc_, function | 1u, kCallReturn, 0, 0);
  const bool ok = err == UC_ERR_OK && !call_failed_ && reg(UC_ARM_REG_PC) == kCallReturn;
  const uint32_t result = reg(UC_ARM_REG_R0);
  uc_context_restore(uc_, saved_);
  calling_ = false;
  if (!ok) return std::nullopt;
  return result;
}

}  // namespace image
