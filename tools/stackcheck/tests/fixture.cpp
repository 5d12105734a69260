// Functions with known stack behaviour for the stack check's self-tests.
#include <cstdio>

extern "C" {
volatile int sink;
void (*volatile callback)(int);

__attribute__((noinline)) void leaf(int x) { sink = x; }

void task_small(void*) {
  for (;;) leaf(1);
}

// The C library's formatting: its frames come from the disassembly.
void task_print(void*) {
  char buf[24];
  for (;;) {
    snprintf(buf, sizeof buf, "%d", sink);
    leaf(buf[0]);
  }
}

__attribute__((noinline)) void big_frame(int x) {
  volatile char block[1024];
  block[x & 1023] = 1;
  sink = block[(x + 1) & 1023];
}

void task_deep(void*) {
  for (;;) big_frame(sink);
}

__attribute__((noinline)) int rec_unbounded(int n) {
  volatile char pad[16];
  pad[0] = static_cast<char>(n);
  return n > 0 ? rec_unbounded(n - 1) + pad[0] : 0;
}

void task_recursive(void*) {
  for (;;) sink = rec_unbounded(sink);
}

// Bounded to 40 levels in bounded.stack: 40 frames of 32 bytes or more do not
// fit a 128-word task, one frame would.
__attribute__((noinline)) int rec_bounded(int n) {
  volatile char pad[24];
  pad[0] = static_cast<char>(n);
  return n > 0 ? rec_bounded(n - 1) + pad[0] : 0;
}

void task_bounded(void*) {
  for (;;) sink = rec_bounded(sink & 31);
}

__attribute__((noinline)) void heavy_callback(int x) {
  volatile char block[800];
  block[x & 511] = 1;
  sink = block[(x + 3) & 511];
}

void task_pointer(void*) {
  callback = heavy_callback;
  for (;;) callback(sink);
}
}
