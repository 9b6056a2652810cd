#include "tunkit.h"
#include "state.h"
#include "report.h"


namespace tunkit {

int main(int, char *[]) { return 1; }

} // namespace tunkit
