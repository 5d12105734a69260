// The page the firmware shows, by the names scenarios use (start, outdoor,
// indoor, clock, pressure, humidity, menu, time, calibration), read from its
// globals, as the probe reads them, while it is stopped.
#pragma once

#include <string>

#include "firmware_probe.h"

namespace sim {

std::string page_shown(FirmwareProbe& probe);

}  // namespace sim
