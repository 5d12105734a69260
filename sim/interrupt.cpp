#include "interrupt.h"

#include <unistd.h>

#include "safe_files.h"

namespace sim {

namespace {

volatile std::sig_atomic_t g_signal = 0;

extern "C" void on_signal(int signal) {
  // A reader that went away (`Orvalis | head`) ends the run too; the writes
  // after it raise the signal again, which must not cut the saving short.
  if (signal == SIGPIPE) {
    if (g_signal == 0) g_signal = signal;
    return;
  }
  if (g_signal != 0) {
    remove_partial_file_now();
    ::_exit(128 + signal);
  }
  g_signal = signal;
}

// An abort (the virtual MCU or its watchdog giving up) ends the program with
// the temporary files and the lock removed; abort() then ends it as usual.
extern "C" void on_abort(int) { remove_partial_file_now(); }

}  // namespace

void install_interrupt_handlers() {
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&action.sa_mask, s);  // one handler at a time
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(s, &action, nullptr);
  struct sigaction aborting = {};
  aborting.sa_handler = on_abort;
  aborting.sa_flags = SA_RESETHAND;
  sigemptyset(&aborting.sa_mask);
  sigaction(SIGABRT, &aborting, nullptr);
}

const volatile std::sig_atomic_t* interrupt_flag() { return &g_signal; }

int interrupt_signal() { return g_signal; }

const char* signal_name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGPIPE: return "SIGPIPE";
    default: return "a signal";
  }
}

}  // namespace sim
