#include "memstore.h"

// Loading (or running and storing) the touch calibration comes with the
// dataflash driver; until then the start-up has nothing to do here.
void at45FlashWork() {}
