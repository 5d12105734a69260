// Power-on of the firmware on the virtual MCU: the host's counterpart of the
// chip's vector table and reset handler.
#pragma once

#include "mcu.h"

namespace vmcu {

// Installs the firmware's exception handlers and loads its reset context,
// which runs main() when the MCU is run (Mcu::run_until).
void power_on_firmware(Mcu& mcu);

}  // namespace vmcu
