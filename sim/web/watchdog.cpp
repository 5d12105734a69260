// The watchdog in the web page's build: WebAssembly without shared memory has
// no second thread to watch the firmware from. The board runs in a Web Worker
// instead, and the page, which the worker tells of every slice it runs, sees
// a firmware that spins as a worker that stops answering (sim/web/page.js).
#include "watchdog.h"

namespace vmcu {

Watchdog::~Watchdog() = default;

void Watchdog::arm(Time now) {
  beat(now);
  armed_.store(true, std::memory_order_relaxed);
}

}  // namespace vmcu
