// SPDX-License-Identifier: MIT
// Makes, on the host, the files of the loopback cases that take sox, for a
// guest of another architecture, which cannot run the host's sox: the played
// files and the samples their captures must hold, in the directory named on
// the command line, where the guest's tests find them.
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "loopback.h"

int main(int argc, char **argv)
{
    using namespace tunkit::testing;
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " DIRECTORY\n";
        return 2;
    }
    const std::string dir = argv[1];
    const std::string work = dir + "/work";
    try {
        std::filesystem::create_directories(work);
        for (const LoopCase &c : loop_cases())
            if (needs_sox(c))
                store_loop_files(c, make_loop_files(c, work), dir);
        std::filesystem::remove_all(work);
    } catch (const std::exception &e) {
        std::cerr << argv[0] << ": " << e.what() << '\n';
        return 1;
    }
    return 0;
}
