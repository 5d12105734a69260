// Host port of the kernel: each task is a coroutine of the virtual MCU's core,
// switched by the same SysTick, PendSV and SVC handlers as on the chip.
//
// A task's frame on its (kernel-heap) stack holds its entry, its parameter and
// its coroutine; the coroutine runs on a host stack of its own, which the
// kernel releases with the task's memory (vPortReleaseTaskContext).
#pragma once

#define portBYTE_ALIGNMENT 8

extern "C" void vPortReleaseTaskContext(TCB_t* pxTCB);
#define portCLEAN_UP_TCB(pxTCB) vPortReleaseTaskContext(pxTCB)
