/*
 * Moves the emulated core into and out of exception handlers by rewriting its registers and the
 * 8-word frames in RAM. active_ is a stack of the exceptions being handled, innermost last; with
 * the mask registers it gives the execution level that a pending exception has to beat. enter()
 * stacks a frame and pushes onto active_, and exception_return() pops it, then either chains into
 * another handler or unstacks. Register changes are gathered in a Writes and sent as one ordered
 * batch, since the mode has to change before the stack pointers are set.
 */
#include "exception_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mcu.h"
#include "system_control.h"

namespace image {

namespace {

constexpr uint32_t kXpsrThumb = 1u << 24;
constexpr uint32_t kXpsrAligned = 1u << 9;  // the frame was moved down 4 bytes to align it
constexpr uint32_t kXpsrIpsrMask = 0x1FFu;
constexpr uint32_t kXpsrItMask = 0x0600FC00u;  // IT/ICI bits, cleared on entry
constexpr uint32_t kControlSpsel = 1u << 1;
constexpr int kFrameWords = 8;

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

}  // namespace

ExceptionEngine::ExceptionEngine(uc_engine* uc, vmcu::Mcu& mcu, std::function<void(const std::string&)> fault,
                                 std::function<bool(uint32_t, uint32_t&)> read_word)
    : uc_(uc), mcu_(mcu), fault_(std::move(fault)), read_word_(std::move(read_word)) {}

uint32_t ExceptionEngine::reg(int r) const {
  uint32_t v = 0;
  uc_reg_read(uc_, r, &v);
  return v;
}

// Several registers in one call to the emulator, in the order given.
void ExceptionEngine::read_regs(std::initializer_list<int> ids, uint32_t* values) const {
  // Room for kMost (12) registers, with no check on the count; the longest list here is the ten
  // that enter() reads.
  std::array<int, Writes::kMost> id{};
  std::array<void*, Writes::kMost> to{};
  size_t n = 0;
  for (int i : ids) {
    id[n] = i;
    to[n] = &values[n];
    ++n;
  }
  uc_reg_read_batch(uc_, id.data(), to.data(), static_cast<int>(n));
}

// Unchecked as well: the fullest batch, a return to thread mode in exception_return(), uses 10 of
// the 12 places.
void ExceptionEngine::Writes::add(int id, uint32_t value) {
  ids[n] = id;
  values[n] = value;
  ++n;
}

void ExceptionEngine::write_regs(Writes& w) {
  std::array<void*, Writes::kMost> from;
  for (size_t i = 0; i < w.n; ++i) from[i] = &w.values[i];
  uc_reg_write_batch(uc_, w.ids.data(), from.data(), static_cast<int>(w.n));
}

// Lower numbers are more urgent. With an active exception at 0x80 and BASEPRI at 0x50 the level is
// 0x50; PRIMASK brings it to 0, and an active hard fault to -1, below anything the masks can set.
int ExceptionEngine::execution_level(bool ignore_primask) const {
  int level = 256;
  for (int e : active_) level = std::min<int>(level, e == kHardFault ? -1 : mcu_.priority(e));
  uint32_t masks[2];
  read_regs({UC_ARM_REG_BASEPRI, UC_ARM_REG_PRIMASK}, masks);
  // Only the top four bits count as priority, and a BASEPRI of zero masks nothing rather than
  // masking everything.
  const uint32_t basepri = masks[0] & 0xF0u;
  if (basepri != 0) level = std::min<int>(level, static_cast<int>(basepri));
  if (!ignore_primask && (masks[1] & 1u)) level = std::min(level, 0);
  return level;
}

bool ExceptionEngine::take_due(uint32_t return_address) {
  const int e = mcu_.preempting(execution_level());
  if (e < 0) return false;
  // Cleared before the entry, so the request stays cleared even when enter() fails.
  mcu_.clear_pending(e);
  return enter(e, return_address);
}

bool ExceptionEngine::vector(int exception, uint32_t& handler) {
  // Vectors are one word each, indexed by exception number: exception 15 is read at VTOR + 0x3C.
  // Bit 0 of the entry must be set because this core runs Thumb code only.
  const uint32_t at = mcu_.scs().vtor() + 4u * static_cast<uint32_t>(exception);
  if (!read_word_(at, handler) || (handler & 1u) == 0) {
    fault_("exception " + std::to_string(exception) + " has no Thumb handler in the vector table at " + hex(at));
    return false;
  }
  return true;
}

bool ExceptionEngine::enter(int exception, uint32_t return_address) {
  const bool from_thread = active_.empty();
  uint32_t r[10];
  read_regs({UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR,
             UC_ARM_REG_CONTROL, UC_ARM_REG_PSP, UC_ARM_REG_MSP, UC_ARM_REG_XPSR},
            r);
  const uint32_t control = r[6];
  // PSP can be in use only in thread mode; an exception that interrupts a handler stacks on MSP
  // whatever SPSEL says.
  const bool on_psp = from_thread && (control & kControlSpsel);
  uint32_t sp = on_psp ? r[7] : r[8];
  const uint32_t xpsr = r[9];
  // The frame in ascending addresses: r0-r3, r12, LR, PC, xPSR. The last word is filled in once
  // the alignment is known.
  const uint32_t frame[kFrameWords] = {r[0], r[1], r[2], r[3], r[4], r[5], return_address & ~1u, 0};
  uint32_t stacked_xpsr = xpsr;
  // With sp at 0x20001004, it drops to 0x20001000 and bit 9 is set, and the frame then starts at
  // 0x20000FE0.
  if (sp & 4u) {
    sp -= 4;
    stacked_xpsr |= kXpsrAligned;
  } else {
    stacked_xpsr &= ~kXpsrAligned;
  }
  sp -= 4 * kFrameWords;
  uint32_t words[kFrameWords];
  std::copy(frame, frame + kFrameWords, words);
  words[7] = stacked_xpsr;
  if (!ram_.inside(sp, sizeof words)) {
    fault_("exception " + std::to_string(exception) + ": its frame at " + hex(sp) +
           " is outside the RAM (stack overflow?)");
    return false;
  }
  std::memcpy(ram_.data + (sp - ram_.base), words, sizeof words);
  uint32_t handler = 0;
  // Registers and active_ are still untouched here, so a failed entry leaves the core where it
  // was, with just the frame written below its stack pointer.
  if (!vector(exception, handler)) return false;
  // Handler mode runs on the main stack: SPSEL cleared while still in thread
  // mode (the emulator swaps its banked stack pointers there), then IPSR.
  Writes w;
  if (from_thread && (control & kControlSpsel)) w.add(UC_ARM_REG_CONTROL, control & ~kControlSpsel);
  w.add(UC_ARM_REG_XPSR, (xpsr & ~(kXpsrIpsrMask | kXpsrItMask)) | kXpsrThumb | static_cast<uint32_t>(exception));
  w.add(on_psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP, sp);
  // LR records which stack holds the frame and which mode to go back to; exception_return() relies
  // on it to find the frame.
  w.add(UC_ARM_REG_LR, !from_thread ? kExcReturnHandler : on_psp ? kExcReturnThreadPsp : kExcReturnThreadMsp);
  w.add(UC_ARM_REG_PC, handler | 1u);
  write_regs(w);
  active_.push_back(exception);
  ++taken_;
  return true;
}

void ExceptionEngine::supervisor_call(uint32_t next_pc) {
  // An equal priority does not pre-empt, so an svc from a handler at SVCall's own priority takes
  // the hard fault path too.
  if (mcu_.priority(vmcu::kExcSVCall) >= execution_level()) {
    fault_("svc with the supervisor call masked (a hard fault on the chip)");
    enter(kHardFault, next_pc);
    return;
  }
  enter(vmcu::kExcSVCall, next_pc);
}

void ExceptionEngine::exception_return(uint32_t exc_return) {
  // Bit 0 is forced so that 0xFFFFFFFC and 0xFFFFFFFD both match the constants, which have it set.
  exc_return |= 1u;
  if (active_.empty() ||
      (exc_return != kExcReturnHandler && exc_return != kExcReturnThreadMsp && exc_return != kExcReturnThreadPsp)) {
    fault_("exception return with " + hex(exc_return) +
           (active_.empty() ? " in thread mode" : ", not an EXC_RETURN value"));
    enter(kHardFault, exc_return);
    return;
  }
  const int leaving = active_.back();
  // Popped before the level is computed, so that the level is that of the code being returned to
  // and not of the handler that is ending.
  active_.pop_back();
  // Tail-chaining: a pending exception that pre-empts what the return would
  // go back to is entered at once, on the frame already stacked.
  const int next = mcu_.preempting(execution_level());
  if (next >= 0) {
    uint32_t handler = 0;
    mcu_.clear_pending(next);
    if (vector(next, handler)) {
      Writes w;
      w.add(UC_ARM_REG_XPSR, (reg(UC_ARM_REG_XPSR) & ~kXpsrIpsrMask) | static_cast<uint32_t>(next));
      // The same EXC_RETURN is handed on, so the last handler of the chain unstacks the original
      // frame. The stack pointers are not touched.
      w.add(UC_ARM_REG_LR, exc_return);
      w.add(UC_ARM_REG_PC, handler | 1u);
      write_regs(w);
      active_.push_back(next);
      ++taken_;
      ++tail_chained_;
      return;
    }
  }
  const bool to_thread = exc_return != kExcReturnHandler;
  const bool to_psp = exc_return == kExcReturnThreadPsp;
  if (to_thread != active_.empty()) {
    fault_("exception return from " + std::to_string(leaving) + " with " + hex(exc_return) +
           (to_thread ? " to thread mode with exceptions still active" : " to handler mode with none active"));
  }
  uint32_t r[2];
  read_regs({to_psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP, UC_ARM_REG_CONTROL}, r);
  uint32_t sp = r[0];
  const uint32_t control = r[1];
  uint32_t f[kFrameWords];
  if (!ram_.inside(sp, sizeof f)) {
    fault_("exception return: its frame at " + hex(sp) + " is outside the RAM");
    enter(kHardFault, exc_return);
    return;
  }
  std::memcpy(f, ram_.data + (sp - ram_.base), sizeof f);
  sp += 4 * kFrameWords;
  // Undoes the alignment made on entry: a frame at 0x20000FE0 ends at 0x20001000, and bit 9 puts
  // sp back at 0x20001004.
  if (f[7] & kXpsrAligned) sp += 4;
  Writes w;
  const int regs[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
  for (int i = 0; i < 6; ++i) w.add(regs[i], f[i]);
  // Mode first (IPSR from the frame), then both stack pointers, then the
  // thread's stack selection.
  w.add(UC_ARM_REG_XPSR, (f[7] & ~kXpsrAligned) | kXpsrThumb);
  w.add(to_psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP, sp);
  if (to_thread) w.add(UC_ARM_REG_CONTROL, to_psp ? (control | kControlSpsel) : (control & ~kControlSpsel));
  w.add(UC_ARM_REG_PC, f[6] | 1u);
  write_regs(w);
  // Called after the batch is written, so the callback sees the thread's registers. A tail-chained
  // return leaves earlier and does not reach it.
  if (to_thread && on_thread_mode) on_thread_mode();
}

}  // namespace image
