// The kernel heap: one static block of configTOTAL_HEAP_SIZE bytes, handed
// out best-fit; freed blocks merge with free neighbours. Task control blocks
// and stacks are taken from it.
#pragma once

#include <cstddef>

extern "C" {

// nullptr when no free block is large enough (or xWantedSize is 0).
void* pvPortMalloc(size_t xWantedSize);
void vPortFree(void* pv);

// Bytes in free blocks (their headers included): configTOTAL_HEAP_SIZE when
// nothing is allocated.
size_t xPortGetFreeHeapSize(void);
// The smallest value xPortGetFreeHeapSize has had.
size_t xPortGetMinimumEverFreeHeapSize(void);

}  // extern "C"
