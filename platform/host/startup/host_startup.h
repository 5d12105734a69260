// Power-on of the firmware on the virtual MCU: the host's counterpart of the
// chip's vector table and reset handler.
#pragma once

#include <cstddef>

#include "mcu.h"

namespace vmcu {

// Installs the firmware's exception handlers and its reset handler, and runs
// the reset handler: the firmware's RAM laid out as the start-up code leaves
// it and its reset context loaded, which runs main() when the MCU is run
// (Mcu::run_until). Every later power-on of the MCU runs the reset handler
// again, so the firmware starts afresh as often as the power comes back.
void power_on_firmware(Mcu& mcu);

// Bytes of firmware RAM the reset handler lays out each time.
size_t firmware_ram_bytes();

}  // namespace vmcu
