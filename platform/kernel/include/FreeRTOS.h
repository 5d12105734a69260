// The kernel's base header: configuration, basic types, the port, the heap.
// Every user of the kernel includes it first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FreeRTOSConfig.h"
#include "projdefs.h"
#include "port.h"
#include "portable.h"

// What this kernel implements; a configuration asking for more is refused
// here rather than silently ignored.
#if configUSE_16_BIT_TICKS != 0
#error "the tick count is 32 bits"
#endif
#if configMAX_PRIORITIES < 1 || configMAX_PRIORITIES > 32
#error "configMAX_PRIORITIES must be 1..32"
#endif
#if configUSE_MUTEXES != 0 || configUSE_COUNTING_SEMAPHORES != 0 || configUSE_QUEUE_SETS != 0
#error "queues, semaphores and mutexes are not part of this kernel"
#endif
#if configCHECK_FOR_STACK_OVERFLOW != 0
#error "run-time stack checking is not part of this kernel"
#endif
#if configMAX_TASK_NAME_LEN < 1
#error "configMAX_TASK_NAME_LEN must leave room for the terminator"
#endif
#if configTOTAL_HEAP_SIZE % portBYTE_ALIGNMENT != 0
#error "configTOTAL_HEAP_SIZE must be a multiple of portBYTE_ALIGNMENT"
#endif

#ifndef configASSERT
#define configASSERT(x) ((void)0)
#endif
