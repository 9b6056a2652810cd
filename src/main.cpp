// SPDX-License-Identifier: MIT
#include "report.h"
#include "tunkit.h"

int main(int argc, char *argv[])
{
    // A fatal error anywhere in the run unwinds to here and ends the program
    // the orderly way, as a normal end does at the end of tunkit::main.
    try {
        return tunkit::main(argc, argv);
    } catch (const tunkit::ProgramExit &end) {
        tunkit::prg_exit(end.status);
    }
}
