// The virtual STM32F103: virtual time, the peripheral bus, clock gating,
// the exception model of the Cortex-M3 core and the execution contexts.
//
// Virtual time advances only by:
//  - each peripheral register access: kRegisterAccess (two core cycles);
//  - busy waits: exactly the cycles asked for (busy_wait_cycles);
//  - peripheral waits modelled by the peripherals themselves;
//  - WFI: the clock jumps to the next event.
// Firmware code between register accesses takes no virtual time.
//
// Whenever time advances, due events run at their time and then pending
// interrupts are taken, so a tick falling inside a register access or a delay
// runs the kernel there, as on the chip.
//
// An access is one step on its usual path, inline in the firmware's register
// accessors (BusPath in bus_path.h): a table of the peripheral region's 1 KiB
// pages gives the handler of the page, open while its clock is on; time moves
// by adding the access cost, and only when that reaches the quiet time does
// the slow path run. The quiet time is the earliest event, the stop time or a
// millisecond ahead, whichever comes first, and it is now while a pending
// bit, a mask or a priority has changed since interrupts were last looked at.
#pragma once

#include <array>
#include <bitset>
#include <concepts>
#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "event_queue.h"
#include "external_core.h"
#include "gpio_port.h"
#include "host_cpu.h"
#include "bus_path.h"
#include "io_reg.h"
#include "memory_map.h"
#include "peripheral.h"
#include "watchdog.h"

namespace vmcu {

class Rcc;
class FlashInterface;
class SystemControl;
class Spi;
class Adc;
class Timer;
class Afio;
class BackupDomain;

// Exception numbers of the core.
constexpr int kExcSVCall = 11;
constexpr int kExcPendSV = 14;
constexpr int kExcSysTick = 15;
constexpr int kExcIrq0 = 16;
constexpr int kNumExceptions = kExcIrq0 + 64;

using Handler = void (*)();

struct Fault {
  Time first;
  unsigned count;
};

class Mcu {
 public:
  Mcu();
  ~Mcu();
  Mcu(const Mcu&) = delete;
  Mcu& operator=(const Mcu&) = delete;

  // The MCU the firmware's register accesses reach: the one last created.
  static Mcu& current() {
    if (!current_) no_board();
    return *current_;
  }
  // The same, or null when no board exists.
  static Mcu* current_if_any() { return current_; }

  // ---- time ----
  Time now() const { return path_.now(); }
  EventQueue& events() { return events_; }
  uint64_t schedule(Time at, EventQueue::Action a) { return events_.schedule(at, std::move(a)); }
  // An event of the firmware's own making (the kernel port's tick restart):
  // it does nothing once the power that saw it scheduled has gone.
  // A plain function, so that the event fits in the queue's entry with no
  // allocation: the idle wait schedules one at every sleep.
  uint64_t schedule_for_this_life(Time at, void (*action)()) {
    return events_.schedule(at, [life = life_, action] {
      if (life == Mcu::current().life()) action();
    });
  }
  // Spends `dt` of virtual time: runs due events and takes interrupts on the way.
  // A context switched out on the way may come back after the end: it then
  // returns at once, as a busy wait on a cycle counter would.
  // Before the quiet time time only moves.
  void advance(Time dt) {
    const int64_t past = path_.past_quiet + static_cast<int64_t>(dt);
    if (past < 0) {
      path_.past_quiet = past;
      return;
    }
    advance_to(path_.now() + dt);
  }
  // WFI: the clock jumps to the next event; with an interrupt pending that
  // only PRIMASK holds back, it returns at once.
  void wait_for_interrupt();

  // ---- bus ----
  uint32_t read(uint32_t address) {
    if (const BusPath::Page* pg = open_page(address)) {
      const uint32_t v = pg->read(pg->p, address - BusPath::kBase - pg->base);
      advance(kRegisterAccess);
      return v;
    }
    return read_slow(address);
  }
  void write(uint32_t address, uint32_t value) {
    if (const BusPath::Page* pg = open_page(address)) {
      pg->write(pg->p, address - BusPath::kBase - pg->base, value);
      advance(kRegisterAccess);
      return;
    }
    write_slow(address, value);
  }
  // A bit-band alias write: one bus access that changes one bit of the word.
  void write_bit(uint32_t address, unsigned bit, uint32_t value) {
    if (const BusPath::Page* pg = open_page(address)) {
      pg->write_bit(pg->p, address - BusPath::kBase - pg->base, bit, value);
      advance(kRegisterAccess);
      return;
    }
    write_bit_slow(address, bit, value);
  }
  // The clock enables changed: pages open and close with them.
  void clock_gates_changed();
  // Something interrupts depend on changed: they are looked at before the
  // next access goes on.
  void interrupts_changed() { unsettle(); }
  // See vmcu::skip_steady_reads.
  void skip_steady_reads(uint32_t address);
  // Maps the model of a region of the memory map (memory_map.h), accessed
  // only while its clock is on. Given its own class, a peripheral declared
  // `final` is called without a virtual call; one with a
  // write_bit(offset, bit, value) of its own gets bit-band writes there
  // instead of a read and a write of the word.
  template <std::derived_from<Peripheral> P>
  void map(const MemoryRegion& region, P& p) {
    map_page(Mapping{region.base, region.size, &p, region.name, region.gate, region.enable}, &Calls<P>::read,
             &Calls<P>::write, &Calls<P>::write_bit);
  }

