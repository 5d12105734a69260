#include "serlink.h"

// The SPI port comes with the touch and dataflash drivers; until then the
// start-up has nothing to set up here.
void SPI_config() {}
