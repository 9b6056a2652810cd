// SPDX-License-Identifier: MIT
// What the fuzz targets share: the input as a file descriptor, the state of
// the program reset between inputs, and a fatal report, which unwinds to
// the caller, ending just the reader call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "report.h"

namespace tunkit::fuzz {

// The bytes of one input behind a descriptor, read from the start; memfd
// keeps inputs of any size without a writer process.
class Input {
public:
    explicit Input(std::span<const uint8_t> bytes);
    ~Input();
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// The module state as a new transfer of the program finds it.
void reset_state();

// Runs one reader call; a fatal report inside it ends just the call.
template <typename F> void guarded(F &&call)
{
    try {
        call();
    } catch (const ProgramExit &) {
    }
}

} // namespace tunkit::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
