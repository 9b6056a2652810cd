// SPDX-License-Identifier: MIT
#include "fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "state.h"

namespace tunkit::fuzz {

// A single write may take fewer bytes than asked, so the loop goes on from what is done. Empty
// input skips it and leaves a descriptor that is at its end at once.
Input::Input(std::span<const uint8_t> bytes) : fd_(memfd_create("fuzz-input", 0))
{
    if (fd_ < 0) {
        perror("memfd_create");
        std::abort();
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t r = write(fd_, bytes.data() + done, bytes.size() - done);
        if (r <= 0) {
            perror("write");
            std::abort();
        }
        done += static_cast<size_t>(r);
    }
    // The writes left the offset at the end; without this the reader would find no bytes.
    lseek(fd_, 0, SEEK_SET);
}

Input::~Input()
{
    close(fd_);
}

// Call this before copying a header into audiobuf, which the first call allocates. Later calls
// keep that buffer along with its old bytes.
void reset_state()
{
    // The stream parameters as the program starts; taken before any input.
    static const _hwparams fresh_hwparams = hwparams;
    static const _hwparams fresh_rhwparams = rhwparams;
    settings = Settings{};
    transfer = TransferState{};
    hwparams = fresh_hwparams;
    rhwparams = fresh_rhwparams;
    if (audiobuf == nullptr) {
        audiobuf = static_cast<u_char *>(std::malloc(header_area));
        if (audiobuf == nullptr)
            std::abort();
    }
}

} // namespace tunkit::fuzz
