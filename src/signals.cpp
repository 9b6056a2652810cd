// The ways out of the program, and what SIGINT, SIGTERM, SIGABRT and SIGUSR1 do.
//
// The terminating signals are not acted on inside the handler: the clean-up
// prints through stdio and the message catalogue, writes the capture file and
// closes the PCM through the ALSA library, none of which is safe while the
// main flow may be inside the same code. The handler only records the signal;
// the transfer loops call stop_if_signalled() between chunks and after every
// interrupted call, and that does the orderly stop. Blocking calls return with
// EINTR because these handlers are installed without SA_RESTART.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "report.h"
#include "state.h"
#include "tunkit.h"

namespace tunkit {

namespace {

// The contents of this process's ID file.
std::string pidfile_text()
{
    return std::to_string(getpid()) + "\n";
}

// The file is removed only while it still is ours: not when something else
// has taken its name since (a link, another process's ID, a recording).
void remove_pidfile()
{
    const int f = open(pidfile_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (f < 0)
        return;
    const std::string mine = pidfile_text();
    char held[32];
    struct stat st;
    const ssize_t n =
        fstat(f, &st) == 0 && S_ISREG(st.st_mode) ? read(f, held, sizeof held) : ssize_t{-1};
    close(f);
    if (n == static_cast<ssize_t>(mine.size()) &&
        mine.compare(0, mine.size(), held, mine.size()) == 0)
        remove(pidfile_name);
}

bool same_path(const char *a, const char *b)
{
    std::error_code ec_a, ec_b;
    const auto canon_a = std::filesystem::weakly_canonical(a, ec_a);
    const auto canon_b = std::filesystem::weakly_canonical(b, ec_b);
    return !strcmp(a, b) || (!ec_a && !ec_b && canon_a == canon_b);
}

} // namespace

bool write_pidfile(char *const *operands, int count)
{
    // A file to play or record of the same name would be overwritten by the
    // ID, or the recording deleted with the ID file at the end.
    for (int k = 0; k < count; ++k) {
        if (same_path(pidfile_name, operands[k])) {
            error("Cannot create process ID file %s: %s", pidfile_name,
                  _("it names a file to play or record"));
            return false;
        }
    }
    // Created new, never through a link or over an existing file.
    errno = 0;
    const int f = open(pidfile_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (f < 0) {
        error("Cannot create process ID file %s: %s", pidfile_name, strerror(errno));
        return false;
    }
    const std::string text = pidfile_text();
    const bool written = write(f, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int why = errno;
    if (close(f) != 0 || !written) {
        error("Cannot create process ID file %s: %s", pidfile_name,
              strerror(written ? errno : why));
        remove(pidfile_name);
        return false;
    }
    pidfile_written = 1;
    return true;
}

void prg_exit(int code)
{
    if (handle)
        snd_pcm_close(handle);
    if (pidfile_written)
        remove_pidfile();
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
