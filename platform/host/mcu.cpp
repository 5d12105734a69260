#include "mcu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "adc.h"
#include "afio.h"
#include "bus_path.h"
#include "backup_domain.h"
#include "flash_interface.h"
#include "rcc.h"
#include "spi.h"
#include "system_control.h"
#include "timer.h"

namespace vmcu {

namespace {

// The system control space is one block of the chip; SysTick, NVIC and SCB
// are offsets inside it. It holds the priorities and enables of interrupts:
// after a write they are looked at again.
class ScsWindow final : public Peripheral {
 public:
  ScsWindow(Mcu& mcu, SystemControl& scs) : mcu_(mcu), scs_(scs) {}
  uint32_t read(uint32_t offset) override { return scs_.read(offset); }
  void write(uint32_t offset, uint32_t value) override {
    scs_.write(offset, value);
    mcu_.interrupts_changed();
  }

 private:
  Mcu& mcu_;
  SystemControl& scs_;
};

class DwtWindow final : public Peripheral {
 public:
  explicit DwtWindow(SystemControl& scs) : scs_(scs) {}
  uint32_t read(uint32_t offset) override { return scs_.read_dwt(offset); }
  void write(uint32_t offset, uint32_t value) override { scs_.write_dwt(offset, value); }

 private:
  SystemControl& scs_;
};

template <typename T, typename... Args>
T* own(std::vector<std::unique_ptr<Peripheral>>& owned, Args&&... args) {
  auto p = std::make_unique<T>(std::forward<Args>(args)...);
  T* raw = p.get();
  owned.push_back(std::move(p));
  return raw;
}

}  // namespace

Mcu* Mcu::current_ = nullptr;

namespace {
// The path of no board: every page closed, so an access takes the slow path,
// which names the fault.
BusPath g_no_board_path;
}  // namespace

BusPath* g_path = &g_no_board_path;
Shadow g_shadow;

// How far ahead of now the quiet time may lie: a stop flag raised without
// request_stop(), which only the slow path looks at, and the watchdog's beat
// wait no longer than this.
constexpr Time kQuietSpan = 1 * kMs;

void Mcu::no_board() {
  std::fprintf(stderr, "virtual MCU: a register was accessed with no board created\n");
  std::abort();
}

Mcu::Mcu() {
  current_ = this;
  g_path = &path_;
  events_.set_ceiling(&path_);
  rcc_ = own<Rcc>(owned_, *this);
  scs_ = own<SystemControl>(owned_, *this);
  backup_ = new BackupDomain(*this);
  for (int i = 0; i < 3; ++i) gpio_[static_cast<size_t>(i)] = own<GpioPort>(owned_, *this, static_cast<char>('A' + i));
  spi1_ = own<Spi>(owned_, *this);
  adc1_ = own<Adc>(owned_, *this);
  tim4_ = own<Timer>(owned_, *this);
  afio_ = own<Afio>(owned_, *this);
  flash_ = own<FlashInterface>(owned_, *this);
  scs_window_ = own<ScsWindow>(owned_, *this, *scs_);
  dwt_window_ = own<DwtWindow>(owned_, *scs_);
  for (const MemoryRegion& region : kMemoryMap) map_model(region);
}

// Each region to its model, by the model's own class.
void Mcu::map_model(const MemoryRegion& region) {
  switch (region.block) {
    case Block::Tim4: return map(region, *tim4_);
    case Block::Rtc: return map(region, backup_->rtc());
    case Block::Bkp: return map(region, backup_->bkp());
    case Block::Pwr: return map(region, backup_->pwr());
    case Block::Afio: return map(region, *afio_);
    case Block::GpioA: return map(region, *gpio_[0]);
    case Block::GpioB: return map(region, *gpio_[1]);
    case Block::GpioC: return map(region, *gpio_[2]);
    case Block::Adc1: return map(region, *adc1_);
    case Block::Spi1: return map(region, *spi1_);
    case Block::Rcc: return map(region, *rcc_);
    case Block::Flash: return map(region, *flash_);
    case Block::Scs: return map(region, *static_cast<ScsWindow*>(scs_window_));
    case Block::Dwt: return map(region, *static_cast<DwtWindow*>(dwt_window_));
  }
}

Mcu::~Mcu() {
  delete backup_;
  if (current_ == this) {
    current_ = nullptr;
    g_path = &g_no_board_path;
  }
}

GpioPort& Mcu::gpio(char port) { return *gpio_.at(static_cast<size_t>(port - 'A')); }

void Mcu::map_page(const Mapping& m, ReadFn read, WriteFn write, WriteBitFn write_bit) {
  map_.push_back(m);
  calls_.push_back(MappingCalls{read, write, write_bit});
  for (uint64_t a = m.base; a < uint64_t{m.base} + m.size; a += 1u << kPageShift) {
    if (a < kPeriphBase) continue;
    const uint64_t page = (a - kPeriphBase) >> kPageShift;
    if (page < kPages) {
      path_.pages[page] = BusPath::Page{m.p, read, write, write_bit, m.base - kPeriphBase, false};
      page_mapping_[page] = static_cast<uint16_t>(map_.size());
    }
  }
  // The core's registers have no clock gate.
  for (uint64_t a = m.base; a < uint64_t{m.base} + m.size; a += 1u << BusPath::kCorePageShift) {
    if (a < BusPath::kCoreBase || a - BusPath::kCoreBase >= BusPath::kCoreSize) continue;
    path_.core_pages[(a - BusPath::kCoreBase) >> BusPath::kCorePageShift] =
        BusPath::Page{m.p, read, write, write_bit, m.base - BusPath::kCoreBase, true};
  }
  clock_gates_changed();
}

void Mcu::clock_gates_changed() {
  for (size_t page = 0; page < kPages; ++page)
    path_.pages[page].open = page_mapping_[page] && clock_on(map_[page_mapping_[page] - 1u]);
  for (size_t port = 0; port < BusPath::kPorts; ++port)
    gpio_[port]->set_open(path_.pages[(BusPath::kGpioAt + port * BusPath::kGpioStride) >> kPageShift].open);
}

const Mcu::Mapping* Mcu::find(uint32_t address) {
  if (address >= kPeriphBase) {
    const uint32_t page = (address - kPeriphBase) >> kPageShift;
    if (page < kPages && page_mapping_[page]) return &map_[page_mapping_[page] - 1u];
  }
  for (const auto& m : map_)
    if (address >= m.base && address - m.base < m.size) return &m;
  return nullptr;
}

bool Mcu::clock_on(const Mapping& m) {
  switch (m.gate) {
    case Gate::None: return true;
    case Gate::Apb2: return (rcc_->apb2enr() & m.enable) != 0;
    case Gate::Apb1: return (rcc_->apb1enr() & m.enable) != 0;
  }
  return false;
}

uint32_t Mcu::read_slow(uint32_t address) {
  const Mapping* m = find(address);
  if (!m) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "read of unmapped address 0x%08X", address);
    fault(buf + where());
    advance(kRegisterAccess);
    return 0;
  }
  if (!clock_on(*m)) {
    fault(std::string("read of ") + m->name + " while its clock is off" + where());
    advance(kRegisterAccess);
    return 0;  // a peripheral without its clock reads as zero
  }
  const uint32_t v = calls_[static_cast<size_t>(m - map_.data())].read(m->p, address - m->base);
  advance(kRegisterAccess);
  return v;
}

