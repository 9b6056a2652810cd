#include "tunkit.h"
#include "state.h"
#include "report.h"


namespace tunkit {

void playbackv(char **, unsigned int) {}
void capturev(char **, unsigned int) {}
void playbackv_go(int *, unsigned int, size_t, off64_t, int, char **) {}
void capturev_go(int *, unsigned int, off64_t, int, char **) {}
ssize_t pcm_writev(u_char **, unsigned int, size_t count) { return static_cast<ssize_t>(count); }
ssize_t pcm_readv(u_char **, unsigned int, size_t rcount) { return static_cast<ssize_t>(rcount); }

} // namespace tunkit
