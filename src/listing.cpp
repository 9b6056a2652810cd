#include "tunkit.h"
#include "state.h"
#include "report.h"


namespace tunkit {

void device_list() {}
void pcm_list() {}

} // namespace tunkit
