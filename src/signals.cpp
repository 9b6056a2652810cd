// SPDX-License-Identifier: MIT
// The ways out of the program, what SIGINT, SIGTERM, SIGABRT and SIGUSR1 do,
// and the waits in which a stop request is seen.
//
// The terminating signals are not acted on inside the handler: the clean-up
// prints through stdio and the message catalogue, writes the capture file and
// closes the PCM through the ALSA library, none of which is safe while the
// main flow may be inside the same code. The handler only records the signal
// and wakes the waits through stop_pipe; the transfer loops call
// stop_if_signalled() between chunks, before and in every wait and after every
// interrupted call, and that does the orderly stop. Blocking system calls
// return with EINTR because these handlers are installed without SA_RESTART.
// The library's own blocking waits retry an interrupted poll, so the PCM is
// kept non-blocking and the waiting on it is done here (wait_for_device),
// except in a kernel device's plain read and write, whose sleep in the
// driver a signal does break (see install_signal_handlers).

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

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

// Where a name leads: the directory that holds it (as the system resolves
// it, links and ".." included) and the last component in there. Two names
// with the same place are one file, whether or not it exists yet.
struct NamePlace {
    dev_t dev;
    ino_t ino;
    std::string last;
};

std::optional<NamePlace> place_of(const char *name)
{
    std::string path = name;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0)
        return std::nullopt;
    return NamePlace{st.st_dev, st.st_ino,
                     slash == std::string::npos ? path : path.substr(slash + 1)};
}

