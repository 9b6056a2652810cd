#include "tunkit.h"
#include "state.h"
#include "report.h"


namespace tunkit {

void playback(char *) {}
void playback_go(int, size_t, off64_t, int, char *) {}
ssize_t pcm_write(u_char *, size_t) { return 0; }
void header(int, char *) {}
off64_t calc_count() { return pbrec_count; }
ssize_t safe_read(int, void *, size_t) { return -1; }

} // namespace tunkit
