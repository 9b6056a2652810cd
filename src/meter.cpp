#include "tunkit.h"
#include "state.h"
#include "report.h"


namespace tunkit {

void compute_max_peak(u_char *, size_t) {}

} // namespace tunkit