void Mcu::write_slow(uint32_t address, uint32_t value) {
  const Mapping* m = find(address);
  if (!m) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "write of unmapped address 0x%08X", address);
    fault(buf + where());
  } else if (!clock_on(*m)) {
    fault(std::string("write of ") + m->name + " while its clock is off" + where());  // ignored, as on the chip
  } else {
    calls_[static_cast<size_t>(m - map_.data())].write(m->p, address - m->base, value);
  }
  advance(kRegisterAccess);
}

void Mcu::write_bit_slow(uint32_t address, unsigned bit, uint32_t value) {
  const Mapping* m = find(address);
  if (!m || !clock_on(*m)) {
    fault((m ? std::string("bit write of ") + m->name + " while its clock is off"
             : std::string("bit write of an unmapped address")) +
          where());
    advance(kRegisterAccess);
    return;
  }
  calls_[static_cast<size_t>(m - map_.data())].write_bit(m->p, address - m->base, bit, value);
  advance(kRegisterAccess);
}

void Mcu::advance_to(Time target) {
  ++path_.slow_runs;
  // The time is read afresh at each turn: events and interrupts move it.
  while (path_.now() < target) {
    const Time now = path_.now();
    Time next = events_.next_time();
    // The firmware stops exactly at the stop time, even inside a long wait:
    // a power cut falls at its instant.
    if (stop_at_ > now && stop_at_ < next && firmware_running()) next = stop_at_;
    if (next > target) {
      path_.set_now(target);
    } else {
      if (next > now) path_.set_now(next);
      run_due_events(path_.now());
    }
    take_interrupts();
    check_stop();
  }
  watchdog_.beat(path_.now());
  requiet();
}

