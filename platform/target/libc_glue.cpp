// What newlib-nano and the C++ run time need from the platform.
//
// The firmware itself allocates nothing; the C library takes a few hundred
// bytes with malloc inside number conversion (floating-point formatting). Its
// heap is the RAM between .bss and the main stack (linker script).
#include <cerrno>
#include <cstddef>
#include <cstdint>

extern "C" {
extern uint8_t __heap_start__;
extern uint8_t __heap_end__;

void* _sbrk(ptrdiff_t increment) {
  static uint8_t* brk = &__heap_start__;
  if (increment > 0 && increment > &__heap_end__ - brk) {
    errno = ENOMEM;
    return reinterpret_cast<void*>(-1);
  }
  uint8_t* const old = brk;
  brk += increment;
  return old;
}

// The firmware never exits: static destructors are never registered.
void* __dso_handle = nullptr;
int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }

void __cxa_pure_virtual() {
  for (;;) {
  }
}

void _exit(int) {
  for (;;) {
  }
}

int _kill(int, int) {
  errno = EINVAL;
  return -1;
}

int _getpid() { return 1; }

// A failed check inside the C library (number conversion out of memory):
// stop here. Defining it keeps the library's version, which prints to
// stderr and pulls in the whole of stdio, out of the image.
void __assert_func(const char*, int, const char*, const char*) {
  for (;;) {
  }
}

// No files: what the C library's stdio would call.
int _write(int, const void*, int) { return -1; }
int _read(int, void*, int) { return -1; }
int _close(int) { return -1; }
int _lseek(int, int, int) { return -1; }
int _fstat(int, void*) { return -1; }
int _isatty(int) { return 0; }
}
