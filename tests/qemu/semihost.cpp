#include "semihost.h"

namespace {

constexpr uint32_t SYS_WRITE0 = 0x04;
constexpr uint32_t SYS_EXIT = 0x18;
constexpr uint32_t SYS_EXIT_EXTENDED = 0x20;
constexpr uint32_t ADP_Stopped_ApplicationExit = 0x20026;

// The semihosting call on M-profile: bkpt 0xAB with the operation in r0 and
// its argument in r1; the result comes back in r0.
uint32_t semihost_call(uint32_t op, const void* arg) {
  register uint32_t r0 __asm("r0") = op;
  register const void* r1 __asm("r1") = arg;
  __asm volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

}  // namespace

void semihost_write(const char* text) { semihost_call(SYS_WRITE0, text); }

void semihost_write_uint(uint32_t value) {
  char buf[11];
  char* p = buf + sizeof buf - 1;
  *p = '\0';
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  semihost_write(p);
}

void semihost_exit(int status) {
  // Application exit with the status as its subcode: QEMU exits with it.
  const uint32_t block[2] = {ADP_Stopped_ApplicationExit, static_cast<uint32_t>(status)};
  semihost_call(SYS_EXIT_EXTENDED, block);
  // A host without the extended call: plain exit (status 0 only).
  if (status == 0) semihost_call(SYS_EXIT, reinterpret_cast<const void*>(ADP_Stopped_ApplicationExit));
  for (;;) {
  }
}
