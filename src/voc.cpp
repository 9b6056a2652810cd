#include "tunkit.h"
#include "state.h"
#include "report.h"
#include "formats.h"

namespace tunkit {

int test_vocfile(void *) { return -1; }
void voc_play(int, int, char *) {}
ssize_t voc_pcm_write(u_char *, size_t count) { return static_cast<ssize_t>(count); }
void voc_write_silence(unsigned) {}
void voc_pcm_flush() {}
void begin_voc(int, uint32_t) {}
void end_voc(int) {}

} // namespace tunkit
