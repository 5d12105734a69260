// SPI1, shared by the touch converter and the dataflash.
#pragma once

void SPI_config();