bool same_file_name(const char *a, const char *b)
{
    if (strcmp(a, b) == 0)
        return true;
    const std::optional<NamePlace> pa = place_of(a), pb = place_of(b);
    if (pa && pb && pa->dev == pb->dev && pa->ino == pb->ino && pa->last == pb->last)
        return true;
    // Another name of an existing file: a hard link, or a link to it.
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// What an existing process-ID file tells of the run that wrote it.
enum class Holder {
    gone,    // its process has ended, or it never held a whole ID: the file is stale
    running, // its process still runs
    other,   // not an ID file of ours: a link, no regular file, someone else's, other data
};

// Looks at the file at name without following a link and without writing
// through it; running_pid is the ID of a process that still runs, st what
// was looked at, so that only that file is removed.
Holder holder_of(const char *name, pid_t &running_pid, struct stat &st)
{
    const int f = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (f < 0)
        return errno == ENOENT ? Holder::gone : Holder::other;
    char text[32];
    ssize_t n = -1;
    if (fstat(f, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        st.st_size < static_cast<off_t>(sizeof text))
        n = read(f, text, sizeof text);
    close(f);
    if (n < 0)
        return Holder::other;
    // "%d\n", or its first part when the writer ended before it was whole.
    std::string_view held(text, static_cast<size_t>(n));
    if (held.ends_with('\n'))
        held.remove_suffix(1);
    if (!std::all_of(held.begin(), held.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return Holder::other;
    long long pid = 0;
    for (const char c : held)
        pid = std::min(pid * 10 + (c - '0'), static_cast<long long>(INT_MAX) + 1);
    if (pid <= 0 || pid > INT_MAX || pid == getpid())
        return Holder::gone;
    running_pid = static_cast<pid_t>(pid);
    return kill(running_pid, 0) == 0 || errno != ESRCH ? Holder::running : Holder::gone;
}

// Creates the file new, never through a link or over a file that is there;
// -1 with errno EEXIST while the name is taken.
int create_pidfile()
{
    return open(pidfile_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

constexpr std::array stop_signals = {SIGINT, SIGTERM, SIGABRT};

// A normal end is decided only once no stop request can slip past it: the
// stop signals are blocked, and one that arrived meanwhile, handled or still
// pending, is carried out instead, with its message and status 1.
void stop_before_normal_end()
{
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : stop_signals)
        sigaddset(&stops, sig);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    sigset_t pending;
    if (!stop_signal && sigpending(&pending) == 0)
        for (int sig : stop_signals) {
            struct sigaction action = {};
            if (sigismember(&pending, sig) && sigaction(sig, nullptr, &action) == 0 &&
                action.sa_handler == signal_handler) {
                stop_signal = sig;
                break;
            }
        }
    stop_if_signalled();
}

} // namespace

bool write_pidfile(char *const *operands, int count, std::source_location at)
{
    const char *const message = N_("Cannot create process ID file %s: %s");
    // A file to play or record of the same name would be overwritten by the
    // ID, or the recording deleted with the ID file at the end.
    for (int k = 0; k < count; ++k) {
        if (same_file_name(pidfile_name, operands[k])) {
            error(Site(message, at), pidfile_name, _("it names a file to play or record"));
            return false;
        }
    }
    // A file left by a run that was killed (or cut by a power failure) is
    // taken over: removed and created anew, so that what takes its name in
    // between is never written through. A few tries, should the name be
    // taken again each time.
    errno = 0;
    int f = create_pidfile();
    for (int tries = 0; f < 0 && errno == EEXIST && tries < 8; ++tries) {
        pid_t running = 0;
        struct stat st {};
        const Holder holder = holder_of(pidfile_name, running, st);
        if (holder == Holder::running) {
            char why[128];
            snprintf(why, sizeof why, _("process %d that it names is still running"),
                     static_cast<int>(running));
            error(Site(message, at), pidfile_name, why);
            return false;
        }
        if (holder == Holder::other) {
            errno = EEXIST;
            break;
        }
        // Removed only while the name still is the stale file looked at.
        struct stat now;
        if (lstat(pidfile_name, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
            unlink(pidfile_name);
        errno = 0;
        f = create_pidfile();
    }
    if (f < 0) {
        error(Site(message, at), pidfile_name, strerror(errno));
        return false;
    }
    const std::string text = pidfile_text();
    const bool written = write(f, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int why = errno;
    if (close(f) != 0 || !written) {
        error(Site(message, at), pidfile_name, strerror(written ? errno : why));
        remove(pidfile_name);
        return false;
    }
    pidfile_written = 1;
    return true;
}

void prg_exit(int code)
{
    // A stop that came before the normal end is carried out instead, and
    // its status (or that of a failure while it completes the capture file)
    // is the one the program ends with.
    if (code == 0) {
        try {
            stop_before_normal_end();
        } catch (const ProgramExit &stop) {
            code = stop.status;
        }
    }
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
    const int saved = errno;
    const char wake = 1;
    // The pipe is non-blocking: once it holds a byte, more are not needed.
    [[maybe_unused]] const ssize_t w = write(stop_pipe[1], &wake, 1);
    errno = saved;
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
    // Without the pipe (no descriptor left) poll skips its slot, and a stop
    // still breaks the waits through EINTR, all but one that has yet to begin.
    if (pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        stop_pipe[0] = stop_pipe[1] = -1;
    // Transfers that find the device full or empty come back at once and
    // wait in wait_for_device, where a stop is seen; -N keeps its meaning
    // there (see transfer_wait). A kernel device's own blocking read or
    // write is left to wait instead: it sleeps in the driver, which a stop
    // signal wakes (the handlers do not restart calls), and moves the data
    // as soon as the frames still missing can move, in one call where a
    // wait here costs a poll and two transfers (see wait_for_room_or_data).
    // Memory-mapped transfers would wait in the library, which sleeps
    // through signals, so they wait here.
    kernel_waits = !nonblock && !mmap_flag && snd_pcm_type(handle) == SND_PCM_TYPE_HW;
    if (!kernel_waits)
        snd_pcm_nonblock(handle, 1);
    for (int sig : stop_signals)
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
    // The capture's writer thread never carries a stop out: it writes on
    // until the main flow, which owns the device, has stopped it.
    if (writer_thread_now())
        return;
    // The stop itself writes and closes files: a wait or a broken call met
    // on the way is the stop's own, and goes on.
    const int sig = stop_signal;
    if (!sig || stop_in_progress)
        return;
    stop_in_progress = true;
    if (verbose == 2) {
        fputc('\n', meter_out); // ends the line the VU meter keeps rewriting
        meter_line_open = false;
    }
    end_meter_line();
    if (!quiet_mode)
        fprintf(stderr, _("Aborted by signal %s...\n"), strsignal(sig));
    if (handle) {
        // What is queued is thrown away: the sound stops now, not after it,
        // and not after the capture's writer has written what it holds.
        snd_pcm_drop(handle);
        snd_pcm_close(handle);
        handle = nullptr;
    }
    if (stream == SND_PCM_STREAM_CAPTURE) {
        complete_capture_file();
        stream = static_cast<snd_pcm_stream_t>(-1);
    }
    // A writer left inside a write that does not return keeps its file.
    if (fd > 1 && !writer_running()) {
        close(fd);
        fd = -1;
    }
    // Only the main flow gets here, never the handler, so the stop can
    // unwind like any other end: main removes the process-ID file and exits.
    throw ProgramExit{1};
}

namespace {

// Milliseconds left until deadline, for poll; -1 waits without end.
int remaining_ms(std::chrono::steady_clock::time_point deadline, bool endless)
{
    if (endless)
        return -1;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Polls fds (the stop pipe last) until one is ready or timeout_ms have
// passed; carries out a stop request. Returns poll's count, 0 on time-out
// and for a wait within the stop itself, which the pipe would not let sleep.
int poll_or_stop(pollfd *fds, nfds_t count, int timeout_ms,
                 std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        stop_if_signalled();
        const int r = poll(fds, count, remaining_ms(deadline, timeout_ms < 0));
        if (r < 0 && errno == EINTR)
            continue;
        if (r > 0 && fds[count - 1].revents) {
            stop_if_signalled();
            return 0;
        }
        return r;
    }
}

} // namespace

void wait_for_stop(int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    pollfd stop = {stop_pipe[0], POLLIN, 0};
    poll_or_stop(&stop, 1, timeout_ms, deadline);
}

void wait_for_device(int timeout_ms)
{
    // A PCM that is a chain of plugins has a few descriptors; one slot is the stop pipe's.
    constexpr int slots = 16;
    std::array<pollfd, slots> fds{};
    const int count =
        std::clamp(snd_pcm_poll_descriptors(handle, fds.data(), slots - 1), 0, slots - 1);
    fds[static_cast<size_t>(count)] = {stop_pipe[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (poll_or_stop(fds.data(), static_cast<nfds_t>(count) + 1, timeout_ms, deadline) <= 0)
            return;
        // The descriptors may wake without the stream being ready (a timer
        // tick of a plugin): only the PCM's own answer ends the wait.
        unsigned short revents = 0;
        if (snd_pcm_poll_descriptors_revents(handle, fds.data(), static_cast<unsigned>(count),
                                             &revents) < 0 ||
            (revents & (POLLIN | POLLOUT | POLLERR)))
            return;
    }
}

void wait_for_room_or_data(size_t frames)
{
    // A partial transfer is followed by a wait that lasts until a whole
    // avail_min (a period) can move, though only the rest of the chunk is
    // missing: with a buffer of two periods the stream then runs a period
    // late and xruns. A kernel device's own blocking transfer waits only for
    // what is missing (kernel_waits). Elsewhere the transfer waits first, and
    // then moves all of it in one call. A stream that has not started cannot
    // be waited on (a capture starts with its first read), and -N asks for
    // no waiting.
    if (kernel_waits || nonblock || snd_pcm_state(handle) != SND_PCM_STATE_RUNNING)
        return;
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(handle);
    if (avail >= 0 && static_cast<size_t>(avail) < frames)
        wait_for_device(1000);
}

void transfer_wait()
{
    // A blocking transfer comes back short only when a signal broke it:
    // the loop carries out the stop, or repeats the call.
    if (kernel_waits)
        return;
    if (!nonblock || !test_nowait)
        wait_for_device(1000);
}

int open_or_stop(const char *name, int flags, mode_t mode)
{
    for (;;) {
        const int opened = open(name, flags, mode);
        if (opened >= 0 || errno != EINTR)
            return opened;
        stop_if_signalled();
    }
}

namespace {

// What a pipe takes whole, without blocking, once poll has found room in it.
constexpr size_t room_bytes = PIPE_BUF;

// How long the stop's own writes (the end of a capture file's header) wait
// for a reader to make room before they give up.
constexpr int stop_write_grace_ms = 100;

// A stop met inside a write into the capture output leaves that output as it
// is: the header or chunk in it is cut, and its end hook, which cannot seek
// there, would only append to the cut record, or wait on a reader that has
// stopped reading.
void stop_within_write(int out)
{
    if (stop_signal && out == fd)
        fd = -1;
    stop_if_signalled();
}

// Waits until out takes more bytes, or a stop request comes (carried out).
// The stop's own writes wait only a little; false when that ran out.
bool wait_for_room(int out)
{
    if (stop_in_progress) {
        pollfd room = {out, POLLOUT, 0};
        return poll(&room, 1, stop_write_grace_ms) > 0;
    }
    std::array<pollfd, 2> fds = {{{out, POLLOUT, 0}, {stop_pipe[0], POLLIN, 0}}};
    for (;;) {
        stop_within_write(out);
        const int r = poll(fds.data(), fds.size(), -1);
        if (r < 0 && errno == EINTR)
            continue;
        // A failed poll, or an output in error, is left to the write to report.
        if (r < 0 || fds[0].revents)
            return true;
    }
}

} // namespace

ssize_t write_or_stop(int out, const void *bytes, size_t count)
{
    const auto *p = static_cast<const u_char *>(bytes);
    size_t done = 0;
    // The capture's writer takes no signal and leaves the stop to the main
    // flow, which gives a reader that does not read a little time and then
    // leaves the output as it is: it just writes.
    if (writer_thread_now()) {
        while (done < count) {
            const ssize_t w = write(out, p + done, count - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            done += static_cast<size_t>(w);
        }
        return static_cast<ssize_t>(done);
    }
    // A write that comes back short or broken met a reader that does not keep
    // up (only pipes, FIFOs and terminals do that). From then on each write
    // waits for room with an eye on the stop pipe, and asks for no more than
    // fits at once: a write blocked on a full pipe sees a stop only when the
    // signal lands while it blocks, and not at all once it has come and gone.
    bool paced = stop_in_progress;
    stop_if_signalled();
    while (done < count) {
        size_t piece = count - done;
        if (paced) {
            if (!wait_for_room(out)) {
                errno = EAGAIN;
                break;
            }
            piece = std::min(piece, room_bytes);
        }
        const ssize_t w = write(out, p + done, piece);
        if (w < 0 && errno == EINTR) {
            paced = true;
            stop_within_write(out);
            continue;
        }
        if (w <= 0)
            break;
        done += static_cast<size_t>(w);
        if (static_cast<size_t>(w) < piece) {
            paced = true;
            stop_within_write(out);
        }
    }
    return static_cast<ssize_t>(done);
}

} // namespace tunkit
