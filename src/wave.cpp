#include "tunkit.h"
#include "state.h"
#include "report.h"
#include "formats.h"

namespace tunkit {

ssize_t test_wavefile(int, u_char *, size_t) { return -1; }
ssize_t test_wave64file(int, u_char *, size_t *) { return -1; }
size_t test_wavefile_read(int, u_char *, size_t *size, size_t, int) { return *size; }
void begin_wave(int, uint32_t) {}
void end_wave(int) {}

} // namespace tunkit
