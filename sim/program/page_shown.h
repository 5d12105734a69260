// The page the firmware shows, by the names scenarios use (start, outdoor,
// indoor, clock, pressure, humidity, menu, time, calibration), read from its
// globals while it is stopped.
#pragma once

#include <string>

namespace sim {

std::string page_shown();

}  // namespace sim
