// SPDX-License-Identifier: MIT
// The normal end of the program gives way to a stop request that came before
// it: one the handler recorded, or one still pending.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "report.h"
#include "state.h"
#include "tunkit.h"

namespace tunkit {
namespace {

void install_stop_handler(int sig)
{
    struct sigaction action = {};
    action.sa_handler = signal_handler;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

TEST(StopDeathTest, NormalEndAfterAStopSignalEndsWithItsMessageAndStatusOne)
{
    struct Case {
        const char *what;
        int sig;
        bool pending; // blocked when it came, so not yet handled at the end
        int quiet;
        const char *message;
    } const cases[] = {
        {"handled SIGINT", SIGINT, false, 0, "^Aborted by signal Interrupt\\.\\.\\.\n$"},
        {"pending SIGTERM", SIGTERM, true, 0, "^Aborted by signal Terminated\\.\\.\\.\n$"},
        {"quiet", SIGINT, false, 1, "^$"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto end = [&c] {
            quiet_mode = c.quiet;
            install_stop_handler(c.sig);
            if (c.pending) {
                sigset_t block;
                sigemptyset(&block);
                sigaddset(&block, c.sig);
                sigprocmask(SIG_BLOCK, &block, nullptr);
            }
            raise(c.sig);
            prg_exit(0);
        };
        EXPECT_EXIT(end(), testing::ExitedWithCode(1), c.message);
    }
}

// The stop met in a transfer loop unwinds like a fatal error, with status 1
// for main to end with; it does not exit in place.
TEST(StopDeathTest, StopInTheMainFlowThrowsTheEndOfTheProgram)
{
    const auto stop = [] {
        stop_signal = SIGTERM;
        try {
            stop_if_signalled();
        } catch (const ProgramExit &end) {
            _exit(10 + end.status);
        }
        _exit(0);
    };
    EXPECT_EXIT(stop(), testing::ExitedWithCode(11), "^Aborted by signal Terminated\\.\\.\\.\n$");
}

} // namespace
} // namespace tunkit
