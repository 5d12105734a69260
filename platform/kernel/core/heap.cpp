// The kernel heap: best fit over an address-ordered free list; a freed block
// merges with the free blocks right before and after it, so deleting and
// creating tasks of the same sizes again and again does not fragment it.
//
// Every block starts with an 8-byte header on both platforms (offsets, not
// pointers), so a given sequence of allocations uses the same bytes on the
// host as on the chip.
#include "FreeRTOS.h"
#include "task.h"

namespace {

struct BlockHeader {
  uint32_t ulNextFree;  // offset of the next free block; kNoBlock at the end
  uint32_t ulSize;      // bytes, header included; kAllocatedBit while in use
};

constexpr uint32_t kNoBlock = 0xFFFFFFFFu;
constexpr uint32_t kAllocatedBit = 0x80000000u;
constexpr size_t kHeaderSize = (sizeof(BlockHeader) + portBYTE_ALIGNMENT - 1) & ~size_t{portBYTE_ALIGNMENT - 1};
// A remainder smaller than this stays with the allocated block.
constexpr size_t kMinimumBlockSize = 2 * kHeaderSize;

static_assert(sizeof(BlockHeader) == 8);
static_assert(configTOTAL_HEAP_SIZE < kAllocatedBit);

alignas(portBYTE_ALIGNMENT) uint8_t ucHeap[configTOTAL_HEAP_SIZE];

uint32_t ulFirstFree = kNoBlock;
bool xHeapInitialised = false;
size_t xFreeBytesRemaining = configTOTAL_HEAP_SIZE;
size_t xMinimumEverFreeBytesRemaining = configTOTAL_HEAP_SIZE;

BlockHeader* prvBlockAt(uint32_t ulOffset) { return reinterpret_cast<BlockHeader*>(ucHeap + ulOffset); }

uint32_t prvOffsetOf(const BlockHeader* pxBlock) {
  return static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(pxBlock) - ucHeap);
}

void prvHeapInit() {
  BlockHeader* const pxAll = prvBlockAt(0);
  pxAll->ulNextFree = kNoBlock;
  pxAll->ulSize = configTOTAL_HEAP_SIZE;
  ulFirstFree = 0;
  xHeapInitialised = true;
}

// Links a free block into the address-ordered list, merging it with its
// neighbours when they touch.
void prvInsertFreeBlock(uint32_t ulOffset) {
  BlockHeader* const pxBlock = prvBlockAt(ulOffset);
  uint32_t ulPrevious = kNoBlock;
  uint32_t ulNext = ulFirstFree;
  while (ulNext != kNoBlock && ulNext < ulOffset) {
    ulPrevious = ulNext;
    ulNext = prvBlockAt(ulNext)->ulNextFree;
  }
  if (ulNext != kNoBlock && ulOffset + pxBlock->ulSize == ulNext) {
    const BlockHeader* const pxNext = prvBlockAt(ulNext);
    pxBlock->ulSize += pxNext->ulSize;
    pxBlock->ulNextFree = pxNext->ulNextFree;
  } else {
    pxBlock->ulNextFree = ulNext;
  }
  if (ulPrevious == kNoBlock) {
    ulFirstFree = ulOffset;
    return;
  }
  BlockHeader* const pxPrevious = prvBlockAt(ulPrevious);
  if (ulPrevious + pxPrevious->ulSize == ulOffset) {
    pxPrevious->ulSize += pxBlock->ulSize;
    pxPrevious->ulNextFree = pxBlock->ulNextFree;
  } else {
    pxPrevious->ulNextFree = ulOffset;
  }
}

}  // namespace

extern "C" {

void* pvPortMalloc(size_t xWantedSize) {
  if (xWantedSize == 0 || xWantedSize > configTOTAL_HEAP_SIZE) return nullptr;
  const size_t xBlockSize = kHeaderSize + ((xWantedSize + portBYTE_ALIGNMENT - 1) & ~size_t{portBYTE_ALIGNMENT - 1});
  void* pvReturn = nullptr;

  vTaskSuspendAll();
  if (!xHeapInitialised) prvHeapInit();

  // The smallest free block that fits.
  uint32_t ulBest = kNoBlock, ulBestPrevious = kNoBlock;
  for (uint32_t ulPrevious = kNoBlock, ul = ulFirstFree; ul != kNoBlock;
       ulPrevious = ul, ul = prvBlockAt(ul)->ulNextFree) {
    const uint32_t ulSize = prvBlockAt(ul)->ulSize;
    if (ulSize >= xBlockSize && (ulBest == kNoBlock || ulSize < prvBlockAt(ulBest)->ulSize)) {
      ulBest = ul;
      ulBestPrevious = ulPrevious;
      if (ulSize == xBlockSize) break;
    }
  }

  if (ulBest != kNoBlock) {
    BlockHeader* const pxBlock = prvBlockAt(ulBest);
    uint32_t ulFollowing = pxBlock->ulNextFree;
    if (pxBlock->ulSize - xBlockSize >= kMinimumBlockSize) {
      // The remainder stays free, in the same place of the list.
      const uint32_t ulRest = ulBest + static_cast<uint32_t>(xBlockSize);
      BlockHeader* const pxRest = prvBlockAt(ulRest);
      pxRest->ulSize = pxBlock->ulSize - static_cast<uint32_t>(xBlockSize);
      pxRest->ulNextFree = ulFollowing;
      ulFollowing = ulRest;
      pxBlock->ulSize = static_cast<uint32_t>(xBlockSize);
    }
    if (ulBestPrevious == kNoBlock) {
      ulFirstFree = ulFollowing;
    } else {
      prvBlockAt(ulBestPrevious)->ulNextFree = ulFollowing;
    }
    xFreeBytesRemaining -= pxBlock->ulSize;
    if (xFreeBytesRemaining < xMinimumEverFreeBytesRemaining) xMinimumEverFreeBytesRemaining = xFreeBytesRemaining;
    pxBlock->ulSize |= kAllocatedBit;
    pxBlock->ulNextFree = kNoBlock;
    pvReturn = reinterpret_cast<uint8_t*>(pxBlock) + kHeaderSize;
  }
  (void)xTaskResumeAll();

#if configUSE_MALLOC_FAILED_HOOK
  if (pvReturn == nullptr) vApplicationMallocFailedHook();
#endif
  return pvReturn;
}

void vPortFree(void* pv) {
  if (pv == nullptr) return;
  auto* const pxBlock = reinterpret_cast<BlockHeader*>(static_cast<uint8_t*>(pv) - kHeaderSize);
  configASSERT(reinterpret_cast<uint8_t*>(pxBlock) >= ucHeap &&
               reinterpret_cast<uint8_t*>(pxBlock) < ucHeap + configTOTAL_HEAP_SIZE);
  configASSERT((pxBlock->ulSize & kAllocatedBit) != 0);
  vTaskSuspendAll();
  pxBlock->ulSize &= ~kAllocatedBit;
  xFreeBytesRemaining += pxBlock->ulSize;
  prvInsertFreeBlock(prvOffsetOf(pxBlock));
  (void)xTaskResumeAll();
}

size_t xPortGetFreeHeapSize(void) { return xFreeBytesRemaining; }

size_t xPortGetMinimumEverFreeHeapSize(void) { return xMinimumEverFreeBytesRemaining; }

}  // extern "C"
