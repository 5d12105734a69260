// The real-time clock of the virtual MCU, as the chip builds it: a core in the
// backup domain clocked by the RTC clock (the LSE's 32.768 kHz edges), and an
// APB interface that the firmware reads and writes.
//
//  - Core: a 20-bit divider counting down from the prescaler PRL; when it has
//    passed 0 it reloads and the 32-bit counter CNT advances, which sets the
//    second flag SECF (so one count per PRL + 1 edges). CNT reaching the
//    alarm ALR sets ALRF, CNT wrapping to 0 sets OWF.
//  - Configuration mode: PRL, CNT and ALR can be written only while CNF is
//    set in CRL; the values are transferred to the core when CNF is cleared.
//  - Write completion: a write that reaches the core (leaving configuration
//    mode, CRH, clearing a core flag) takes effect three edges later; RTOFF in
//    CRL reads 0 until then. A write while RTOFF is 0, or one without access to
//    the backup domain (PWR_CR DBP), is ignored and recorded as a fault.
//  - Synchronisation: after a system reset the APB side reads CNT, DIV and the
//    flags as 0 and RSF is 0 until the next RTC clock edge; RSF written 0 is set
//    again by the next edge.
//  - CRH and CRL are reset by a system reset; the core only by a backup-domain
//    reset.
// Without a running RTC clock nothing of the core moves: the counter stands,
// writes never complete, RSF is never set.
#pragma once

#include <cstdint>

#include "event_queue.h"
#include "peripheral.h"

namespace vmcu {

class Mcu;
class BackupDomain;

// The LSE runs at 32768 Hz: one edge every 1e9 / 32768 = 1953125 / 64 ns.
constexpr uint64_t kLseEdgeNsNum = 1953125, kLseEdgeNsDen = 64;
constexpr unsigned kRtcWriteEdges = 3;

class RtcModel : public Peripheral {
 public:
  // What the core keeps (battery-backed).
  struct Core {
    uint32_t prl = 0x8000, div = 0x8000, cnt = 0, alr = 0xFFFFFFFF;
  };

  RtcModel(Mcu& mcu, BackupDomain& domain) : mcu_(mcu), domain_(domain) {}
  ~RtcModel() override;
  RtcModel(const RtcModel&) = delete;
  RtcModel& operator=(const RtcModel&) = delete;

  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;
  // The control registers' flags change only at the RTC clock's edges and
  // at writes; the divider runs with the time.
  bool steady(uint32_t offset) const override { return offset == 0x00 || offset == 0x04; }

  // The RTC clock: edges from `origin` on (the first edge one period later).
  void start_clock(Time origin);
  void stop_clock();
  bool clock_running() const { return running_; }

  void system_reset();  // CRH, CRL and the APB side
  // VDD goes: the APB side and a write not yet in the core are lost.
  void power_off();
  void domain_reset();  // everything, the core too

  Core core() const;
  void set_core(const Core& c);
  uint32_t counter() const { return core_.cnt; }

 private:
  struct Pending {
    bool active = false;
    unsigned edges_left = 0;  // counted once the clock runs
    uint64_t done_edge = 0;
    bool set_crh = false;
    uint16_t crh = 0;
    uint16_t clear_flags = 0;
    uint8_t commit = 0;  // kCommit* of the configuration-mode buffer
  };

  uint64_t edge_at(Time t) const;  // edges since the origin, up to t
  Time edge_time(uint64_t n) const;
  uint64_t edge_now() const;
  uint32_t div_now() const;
  uint16_t crl() const;
  void write_crl(uint16_t v);
  bool accept_write(const char* reg);
  void start_write(Pending p);
  void schedule_tick();
  void schedule_write();
  void schedule_sync();
  void tick();
  void complete_write();
  void raise_flags(uint16_t flags);

  Mcu& mcu_;
  BackupDomain& domain_;

  bool running_ = false;
  Time origin_ = 0;

  Core core_;
  uint64_t div_edge_ = 0;  // the edge at which core_.div held (while running)

  uint16_t crh_ = 0;
  uint16_t flags_ = 0;  // SECF, ALRF, OWF
  bool cnf_ = false;
  bool rsf_ = false;
  bool synced_ = true;  // the APB side shows the core (false from a system reset to the next edge)
  bool sync_waiting_ = false;

  Core buffer_;  // configuration-mode writes, transferred when CNF is cleared
  uint8_t buffered_ = 0;
  Pending pending_;

  uint64_t tick_event_ = 0, write_event_ = 0, sync_event_ = 0;
};

}  // namespace vmcu
