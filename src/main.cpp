// SPDX-License-Identifier: MIT
#include "tunkit.h"

int main(int argc, char *argv[])
{
    return tunkit::main(argc, argv);
}