void Mcu::skip_steady_reads(uint32_t address) {
  const BusPath::Page* pg = open_page(address);
  if (!pg || !pg->p->steady(address - kPeriphBase - pg->base) || stop_requested()) return;
  // Each read whose access ends before the quiet time goes the fast way and
  // changes nothing; the next read is the first that may see a change.
  const Time now = path_.now(), quiet = path_.quiet_until;
  if (quiet <= now) return;
  path_.set_now(now + (quiet - 1 - now) / kRegisterAccess * kRegisterAccess);
}

void Mcu::requiet() {
  const Time quiet = interrupts_settled_ ? std::min({events_.earliest(), stop_at_, path_.now() + kQuietSpan}) : 0;
  // A stop asked for makes the next access take the slow path; one asked for
  // after this look is seen there within a millisecond (kQuietSpan).
  path_.set_quiet(stop_requested() ? 0 : quiet);
}

void request_stop() { g_path->set_quiet(0); }

void Mcu::run_due_events(Time until) {
  if (in_events_) return;
  in_events_ = true;
  while (events_.next_time() <= until) {
    auto action = events_.pop();
    action();
  }
  in_events_ = false;
}

void Mcu::wait_for_interrupt() {
  // An interrupt that would pre-empt but for PRIMASK wakes the core at once;
  // it is taken only when PRIMASK is cleared.
  if (primask_) {
    primask_ = false;
    const int level = execution_priority();
    primask_ = true;
    for (int e = first_pending(0); e >= 0; e = first_pending(e + 1))
      if ((e < kExcIrq0 || scs_->irq_enabled(e - kExcIrq0)) && priority(e) < level) return;
  }
  ++path_.slow_runs;
  const Time next = std::min(events_.next_time(), stop_at_);
  if (next == UINT64_MAX) {
    fault("WFI with nothing left to wake the core");
    std::fprintf(stderr, "virtual MCU: the core sleeps with no event to wake it\n");
    std::abort();
  }
  if (next > path_.now()) path_.set_now(next);
  watchdog_.beat(path_.now());
  run_due_events(path_.now());
  take_interrupts();
  check_stop();
  requiet();
}

void Mcu::check_stop() {
  if ((path_.now() >= stop_at_ || stop_requested()) && firmware_running() && !in_events_) {
    resume_ = cpu_.current();
    cpu_.switch_to(cpu_.runner());
  }
}

void Mcu::load(Context::Entry entry, void* arg) {
  if (reset_context_) cpu_.destroy(*reset_context_);
  reset_context_ = &cpu_.create(entry, arg);
  resume_ = reset_context_;
}

void Mcu::run_until(Time t) {
  stop_at_ = t;
  requiet();
  if (path_.now() >= t || stop_requested()) return;
  if (core_ && powered_) {
    core_->run_until(t);
    return;
  }
  if (!resume_) {
    advance(t - path_.now());
    return;
  }
  Context* to = resume_;
  resume_ = nullptr;
  watchdog_.arm(path_.now());
  cpu_.switch_to(*to);
  watchdog_.disarm();
}

// ---- exceptions ----

uint8_t Mcu::priority(int exception) const {
  if (exception >= kExcIrq0) return scs_->irq_priority(exception - kExcIrq0);
  return scs_->system_priority(exception);
}

