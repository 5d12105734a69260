// Cortex-M3 port of the kernel: what the core needs to know of this CPU.
//
// Tasks run in thread mode on the process stack (PSP); the tick, the context
// switch and every interrupt run on the main stack (MSP). A switched-out task
// keeps 16 words on its own stack: the 8 the core stacks on exception entry
// (r0-r3, r12, lr, pc, xPSR) and the 8 the switch saves (r4-r11).
#pragma once

#include <cstdint>

// Stacks and heap blocks: 8-byte aligned, as the procedure call standard wants
// at every public interface.
#define portBYTE_ALIGNMENT 8

// Nothing of a task lives outside its control block and stack.
#define portCLEAN_UP_TCB(pxTCB) ((void)(pxTCB))

// The words a switched-out task keeps on its stack (see above).
#define portCONTEXT_FRAME_WORDS 16

#define portSTACK_GROWTH (-1)
#define portNOP() __asm volatile("nop")
