#include "tunkit.h"
#include "state.h"
#include "report.h"


namespace tunkit {

void do_test_position() {}

} // namespace tunkit
