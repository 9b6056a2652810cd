// SPDX-License-Identifier: MIT
// For the unit tests that call the program's own functions: the fixture that
// keeps the program's state from one test to the next, and what a call that
// ends the program reported and the status it ends with.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "report.h"
#include "state.h"

namespace tunkit::testing_support {

// Saves the module-level state when a test begins and puts it back when it
// ends, failed assertions included, so that no test sees what another left.
// The sample buffers are left out: they are memory the run owns, and
// set_params moves them.
class ProgramState : public ::testing::Test {
protected:
    ProgramState() = default;
    ~ProgramState() override
    {
        settings = settings_;
        device = device_;
        geometry = geometry_;
        transfer = transfer_;
        splitting = splitting_;
        meter = meter_;
        position_stats = position_stats_;
        hwparams = hwparams_;
        rhwparams = rhwparams_;
    }
    ProgramState(const ProgramState &) = delete;
    ProgramState &operator=(const ProgramState &) = delete;

private:
    Settings settings_ = settings;
    DeviceState device_ = device;
    Geometry geometry_ = geometry;
    TransferState transfer_ = transfer;
    Splitting splitting_ = splitting;
    MeterState meter_ = meter;
    PositionStats position_stats_ = position_stats;
    _hwparams hwparams_ = hwparams;
    _hwparams rhwparams_ = rhwparams;
};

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
