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
#pragma once

#include <array>
#include <bitset>
#include <csignal>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "event_queue.h"
#include "gpio_port.h"
#include "host_cpu.h"
#include "peripheral.h"

namespace vmcu {

class Rcc;
class SystemControl;
class Spi;
class Adc;
class Timer;
class BackupDomain;

constexpr Time kRegisterAccess = 28 * kNs;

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
  static Mcu& current();

  // ---- time ----
  Time now() const { return now_; }
  EventQueue& events() { return events_; }
  uint64_t schedule(Time at, EventQueue::Action a) { return events_.schedule(at, std::move(a)); }
  // Spends `dt` of virtual time: runs due events and takes interrupts on the way.
  // A context switched out on the way may come back after the end: it then
  // returns at once, as a busy wait on a cycle counter would.
  void advance(Time dt);
  // WFI: the clock jumps to the next event.
  void wait_for_interrupt();

  // ---- bus ----
  uint32_t read(uint32_t address);
  void write(uint32_t address, uint32_t value);
  void write_bit(uint32_t address, unsigned bit, uint32_t value);  // bit-band alias
  // Maps a peripheral; `gate` is the clock-enable bit that must be set for it
  // to be accessed (register index 0 none, 1 APB2ENR, 2 APB1ENR).
  void map(uint32_t base, uint32_t size, Peripheral& p, const char* name, int gate_reg = 0, uint32_t gate_bit = 0);

  // ---- the chip's parts ----
  GpioPort& gpio(char port);  // 'A', 'B', 'C'
  Rcc& rcc() { return *rcc_; }
  SystemControl& scs() { return *scs_; }
  Spi& spi1() { return *spi1_; }
  Adc& adc1() { return *adc1_; }
  Timer& tim4() { return *tim4_; }
  BackupDomain& backup() { return *backup_; }
  HostCpu& cpu() { return cpu_; }

  // ---- exceptions ----
  void set_vector(int exception, Handler h) { vectors_.at(static_cast<size_t>(exception)) = h; }
  void set_pending(int exception);
  void clear_pending(int exception);
  bool pending(int exception) const { return pending_.test(static_cast<size_t>(exception)); }
  int active_exception() const { return active_.empty() ? 0 : active_.back(); }
  void set_primask(bool masked);
  bool primask() const { return primask_; }
  void set_basepri(uint8_t v);
  uint8_t basepri() const { return basepri_; }
  // Takes every pending exception that the current execution priority allows.
  void take_interrupts();
  // A new task context starts as if returning from the exception that switched to it.
  void return_from_exception() { if (!active_.empty()) active_.pop_back(); }

  // ---- running the firmware ----
  // Starts the firmware's reset context at entry, to be run by run_until.
  void load(Context::Entry entry, void* arg);
  // Runs the firmware until virtual time `t` (or until it can no longer run).
  void run_until(Time t);
  bool firmware_running() const { return cpu_.current() != &cpu_.runner(); }
  Time stop_time() const { return stop_at_; }
  // A flag that, once non-zero, stops the firmware at its next register
  // access, delay or sleep, as reaching the stop time does (a signal handler
  // may raise it). run_until then returns early, before the time asked for.
  void set_stop_flag(const volatile std::sig_atomic_t* flag) { stop_flag_ = flag; }
  bool stop_requested() const { return stop_flag_ && *stop_flag_ != 0; }

  // ---- faults seen by the model (tests assert there are none) ----
  void fault(const std::string& what);
  const std::map<std::string, Fault>& faults() const { return faults_; }
  void clear_faults() { faults_.clear(); }

  // System reset: peripherals back to reset values; the backup domain keeps
  // its state while it has power.
  void system_reset();

 private:
  struct Mapping {
    uint32_t base, size;
    Peripheral* p;
    const char* name;
    int gate_reg;
    uint32_t gate_bit;
  };
  const Mapping* find(uint32_t address);
  bool clock_on(const Mapping& m);
  uint8_t priority(int exception) const;
  int execution_priority() const;
  int first_pending(int from) const;
  void run_due_events(Time until);
  void check_stop();

  Time now_ = 0;
  EventQueue events_;
  HostCpu cpu_;
  std::unique_ptr<Context> reset_context_;
  Context* resume_ = nullptr;
  Time stop_at_ = UINT64_MAX;
  const volatile std::sig_atomic_t* stop_flag_ = nullptr;
  bool in_events_ = false;

  std::vector<Mapping> map_;
  std::array<int16_t, 0xC0> apb_page_{};  // 1 KiB pages from 0x40000000: index into map_ + 1
  std::vector<std::unique_ptr<Peripheral>> owned_;
  std::array<GpioPort*, 3> gpio_{};
  Rcc* rcc_ = nullptr;
  SystemControl* scs_ = nullptr;
  Spi* spi1_ = nullptr;
  Adc* adc1_ = nullptr;
  Timer* tim4_ = nullptr;
  BackupDomain* backup_ = nullptr;

  std::array<Handler, kNumExceptions> vectors_{};
  std::bitset<kNumExceptions> pending_;
  std::vector<int> active_;
  bool primask_ = false;
  uint8_t basepri_ = 0;
  bool taking_ = false;

  std::map<std::string, Fault> faults_;
};

}  // namespace vmcu
