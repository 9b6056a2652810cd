#include "tunkit.h"
#include "state.h"
#include "report.h"
#include "formats.h"

namespace tunkit {

int test_au(int, u_char *) { return -1; }
void begin_au(int, uint32_t) {}
void end_au(int) {}

} // namespace tunkit
