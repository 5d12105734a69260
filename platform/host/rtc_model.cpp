/*
 * Models the counter without stepping it: time is converted to clock edges since origin_, the
 * divider is computed from the edge at which it last held a known value, and one queued event
 * marks the next count. Firmware writes pass accept_write(), gather in buffer_ during
 * configuration mode, and reach core_ through a single Pending that complete_write() applies. The
 * tick, write and sync events are queued only while the clock runs; stop_clock() saves their
 * progress and start_clock() queues them again.
 */
#include "rtc_model.h"

#include <algorithm>
#include <string>

#include "backup_domain.h"
#include "mcu.h"

namespace vmcu {

namespace {

constexpr uint16_t kSecF = 1u << 0, kAlrF = 1u << 1, kOwF = 1u << 2, kRsf = 1u << 3, kCnf = 1u << 4;
constexpr uint16_t kRtoff = 1u << 5;
constexpr uint16_t kCoreFlags = kSecF | kAlrF | kOwF;
constexpr uint16_t kIrqEnables = 0x7;  // SECIE, ALRIE, OWIE line up with SECF, ALRF, OWF

constexpr uint8_t kCommitPrl = 1, kCommitCnt = 2, kCommitAlr = 4;

constexpr int kRtcIrq = 3;

const char* const kRegName[] = {"CRH", "CRL", "PRLH", "PRLL", "DIVH", "DIVL", "CNTH", "CNTL", "ALRH", "ALRL"};

const char* reg_name(uint32_t offset) { return offset / 4 < 10 ? kRegName[offset / 4] : "(unmapped)"; }

uint32_t set_high(uint32_t word, uint32_t high, uint32_t mask) { return (word & 0xFFFFu) | ((high & mask) << 16); }
uint32_t set_low(uint32_t word, uint32_t low) { return (word & 0xFFFF0000u) | (low & 0xFFFFu); }

}  // namespace

// The queued callbacks capture this, so none may outlive the model.
RtcModel::~RtcModel() {
  mcu_.events().cancel(tick_event_);
  mcu_.events().cancel(write_event_);
  mcu_.events().cancel(sync_event_);
}

// ---- the RTC clock's edges ----

uint64_t RtcModel::edge_at(Time t) const {
  if (t <= origin_) return 0;
  // Rounds down to whole edges. The product needs 128 bits: multiplied by 64, a 64-bit count of
  // nanoseconds would overflow after about nine years.
  return static_cast<uint64_t>(static_cast<unsigned __int128>(t - origin_) * kLseEdgeNsDen / kLseEdgeNsNum);
}

Time RtcModel::edge_time(uint64_t n) const {
  // Rounds up so that edge_at(edge_time(n)) is n. Edge 1 falls at 30517.58 ns: at 30518 edge_at()
  // gives 1, while at 30517 it would still give 0 and an event would run one edge early.
  const auto ns = (static_cast<unsigned __int128>(n) * kLseEdgeNsNum + kLseEdgeNsDen - 1) / kLseEdgeNsDen;
  return origin_ + static_cast<Time>(ns);
}

uint64_t RtcModel::edge_now() const { return edge_at(mcu_.now()); }

uint32_t RtcModel::div_now() const {
  if (!running_) return core_.div;
  const uint64_t passed = edge_now() - div_edge_;
  return core_.div - static_cast<uint32_t>(std::min<uint64_t>(passed, core_.div));
}

void RtcModel::start_clock(Time origin) {
  if (running_) return;
  running_ = true;
  origin_ = origin;
  div_edge_ = edge_now();
  schedule_tick();
  if (pending_.active) schedule_write();
  if (sync_waiting_) schedule_sync();
}

void RtcModel::stop_clock() {
  if (!running_) return;
  // Has to come before running_ is cleared, after which div_now() returns the stored value without
  // the elapsed edges.
  core_.div = div_now();
  if (pending_.active)
    pending_.edges_left = static_cast<unsigned>(pending_.done_edge - std::min(pending_.done_edge, edge_now()));
  running_ = false;
  mcu_.events().cancel(tick_event_);
  mcu_.events().cancel(write_event_);
  mcu_.events().cancel(sync_event_);
  tick_event_ = write_event_ = sync_event_ = 0;
}

void RtcModel::schedule_tick() {
  mcu_.events().cancel(tick_event_);
  tick_event_ = 0;
  if (!running_) return;
  // The divider counts down to 0 and reloads on the edge after. With div 32767 that is 32768
  // edges, one second.
  const uint64_t next = div_edge_ + core_.div + 1;
  tick_event_ = mcu_.schedule(edge_time(next), [this] {
    tick_event_ = 0;
    tick();
  });
}

void RtcModel::tick() {
  ++core_.cnt;
  uint16_t raised = kSecF;
  // Compared only here, after the increment, so writing CNT or ALR to equal values raises no alarm
  // by itself.
  if (core_.cnt == core_.alr) raised |= kAlrF;
  if (core_.cnt == 0) raised |= kOwF;
  core_.div = core_.prl;
  div_edge_ = edge_now();
  raise_flags(raised);
  schedule_tick();
}

// Flags are kept even when their interrupts are off. An enabled flag still set requests the
// interrupt again on each call, so an uncleared ALRF with ALRIE on does so at every tick.
void RtcModel::raise_flags(uint16_t flags) {
  flags_ |= flags;
  // The interrupt line is flag AND enable, whichever of the two came last.
  if (flags_ & crh_ & kIrqEnables) mcu_.set_pending(kExcIrq0 + kRtcIrq);
}

void RtcModel::schedule_sync() {
  sync_waiting_ = true;
  mcu_.events().cancel(sync_event_);
  sync_event_ = 0;
  if (!running_) return;
  sync_event_ = mcu_.schedule(edge_time(edge_now() + 1), [this] {
    sync_event_ = 0;
    sync_waiting_ = false;
    synced_ = true;
    rsf_ = true;
  });
}

// ---- writes that reach the core ----

void RtcModel::start_write(Pending p) {
  p.active = true;
  p.edges_left = kRtcWriteEdges;
  pending_ = p;
  schedule_write();
}

void RtcModel::schedule_write() {
  if (!running_) return;
  pending_.done_edge = edge_now() + pending_.edges_left;
  write_event_ = mcu_.schedule(edge_time(pending_.done_edge), [this] {
    write_event_ = 0;
    complete_write();
  });
}

void RtcModel::complete_write() {
  const Pending p = pending_;
  pending_ = Pending{};
  flags_ &= static_cast<uint16_t>(~p.clear_flags);
  // Only registers actually written are copied: buffer_ was filled when CNF was set, and CNT may
  // have advanced since.
  if (p.commit & kCommitPrl) core_.prl = buffer_.prl;
  if (p.commit & kCommitCnt) core_.cnt = buffer_.cnt;
  if (p.commit & kCommitAlr) core_.alr = buffer_.alr;
  if (p.commit & (kCommitPrl | kCommitCnt)) {
    // A new prescaler or counter starts a whole new second.
    core_.div = core_.prl;
    div_edge_ = edge_now();
    schedule_tick();
  }
  if (p.set_crh) {
    crh_ = p.crh;
    raise_flags(0);  // enabling an interrupt whose flag is already set requests it
  }
}

// Guards CRH and CRL too, so even clearing RSF is refused while a write is in flight. That also
// keeps buffer_ unchanged until complete_write() has read it.
bool RtcModel::accept_write(const char* reg) {
  if (!domain_.write_enabled()) {
    mcu_.fault(std::string("write of RTC ") + reg + " while the backup domain is write-protected (PWR_CR DBP 0)");
    return false;
  }
  if (pending_.active) {
    mcu_.fault(std::string("write of RTC ") + reg + " while the previous write is in progress (RTOFF 0)");
    return false;
  }
  return true;
}

// ---- the APB side ----

uint16_t RtcModel::crl() const {
  return static_cast<uint16_t>((synced_ ? flags_ : 0) | (rsf_ ? kRsf : 0) | (cnf_ ? kCnf : 0) |
                               (pending_.active ? 0 : kRtoff));
}

uint32_t RtcModel::read(uint32_t offset) {
  switch (offset) {
    case 0x00: return crh_;
    case 0x04: return crl();
    case 0x10: return synced_ ? (div_now() >> 16) & 0xFu : 0;
    case 0x14: return synced_ ? div_now() & 0xFFFFu : 0;
    case 0x18: return synced_ ? core_.cnt >> 16 : 0;
    case 0x1C: return synced_ ? core_.cnt & 0xFFFFu : 0;
    default: return 0;  // PRL and ALR are write-only
  }
}

void RtcModel::write(uint32_t offset, uint32_t value) {
  if (offset == 0x10 || offset == 0x14 || offset >= 0x28) return;  // read-only or unmapped
  if (!accept_write(reg_name(offset))) return;
  if (offset == 0x00) {
    Pending p;
    p.set_crh = true;
    p.crh = static_cast<uint16_t>(value & kIrqEnables);
    start_write(p);
    return;
  }
  if (offset == 0x04) {
    write_crl(static_cast<uint16_t>(value));
    return;
  }
  if (!cnf_) {
    mcu_.fault(std::string("write of RTC ") + reg_name(offset) + " outside configuration mode (CNF 0)");
    return;
  }
  switch (offset) {
    case 0x08:
      buffer_.prl = set_high(buffer_.prl, value, 0xFu);
      buffered_ |= kCommitPrl;
      break;
    case 0x0C:
      buffer_.prl = set_low(buffer_.prl, value);
      buffered_ |= kCommitPrl;
      break;
    case 0x18:
      buffer_.cnt = set_high(buffer_.cnt, value, 0xFFFFu);
      buffered_ |= kCommitCnt;
      break;
    case 0x1C:
      buffer_.cnt = set_low(buffer_.cnt, value);
      buffered_ |= kCommitCnt;
      break;
    case 0x20:
      buffer_.alr = set_high(buffer_.alr, value, 0xFFFFu);
      buffered_ |= kCommitAlr;
      break;
    case 0x24:
      buffer_.alr = set_low(buffer_.alr, value);
      buffered_ |= kCommitAlr;
      break;
    default: break;
  }
}

void RtcModel::write_crl(uint16_t v) {
  // RSF is the interface's own flag: written 0, it is cleared at once.
  if (!(v & kRsf)) {
    rsf_ = false;
    schedule_sync();
  }
  if ((v & kCnf) && !cnf_) {
    cnf_ = true;
    // Starting from the core's values lets firmware write one half of a register and keep the
    // other.
    buffer_ = core_;
    buffered_ = 0;
  }
  Pending p;
  // The core flags are cleared by writing 0; a 1 leaves them.
  p.clear_flags = static_cast<uint16_t>(flags_ & ~v & kCoreFlags);
  const bool leaving = !(v & kCnf) && cnf_;
  if (leaving) {
    cnf_ = false;
    p.commit = buffered_;
    buffered_ = 0;
  }
  // Entering configuration mode alone needs no core write and leaves RTOFF at 1; leaving it takes
  // the three edges even with nothing buffered.
  if (p.clear_flags || leaving) start_write(p);
}

// ---- resets and state ----

void RtcModel::system_reset() {
  crh_ = 0;
  flags_ = 0;
  cnf_ = false;
  buffered_ = 0;
  rsf_ = false;
  synced_ = false;
  // A transfer to the core already under way finishes; the control part is gone.
  pending_.set_crh = false;
  pending_.clear_flags = 0;
  // With no register values to carry, nothing is left to finish, so RTOFF returns to 1 at once.
  if (pending_.active && pending_.commit == 0) {
    pending_ = Pending{};
    mcu_.events().cancel(write_event_);
    write_event_ = 0;
  }
  schedule_sync();
}

void RtcModel::power_off() {
  // Dropped before system_reset(), which would otherwise let a register transfer finish.
  pending_ = Pending{};
  mcu_.events().cancel(write_event_);
  write_event_ = 0;
  system_reset();
}

void RtcModel::domain_reset() {
  stop_clock();
  core_ = Core{};
  crh_ = 0;
  flags_ = 0;
  cnf_ = false;
  buffered_ = 0;
  pending_ = Pending{};
  rsf_ = false;
  // No event can be queued with the clock stopped; start_clock() sees this and queues the one that
  // sets RSF.
  sync_waiting_ = true;
}

RtcModel::Core RtcModel::core() const {
  Core c = core_;
  c.div = div_now();
  return c;
}

void RtcModel::set_core(const Core& c) {
  core_ = c;
  div_edge_ = edge_now();
  schedule_tick();
}

}  // namespace vmcu
