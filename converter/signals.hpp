// Ending on SIGTERM or SIGINT (a batch system's time limit, an interrupt from the terminal): the
// converter and its worker processes remove their temporary files first, so that only complete
// datasets stay, and the converter then ends with exit status 128 + the signal.
#pragma once

#include <sys/types.h>

namespace zel2k4g {

// Installs the handlers, unless the process was started with the signal ignored (nohup). The
// converter's process then forwards the signal to its workers, removes its own temporary files,
// waits for the workers, writes one line naming the signal and ends with 128 + the signal.
void end_cleanly_on_signals();
// Gives the signals their earlier disposition back, once the process writes nothing more (an MPI
// rank, which the launcher ends with SIGTERM when another rank fails).
void stop_ending_cleanly_on_signals();

// The workers the converter forwards the signal to, and waits for.
void track_worker(pid_t pid);
void untrack_worker(pid_t pid);
// In a worker just forked: it has no workers of its own and no temporary files of its parent's,
// and on the signal it removes its own temporary files and ends by the signal itself, as its
// parent reports it.
void become_worker();

}  // namespace zel2k4g
