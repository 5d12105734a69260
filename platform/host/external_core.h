// A core that runs the firmware's own instructions (the chip image on an
// emulated Cortex-M3) in place of the host's coroutines. The MCU keeps what
// the chip's NVIC keeps (pending bits, enables, priorities) and its time; the
// core keeps what the processor keeps (registers, active exceptions, masks)
// and does exception entry and return itself.
#pragma once

#include <cstdint>
#include <string>

#include "event_queue.h"

namespace vmcu {

class ExternalCore {
 public:
  virtual ~ExternalCore() = default;
  // Runs the firmware until virtual time `t` or a stop request.
  virtual void run_until(Time t) = 0;
  // An exception became pending (or a priority or enable changed): the core
  // looks whether to take one at its next instruction boundary.
  virtual void exceptions_changed() = 0;
  // The exception number the core is in (IPSR), 0 in thread mode.
  virtual int active_exception() const = 0;
  // Where the firmware stands, for a fault's text: " at PC 0x... in function".
  virtual std::string where() const = 0;
};

}  // namespace vmcu