  // ---- the chip's parts ----
  GpioPort& gpio(char port);  // 'A', 'B', 'C'
  // Where a port keeps its output register and levels, for the inline path.
  PortPath& port_path(char port) { return path_.ports.at(static_cast<size_t>(port - 'A')); }
  Rcc& rcc() { return *rcc_; }
  FlashInterface& flash() { return *flash_; }
  SystemControl& scs() { return *scs_; }
  Spi& spi1() { return *spi1_; }
  Adc& adc1() { return *adc1_; }
  Timer& tim4() { return *tim4_; }
  Afio& afio() { return *afio_; }
  BackupDomain& backup() { return *backup_; }
  HostCpu& cpu() { return cpu_; }
  Watchdog& watchdog() { return watchdog_; }

  // ---- exceptions ----
  void set_vector(int exception, Handler h) {
    vectors_.at(static_cast<size_t>(exception)) = h;
    unsettle();
  }
  void set_pending(int exception);
  void clear_pending(int exception);
  bool pending(int exception) const { return pending_.test(static_cast<size_t>(exception)); }
  int active_exception() const {
    if (core_) return core_->active_exception();
    return active_.empty() ? 0 : active_.back();
  }
  void set_primask(bool masked);
  bool primask() const { return primask_; }
  void set_basepri(uint8_t v);
  uint8_t basepri() const { return basepri_; }
  // Takes every pending exception that the current execution priority allows.
  void take_interrupts();
  // An exception's priority (0 most urgent), as its SHPR or IPR byte sets it.
  uint8_t priority(int exception) const;
  // The pending exception that pre-empts code running at `level` (a
  // priority, 256 for thread mode with nothing masked), or -1: the most
  // urgent, among equals the lowest number; disabled interrupts are left out.
  int preempting(int level) const;
  // A new task context starts as if returning from the exception that switched to it.
  void return_from_exception() {
    if (!active_.empty()) active_.pop_back();
    unsettle();
  }

  // ---- running the firmware ----
  // Starts the firmware's reset context at entry, to be run by run_until.
  void load(Context::Entry entry, void* arg);
  // Runs the firmware until virtual time `t`, stopping it exactly there. With
  // no firmware to run (none loaded, or the power off) time still passes and
  // the events of the board run.
  void run_until(Time t);
  bool firmware_running() const { return cpu_.current() != &cpu_.runner(); }
  // The firmware runs on this core instead of the host's coroutines (null:
  // back to them). The core takes the exceptions; the MCU only tells it when
  // one may be due.
  void attach_core(ExternalCore* core) {
    core_ = core;
    unsettle();
  }
  ExternalCore* core() const { return core_; }
  // The time before which an access or a spent cycle only adds to the time
  // (see BusPath): no event is due, no stop asked for.
  Time quiet_until() const { return path_.quiet_until; }
  Time stop_time() const { return stop_at_; }
  // A flag that, once non-zero, stops the firmware as reaching the stop time
  // does: raised alone (as a signal handler does), within a millisecond of
  // virtual time; raised and told with vmcu::request_stop() by code of the
  // firmware's thread, at its next register access, delay or sleep. run_until
  // then returns early, before the time asked for.
  void set_stop_flag(const volatile std::sig_atomic_t* flag) {
    stop_flag_ = flag ? flag : &kNoStop;
    requiet();
  }
  bool stop_requested() const { return *stop_flag_ != 0; }

  // ---- faults seen by the model (tests assert there are none) ----
  void fault(const std::string& what);
  const std::map<std::string, Fault>& faults() const { return faults_; }
  void clear_faults() { faults_.clear(); }

  // System reset: peripherals back to reset values; the backup domain keeps
  // its state while it has power.
  void system_reset();

  // ---- the supply ----
  // What the chip does when VDD comes: reset values everywhere, then the
  // reset vector. The host's start-up sets it (RAM as the start-up code
  // leaves it, the reset context loaded).
  using ResetHandler = std::function<void(Mcu&)>;
  void set_reset_handler(ResetHandler h) { reset_handler_ = std::move(h); }
  // VDD goes: the firmware stops where it stands and its contexts are
  // dropped, every peripheral is quiet at its reset value, interrupts are no
  // longer taken; the backup domain keeps what its battery keeps. Only the
  // host program may cut the power (the firmware is stopped then).
  void power_off();
  // VDD back: a power-on reset, then the reset handler.
  void power_on();
  bool powered() const { return powered_; }
  // Power-ons since the MCU was made (the first life is 0).
  uint64_t life() const { return life_; }

