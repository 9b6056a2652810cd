#include "tunkit.h"
#include "state.h"
#include "report.h"


namespace tunkit {

void set_params() {}
void show_available_sample_formats(snd_pcm_hw_params_t *) {}

} // namespace tunkit