int Mcu::execution_priority() const {
  int p = 256;  // thread mode
  for (int e : active_) p = std::min<int>(p, priority(e));
  if (basepri_ != 0) p = std::min<int>(p, basepri_ & 0xF0);
  if (primask_) p = std::min(p, 0) - 1;  // only reset, NMI and hard fault get through
  return p;
}

void Mcu::set_pending(int exception) {
  if (!powered_) return;  // no core to take it
  pending_.set(static_cast<size_t>(exception));
  unsettle();
  take_interrupts();
}

int Mcu::first_pending(int from) const {
#if defined(__GLIBCXX__)
  const size_t e = from == 0 ? pending_._Find_first() : pending_._Find_next(static_cast<size_t>(from - 1));
#else
  // Other standard libraries have no bit search on a bitset.
  size_t e = static_cast<size_t>(from);
  while (e < pending_.size() && !pending_.test(e)) ++e;
#endif
  return e < pending_.size() ? static_cast<int>(e) : -1;
}

void Mcu::clear_pending(int exception) { pending_.reset(static_cast<size_t>(exception)); }

// With interrupts settled, a mask that only masks more, or any mask with
// nothing pending, lets nothing new in: they stay settled. The kernel's
// critical sections raise and lower BASEPRI at every drawing call.
void Mcu::set_primask(bool masked) {
  primask_ = masked;
  if (interrupts_settled_ && (masked || pending_.none())) return;
  unsettle();
  if (!masked) take_interrupts();
}

void Mcu::set_basepri(uint8_t v) {
  v &= 0xF0;
  const bool masks_more = v != 0 && (basepri_ == 0 || v <= basepri_);
  basepri_ = v;
  if (interrupts_settled_ && (masks_more || pending_.none())) return;
  unsettle();
  take_interrupts();
}

void Mcu::take_interrupts() {
  if (taking_ || in_events_) return;
  if (pending_.none()) {
    if (!interrupts_settled_) {
      interrupts_settled_ = true;
      requiet();
    }
    return;
  }
  if (core_) {
    // The core takes them, at its next instruction boundary.
    core_->exceptions_changed();
    if (!interrupts_settled_) {
      interrupts_settled_ = true;
      requiet();
    }
    return;
  }
  taking_ = true;
  for (;;) {
    const int best = preempting(execution_priority());
    if (best < 0) {
      interrupts_settled_ = true;
      requiet();
      break;
    }
    clear_pending(best);
    const Handler h = vectors_[static_cast<size_t>(best)];
    if (!h) {
      fault("exception " + std::to_string(best) + " taken with no handler");
      continue;
    }
    active_.push_back(best);
    taking_ = false;  // a more urgent interrupt may nest inside this handler
    h();
    taking_ = true;
    // The handler may have switched contexts and come back; the entry is ours.
    if (!active_.empty()) active_.pop_back();
    unsettle();
  }
  taking_ = false;
}

int Mcu::preempting(int level) const {
  int best = -1;
  for (int e = first_pending(0); e >= 0; e = first_pending(e + 1)) {
    if (e >= kExcIrq0 && !scs_->irq_enabled(e - kExcIrq0)) continue;
    const int p = priority(e);
    // Pre-emption needs a strictly more urgent group priority; among equals
    // the lower exception number goes first.
    if (p < level) {
      best = e;
      level = p;
    }
  }
  return best;
}

void Mcu::fault(const std::string& what) {
  auto [it, inserted] = faults_.try_emplace(what, Fault{path_.now(), 0});
  ++it->second.count;
}

void Mcu::system_reset() {
  for (auto& p : owned_) p->reset();
  backup_->system_reset();
  pending_.reset();
  active_.clear();
  primask_ = false;
  basepri_ = 0;
  unsettle();
  clock_gates_changed();
}

void Mcu::power_off() {
  if (firmware_running()) {
    std::fprintf(stderr, "virtual MCU: the power can only be cut from the host program\n");
    std::abort();
  }
  if (!powered_) return;
  // Nothing of the firmware's life runs again: its coroutines, wherever they
  // stood, are dropped with their stacks.
  cpu_.drop_all();
  reset_context_ = nullptr;
  resume_ = nullptr;
  system_reset();
  powered_ = false;
  ++life_;  // events the old life scheduled are stale from here on
  backup_->power_off();
}

