#include "tunkit.h"
#include "state.h"
#include "report.h"
#include <cstdlib>

namespace tunkit {

void prg_exit(int code) { exit(code); }
void signal_handler(int) {}
void signal_handler_recycle(int) { recycle_capture_file = 1; }
void install_signal_handlers() {}
void stop_if_signalled() {}

} // namespace tunkit
