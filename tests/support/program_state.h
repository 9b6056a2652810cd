// SPDX-License-Identifier: MIT
// For the unit tests that call the program's own functions: what a call that
// ends the program reported and the status it ends with.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "report.h"

namespace tunkit::testing_support {

// The status a call ended the program with (-1: it returned) and what it
// wrote on standard error meanwhile.
struct Ending {
    int status = -1;
    std::string report;
};

template <typename F> Ending ending_of(F &&call)
{
    ::testing::internal::CaptureStderr();
    Ending ending;
    try {
        call();
    } catch (const ProgramExit &end) {
        ending.status = end.status;
    }
    ending.report = ::testing::internal::GetCapturedStderr();
    return ending;
}

} // namespace tunkit::testing_support
