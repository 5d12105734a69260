// A device on the board's supply: told when VDD goes and when it comes back.
// What a device keeps without power is its own affair: the TFT controller and
// the thermometers lose everything, a dataflash keeps its pages (but a page
// being programmed when the power goes is left erased).
#pragma once

#include "event_queue.h"

namespace sim {

class SupplyListener {
 public:
  virtual ~SupplyListener() = default;
  // VDD is gone at `t`: whatever the device was doing is cut.
  virtual void supply_off(vmcu::Time t) = 0;
  // VDD is back at `t`: the device starts from its power-on state.
  virtual void supply_on(vmcu::Time t) = 0;
};

}  // namespace sim