void Mcu::power_on() {
  if (powered_) return;
  powered_ = true;
  backup_->power_on();
  system_reset();
  if (reset_handler_) reset_handler_(*this);
}

// ---- the seam the firmware's registers and intrinsics go through ----

void no_shadow(uint32_t address) {
  std::fprintf(stderr, "virtual MCU: no shadow for address 0x%08X\n", address);
  std::abort();
}

uint32_t chip_address(const volatile void* shadow) {
  const uintptr_t at = shadow_offset(shadow);
  if (at < BusPath::kSize) return BusPath::kBase + static_cast<uint32_t>(at);
  if (at - kAliasAt < Shadow::kAliasSize) return Shadow::kAliasBase + static_cast<uint32_t>(at - kAliasAt);
  if (at - kCoreAt < Shadow::kCoreSize) return Shadow::kCoreBase + static_cast<uint32_t>(at - kCoreAt);
  std::fprintf(stderr, "virtual MCU: a register outside the register map was used\n");
  std::abort();
}

namespace {
bool is_alias(uint32_t a) { return a - Shadow::kAliasBase < Shadow::kAliasSize; }
}  // namespace

uint32_t bus_read(uint32_t address) {
  Mcu& mcu = Mcu::current();
  if (is_alias(address)) {
    const uint32_t at = address - Shadow::kAliasBase;
    return (mcu.read(BusPath::kBase + alias_word(at)) >> alias_bit(at)) & 1u;
  }
  return mcu.read(address);
}

void bus_write(uint32_t address, uint32_t value) {
  Mcu& mcu = Mcu::current();
  if (is_alias(address)) {
    const uint32_t at = address - Shadow::kAliasBase;
    mcu.write_bit(BusPath::kBase + alias_word(at), alias_bit(at), value);
    return;
  }
  mcu.write(address, value);
}

// A closed page, an alias of one or a register of the core.
uint32_t register_read_slow(const volatile void* shadow) { return bus_read(chip_address(shadow)); }
void register_write_slow(const volatile void* shadow, uint32_t value) { bus_write(chip_address(shadow), value); }
void advance_slow(Time dt) { Mcu::current().advance(dt); }
uint32_t register_read_outline(const volatile void* shadow) { return register_read(shadow); }
void register_write_outline(const volatile void* shadow, uint32_t value) { register_write(shadow, value); }
void skip_steady_reads(const volatile void* shadow) { Mcu::current().skip_steady_reads(chip_address(shadow)); }

}  // namespace vmcu

// ---- core intrinsics and the busy wait, host side ----

void __disable_irq() { vmcu::Mcu::current().set_primask(true); }
void __enable_irq() { vmcu::Mcu::current().set_primask(false); }
uint32_t __get_PRIMASK() { return vmcu::Mcu::current().primask() ? 1u : 0u; }
void __set_PRIMASK(uint32_t v) { vmcu::Mcu::current().set_primask((v & 1u) != 0); }
uint32_t __get_BASEPRI() { return vmcu::Mcu::current().basepri(); }
void __set_BASEPRI(uint32_t v) { vmcu::Mcu::current().set_basepri(static_cast<uint8_t>(v)); }
void __WFI() { vmcu::Mcu::current().wait_for_interrupt(); }

void busy_wait_cycles(uint32_t cycles) { vmcu::Mcu::current().advance(vmcu::cycles_to_time(cycles)); }

// Core cycles since power-on, from virtual time.
uint32_t cycle_count() {
  return static_cast<uint32_t>(vmcu::Mcu::current().now() * (vmcu::kCoreClockHz / 1'000'000) / 1000);
}

void busy_wait_cycles_since(uint32_t start, uint32_t cycles) {
  const uint32_t spent = cycle_count() - start;
  if (spent < cycles) busy_wait_cycles(cycles - spent);
}

uint32_t SystemCoreClock = 72'000'000;
