// The built-in scenario: a January day in a Russian city, from midnight to
// midnight. A frosty night that warms a little towards the afternoon, a flat
// heated at 21..23 °C, pressure falling ahead of a weak front, dry indoor air
// with the kitchen's and the bathroom's peaks, daylight from 9 to 16 h, a
// few people passing the station and one who looks at every page and sets
// the clock.
#include "scenario.h"

namespace sim {

std::string_view Scenario::default_winter_day_text() {
  return R"(# Winter day, 24 hours from midnight.

00:00 outdoor -9
03:00 outdoor -11
06:00 outdoor -12
08:00 outdoor -11.5
10:00 outdoor -8
12:00 outdoor -5
14:00 outdoor -3
16:00 outdoor -4
18:00 outdoor -6
21:00 outdoor -8
24:00 outdoor -10

00:00 indoor 21.6
06:00 indoor 21.0
07:30 indoor 22.2   # breakfast, kettle and stove
09:00 indoor 22.4
13:00 indoor 23.0   # sun on the windows
17:00 indoor 22.5
20:00 indoor 23.0   # evening, everybody home
23:00 indoor 22.0
24:00 indoor 21.6

00:00 pressure 758
05:00 pressure 760
12:00 pressure 753
18:00 pressure 745.5
24:00 pressure 748

00:00 humidity 40
06:00 humidity 35
07:15 humidity 55   # shower
08:30 humidity 42
13:00 humidity 30
18:00 humidity 46
20:00 humidity 60   # cooking, laundry drying
22:30 humidity 45
24:00 humidity 40

00:00 light 0.005
08:40 light 0.005
09:00 light 0.04    # dawn
10:30 light 0.22
12:30 light 0.34
14:30 light 0.22
16:00 light 0.04    # dusk
16:30 light 0.005
24:00 light 0.005

07:10:00 motion 20s
08:05:30 motion 5s
12:40:10 motion 8s
18:30:00 motion 30s
21:10:00 motion 4s

# Somebody at the station once the first start is done (on a fresh board
# the person has tapped the calibration crosses by then): each main page in
# turn and the settings menu; later the time page, where the hour is put one
# on and then, held, round to where it was (every 220 ms one more), and the
# clock set with seconds 0; and back to the outdoor page. A tap on the
# pressure/humidity button is kept short: held 120 ms it switches again.
00:00:30 tap 28 16              # outdoor temperature
00:00:40 tap 117 16             # indoor temperature
00:00:50 tap 200 16 hold 100ms  # pressure
00:01:00 tap 200 16 hold 100ms  # humidity
00:01:10 tap 290 16             # the big clock
00:01:20 tap 150 150            # the settings menu, from the middle of the big clock
00:01:30 tap 40 225             # <-ВЫХОД: back to the big clock
00:10:00 tap 150 150
00:10:05 tap 100 90             # the time page
00:10:10 tap 236 167            # the hour, one on
00:10:15 tap 236 167 hold 4950ms  # 23 more
00:10:25 tap 60 223             # <Установить>: the clock set, and back to the big clock
00:10:35 tap 28 16              # the outdoor page again
)";
}

}  // namespace sim
