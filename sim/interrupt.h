// SIGINT, SIGTERM and SIGHUP end a run the way reaching --stop-at does: the
// handler only raises a flag, the virtual MCU stops within a millisecond of
// virtual time (at its next slow path), and the program saves the board state
// and prints the summary as usual. A second signal ends the program at once, removing the
// temporary files being written, so no partial file is left; an abort removes
// them too. SIGPIPE (the reader of the output went away) ends the run as a
// first signal does. Only a SIGKILL leaves a temporary file (NAME.XXXXXX.part)
// and the state's lock file behind.
#pragma once

#include <csignal>

namespace sim {

void install_interrupt_handlers();
// The flag the handlers raise: the first signal's number, 0 while none came.
const volatile std::sig_atomic_t* interrupt_flag();
int interrupt_signal();
// "SIGINT" and the like.
const char* signal_name(int signal);

}  // namespace sim