 private:
  struct Mapping {
    uint32_t base, size;
    Peripheral* p;
    const char* name;
    Gate gate;
    uint32_t enable;
  };
  using ReadFn = BusPath::ReadFn;
  using WriteFn = BusPath::WriteFn;
  using WriteBitFn = BusPath::WriteBitFn;
  template <typename P>
  struct Calls {
    static uint32_t read(Peripheral* p, uint32_t offset) { return static_cast<P*>(p)->read(offset); }
    static void write(Peripheral* p, uint32_t offset, uint32_t value) { static_cast<P*>(p)->write(offset, value); }
    static void write_bit(Peripheral* p, uint32_t offset, unsigned bit, uint32_t value) {
      P& q = *static_cast<P*>(p);
      if constexpr (requires { q.write_bit(offset, bit, value); }) {
        q.write_bit(offset, bit, value);
      } else {
        // The peripheral sees the word with only that bit changed.
        uint32_t word = q.read(offset);
        word = (value & 1u) ? (word | (1u << bit)) : (word & ~(1u << bit));
        q.write(offset, word);
      }
    }
  };
  inline static constexpr std::sig_atomic_t kNoStop = 0;
  static constexpr uint32_t kPeriphBase = PERIPH_BASE;
  static constexpr uint32_t kPageShift = BusPath::kPageShift;
  static constexpr size_t kPages = BusPath::kPages;
  // The page of an access that can go the one-step way: mapped, clock on.
  const BusPath::Page* open_page(uint32_t address) const {
    const uint32_t page = (address - kPeriphBase) >> kPageShift;
    if (page >= kPages) return nullptr;
    const BusPath::Page& pg = path_.pages[page];
    return pg.open ? &pg : nullptr;
  }
  // Interrupts must be looked at before the next access goes on.
  void unsettle() {
    interrupts_settled_ = false;
    path_.set_quiet(0);
  }
  // The quiet time anew, after the slow path has run.
  void requiet();
  [[noreturn]] static void no_board();
  void map_page(const Mapping& m, ReadFn read, WriteFn write, WriteBitFn write_bit);
  void map_model(const MemoryRegion& region);
  uint32_t read_slow(uint32_t address);
  void write_slow(uint32_t address, uint32_t value);
  void write_bit_slow(uint32_t address, unsigned bit, uint32_t value);
  void advance_to(Time target);
  const Mapping* find(uint32_t address);
  bool clock_on(const Mapping& m);
  int execution_priority() const;
  int first_pending(int from) const;
  void run_due_events(Time until);
  void check_stop();
  // Where the firmware stands, for an access fault: only an attached core knows.
  std::string where() const { return core_ ? core_->where() : std::string(); }

  BusPath path_;
  EventQueue events_;
  HostCpu cpu_;
  Context* reset_context_ = nullptr;
  ResetHandler reset_handler_;
  bool powered_ = true;
  uint64_t life_ = 0;
  Context* resume_ = nullptr;
  Time stop_at_ = UINT64_MAX;
  const volatile std::sig_atomic_t* stop_flag_ = &kNoStop;
  bool in_events_ = false;
  ExternalCore* core_ = nullptr;

  // Defined in the virtual MCU's own library: as an inline variable it could
  // land in a firmware library's zeroed data, which every power-on clears.
  static Mcu* current_;

  struct MappingCalls {
    ReadFn read;
    WriteFn write;
    WriteBitFn write_bit;
  };
  std::vector<Mapping> map_;
  std::vector<MappingCalls> calls_;  // beside map_, for the mappings outside the page table
  // The mapping of each page of the peripheral region (index into map_ + 1,
  // 0 for none); a page is open while that mapping's clock is on.
  std::array<uint16_t, kPages> page_mapping_{};
  std::vector<std::unique_ptr<Peripheral>> owned_;
  std::array<GpioPort*, 3> gpio_{};
  Rcc* rcc_ = nullptr;
  FlashInterface* flash_ = nullptr;
  SystemControl* scs_ = nullptr;
  Spi* spi1_ = nullptr;
  Adc* adc1_ = nullptr;
  Timer* tim4_ = nullptr;
  Afio* afio_ = nullptr;
  BackupDomain* backup_ = nullptr;
  Peripheral* scs_window_ = nullptr;  // the core's registers as the bus reaches them (mcu.cpp)
  Peripheral* dwt_window_ = nullptr;

  std::array<Handler, kNumExceptions> vectors_{};
  std::bitset<kNumExceptions> pending_;
  std::vector<int> active_;
  bool primask_ = false;
  uint8_t basepri_ = 0;
  bool taking_ = false;
  // Nothing pending could be taken when interrupts were last looked at, and
  // nothing they depend on has changed since.
  bool interrupts_settled_ = false;

  std::map<std::string, Fault> faults_;
  Watchdog watchdog_;
};

// Tells the MCU the firmware reaches that its stop flag is raised, so that
// the next access stops. Only from the firmware's thread, not in a signal
// handler: it changes the time's two words.
void request_stop();

}  // namespace vmcu
