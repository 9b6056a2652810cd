#include "tunkit.h"
#include "state.h"
#include "report.h"


namespace tunkit {

void xrun() {}
void suspend() {}

} // namespace tunkit
