// The dataflash and the touch calibration record kept in it.
#pragma once

void at45FlashWork();
