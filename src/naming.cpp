#include "tunkit.h"
#include "state.h"
#include "report.h"


namespace tunkit {

int new_capture_file(char *, char *, size_t, int filecount) { return filecount; }
size_t mystrftime(char *, size_t, const char *, const struct tm *, const int) { return 0; }
int create_path(const char *) { return -1; }

} // namespace tunkit
