// Register patterns that must survive context switches (see regcheck.cpp).
#pragma once

#include <cstdint>

uint32_t regcheck_low(uint32_t seed, uint32_t spins);
uint32_t regcheck_high(uint32_t seed, uint32_t spins);
