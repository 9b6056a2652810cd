#include "tunkit.h"
#include "state.h"
#include "report.h"
#include "formats.h"

namespace tunkit {

const fmt_capture fmt_rec_table[fmt_rec_rows] = {
    {nullptr, nullptr, N_("raw data"), INT64_MAX},
    {begin_voc, end_voc, N_("VOC"), 16000000},
    {begin_wave, end_wave, N_("WAVE"), 2147483648LL},
    {begin_au, end_au, N_("Sparc Audio"), INT64_MAX},
};
void capture(char *) {}
int safe_open(const char *) { return -1; }
ssize_t pcm_read(u_char *, size_t rcount) { return static_cast<ssize_t>(rcount); }

} // namespace tunkit
