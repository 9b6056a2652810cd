// The ways out of the program, and what SIGINT, SIGTERM, SIGABRT and SIGUSR1 do.
//
// The terminating signals are not acted on inside the handler: the clean-up
// prints through stdio and the message catalogue, writes the capture file and
// closes the PCM through the ALSA library, none of which is safe while the
// main flow may be inside the same code. The handler only records the signal;
// the transfer loops call stop_if_signalled() between chunks and after every
// interrupted call, and that does the orderly stop. Blocking calls return with
// EINTR because these handlers are installed without SA_RESTART.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "report.h"
#include "state.h"
#include "tunkit.h"

namespace tunkit {

void prg_exit(int code)
{
    if (handle)
        snd_pcm_close(handle);
    if (pidfile_written)
        remove(pidfile_name);
    exit(code);
}

void signal_handler(int sig)
{
    if (!stop_signal)
        stop_signal = sig;
}

void signal_handler_recycle(int)
{
    recycle_capture_file = 1;
}

namespace {

void install(int sig, void (*handler)(int), int flags)
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

} // namespace

void install_signal_handlers()
{
    for (int sig : {SIGINT, SIGTERM, SIGABRT})
        install(sig, signal_handler, 0);
    // A write beyond the file-size limit then fails with EFBIG, and the
    // capture completes the file's header before it reports the failure.
    install(SIGXFSZ, SIG_IGN, 0);
    install_recycle_handler();
}

void install_recycle_handler()
{
    // Restarting keeps a file change request from breaking a read or write.
    install(SIGUSR1, signal_handler_recycle, SA_RESTART);
}

void stop_if_signalled()
{
    const int sig = stop_signal;
    if (!sig)
        return;
    if (verbose == 2)
        fputc('\n', meter_out); // ends the line the VU meter keeps rewriting
    if (!quiet_mode)
        fprintf(stderr, _("Aborted by signal %s...\n"), strsignal(sig));
    if (stream == SND_PCM_STREAM_CAPTURE) {
        // A capture file is completed from fdcount by its type's end hook;
        // with no file open there is nothing to complete.
        if (file_type >= 0 && fd >= 0 && fmt_rec_table[file_type].end) {
            fmt_rec_table[file_type].end(fd);
            fd = -1;
        }
        stream = static_cast<snd_pcm_stream_t>(-1);
    }
    if (fd > 1) {
        close(fd);
        fd = -1;
    }
    if (handle) {
        snd_pcm_close(handle);
        handle = nullptr;
    }
    prg_exit(1);
}

} // namespace tunkit
