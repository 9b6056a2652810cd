// SPDX-License-Identifier: MIT
// The writer of a capture: every file operation of a recording, in the order
// the capture loop hands them over through the ring (ring.h): the data, the
// end hook of a finished file, the name of the next one of a series (the
// numbered name and the -01 rename, or the time pattern and its
// directories), its open and its start hook. The loop only reads the device,
// converts, meters and decides where a file ends, so a storage or a reader
// that stalls for less than the ring holds costs no sound.
//
// With a ring (--write-buffer above 0) the records are written by a thread
// of their own, which blocks every signal (only the main thread takes them)
// and makes no call on the device. Without one the same records are written
// by the loop itself, each as soon as it is handed over: the synchronous
// writes of a plain recorder.
//
// Headers stay true as the file grows: a header begins with no data, and
// the lengths of the file in progress are patched in place to the data
// written so far before they would fall more than a second of sound behind
// (once a second while the capture keeps pace), so that a file cut short by
// a crash claims no more data than it holds, and at most a second less. A
// finished file is flushed to storage (fdatasync) before the next one is
// named.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "report.h"
#include "ring.h"
#include "state.h"
#include "tunkit.h"

namespace tunkit {

namespace {

// Set on the writer thread: what only the main thread may do (carry out a
// stop, take a signal) is not done there.
thread_local bool on_writer_thread = false;

// How long a stop waits for an output that is not a regular file (a pipe, a
// FIFO, a terminal) to take what the ring still holds: 2 s at most, and half
// a second once it takes nothing at all (a reader that stopped reading, a
// FIFO nobody opened).
constexpr int reader_grace_ms = 2000;
constexpr int reader_stall_ms = 500;
// The most channels a capture has files for (-I).
constexpr unsigned int max_channel_files = 32;

void wake(int event)
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = write(event, &one, sizeof one);
}

void take_wake(int event)
{
    uint64_t count;
    [[maybe_unused]] const ssize_t r = read(event, &count, sizeof count);
}

char stdout_name[] = "stdout";

// A time pattern that names the same file twice in a row (no %v, two files
// within one second) would remove the file just finished. The later file
// gets the first free number before its extension instead: rec-120000.wav,
// rec-120000-2.wav, rec-120000-3.wav, ...
void keep_apart(char *namebuf, size_t namelen)
{
    const std::string taken = namebuf;
    const size_t slash = taken.rfind('/');
    size_t dot = taken.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        dot = taken.size();
    struct stat st;
    for (int n = 2;; n++) {
        const std::string next = taken.substr(0, dot) + "-" + std::to_string(n) + taken.substr(dot);
        if (next.size() >= namelen) {
            errno = ENAMETOOLONG;
            perror(namebuf);
            throw ProgramExit{1};
        }
        if (lstat(next.c_str(), &st) != 0) {
            memcpy(namebuf, next.c_str(), next.size() + 1);
            return;
        }
    }
}

// The files of a capture that goes to files: their names and how many there were.
struct CaptureSeries {
    char *orig_name;
    char namebuf[4097] = "";
    char previous[4097] = "";
    int filecount = 0;

    // Opens the next file as fd; returns its name.
    char *open_next()
    {
        char *name = orig_name;
        if (filecount || use_strftime) {
            filecount = new_capture_file(orig_name, namebuf, sizeof namebuf, filecount);
            name = namebuf;
            if (use_strftime) {
                const bool repeated = strcmp(namebuf, previous) == 0;
                memcpy(previous, namebuf, sizeof previous);
                if (repeated)
                    keep_apart(namebuf, sizeof namebuf);
            }
        }
        // A later file of a series, or a built name, is always a new regular file.
        const bool series = filecount || use_strftime;
        if ((fd = safe_open(name, series)) < 0) {
            if (errno == EEXIST && series && !clearable_at(AT_FDCWD, name))
                fatal("%s is not a regular file: a series of files cannot be recorded on it", name);
            perror(name);
            throw ProgramExit{1};
        }
        ++filecount;
        return name;
    }
};

} // namespace

// What one capture writes into, and where it stands: the file of a series or
// standard output in progress, or the files of the channels (-I).
class FileWriter {
public:
    FileWriter(char *orig_name, bool tostdout)
        : type_(fmt_rec_table[file_type]), series_{orig_name}, tostdout_(tostdout)
    {
    }
    FileWriter(const int *fds, char **names, unsigned int channels, int rtype)
        : type_(fmt_rec_table[rtype]), series_{nullptr}, channel_fds_(fds, fds + channels),
          channel_names_(names, names + channels), counted_(channels), data_start_(channels, -1),
          channel_patched_(channels, -1)
    {
    }

    // Writes out every complete record the ring holds; false once the last
    // one (finish) is written.
    bool write_ready(WriteRing &ring)
    {
        RingRecord r;
        while (ring.peek(r)) {
            if (writer.abandoned.load(std::memory_order_acquire))
                return false;
            apply(ring, r);
            ring.pop(r);
            // The loop that waits for room is woken once half the ring is
            // free, or all of it: not for every record, which would make
            // the two take turns record by record.
            if (writer.threaded) {
                if (writer.loop_asleep.load() && ring.room() >= ring.capacity() / 2)
                    wake(writer.has_space);
            }
            if (r.kind == RecordKind::finish)
                return false;
        }
        return true;
    }

    // A stop or the loss of the device: the file in progress is completed
    // with what it holds.
    void complete()
    {
        if (!channel_fds_.empty()) {
            complete_channel_files();
            return;
        }
        if (durable() && fd >= 0)
            fdatasync(fd);
        if (fd >= 0 && type_.end) {
            type_.end(fd);
            fd = -1;
        }
        if (fd > 1) {
            close(fd);
            fd = -1;
        }
    }

private:
    void apply(const WriteRing &ring, const RingRecord &r)
    {
        switch (r.kind) {
        case RecordKind::data:
            write_data(ring.payload(0, r.bytes));
            break;
        case RecordKind::channel_data:
            for (size_t k = 0; k < channel_fds_.size(); k++)
                write_channel(k, ring.payload(k * r.value, r.value));
            break;
        case RecordKind::open_file:
            open_file();
            break;
        case RecordKind::start_file:
            if (channel_fds_.empty())
                start_file(static_cast<uint32_t>(r.value));
            else
                start_channel_files(static_cast<uint32_t>(r.value));
            break;
        case RecordKind::end_file:
            end_file();
            break;
        case RecordKind::finish:
            if (!channel_fds_.empty())
                complete_channel_files();
            break;
        }
    }

    // Only a regular file is flushed to storage, and only by a writer of
    // its own: the loop that writes itself never waits for a disk.
    bool durable() const { return writer.threaded && plain_ && !tostdout_; }
    // Only a regular file that is not standard output has a header to patch
    // as it grows.
    bool patchable() const { return plain_ && !tostdout_ && type_.patch != nullptr; }

    void open_file()
    {
        if (tostdout_) {
            fd = STDOUT_FILENO;
            name_ = stdout_name;
            plain_ = false;
        } else {
            name_ = series_.open_next();
            plain_ = is_plain_file(name_, fd);
        }
        fdcount = 0;
        if (files_++ == 0) {
            writer.first_name = name_;
            writer.first_plain.store(plain_, std::memory_order_relaxed);
            writer.first_opened.store(true, std::memory_order_release);
            if (writer.threaded)
                wake(writer.has_space);
        }
    }

    // Writes the header of a new capture file. A header that cannot be
    // written whole (a file-size limit, a full disk) leaves no stub behind:
    // the file is removed, if the name still is the file, and the hook's
    // report stands. An output that is no plain file is never removed.
    void start_file(uint32_t count)
    {
        if (type_.start) {
            try {
                // A header that will be kept true as the file grows begins
                // with no data, so that it never claims what is not there.
                type_.start(fd, patchable() ? 0 : count);
            } catch (const ProgramExit &) {
                if (fd >= 0 && !tostdout_ && plain_) {
                    if (is_plain_file(name_, fd))
                        unlink(name_);
                    close(fd);
                    fd = -1;
                }
                throw;
            }
        }
        // An encoded stream (a type with its own write) is never cut: its
        // bytes on disk are not the samples counted.
        data_start_file_ = tostdout_ || type_.write ? -1 : lseek64(fd, 0, SEEK_CUR);
        patched_ = 0;
    }

    void start_channel_files(uint32_t count)
    {
        if (!type_.start)
            return;
        const OneChannel mono;
        for (size_t k = 0; k < channel_fds_.size(); k++) {
            // As for a single file: a channel file whose header can be
            // kept true begins with no data.
            const bool patchable =
                type_.patch && is_plain_file(channel_names_[k].c_str(), channel_fds_[k]);
            type_.start(channel_fds_[k], patchable ? 0 : count);
            data_start_[k] = lseek64(channel_fds_[k], 0, SEEK_CUR);
            channel_patched_[k] = patchable ? 0 : -1;
        }
    }

    // The channel files of a capture into a container type, as the capture
    // ends (the end of the data, a stop or a failure): the header of each is
    // completed from the whole samples it holds (a sample a failed write cut
    // in two is cut off), and a file whose header could not be written
    // whole is removed.
    void complete_channel_files()
    {
        const OneChannel mono;
        const auto sample_bytes = static_cast<off64_t>(bits_per_sample / 8);
        for (size_t k = 0; k < channel_fds_.size(); k++) {
            int &out = channel_fds_[k];
            const char *name = channel_names_[k].c_str();
            if (out < 0)
                continue;
            if (!type_.start) {
                if (writer.threaded)
                    fdatasync(out);
                close(out);
            } else if (data_start_[k] < 0) {
                if (is_plain_file(name, out))
                    unlink(name);
                close(out);
            } else {
                const off64_t part = sample_bytes ? counted_[k] % sample_bytes : 0;
                if (part && ftruncate64(out, data_start_[k] + counted_[k] - part) == 0)
                    counted_[k] -= part;
                if (writer.threaded)
                    fdatasync(out);
                fdcount = counted_[k];
                type_.end(out);
            }
            out = -1;
        }
    }

    void end_file()
    {
        if (tostdout_) {
            // Standard output goes on with the next header, if any, and stays
            // open; an encoded stream on it is completed all the same.
            if (type_.finish)
                type_.finish(fd);
            fd = -1;
            return;
        }
        if (durable())
            fdatasync(fd);
        if (type_.end)
            type_.end(fd);
        else
            close(fd);
        fd = -1;
    }

    // A write into the capture file failed (a full disk, a file-size limit,
    // a reader that went away): the reason is told, and the header of a file
    // is completed with the data that did land, before the capture ends. A
    // frame the write cut in two is cut off the file, so that the header
    // counts whole frames only. Standard output is left as it is.
    [[noreturn]] void write_failed(const char *name)
    {
        // A pipe whose reader went away ends the program as it would have
        // ended the loop that wrote into it, unless that signal is ignored.
        if (errno == EPIPE && on_writer_thread) {
            struct sigaction action = {};
            if (sigaction(SIGPIPE, nullptr, &action) == 0 && action.sa_handler == SIG_DFL) {
                kill(getpid(), SIGPIPE);
                for (;;)
                    pause();
            }
        }
        perror(name);
        if (!tostdout_) {
            // An encoded stream cut before its metadata was whole is no
            // file a reader can open: it leaves no stub, as a header that
            // could not be written does not.
            if (type_.write && !encoder.header_whole && plain_ && is_plain_file(name_, fd))
                unlink(name_);
            const auto frame = static_cast<off64_t>(bits_per_frame / 8);
            const off64_t part = frame ? fdcount % frame : 0;
            if (part && data_start_file_ >= 0 &&
                ftruncate64(fd, data_start_file_ + fdcount - part) == 0)
                fdcount -= part;
            if (type_.end)
                type_.end(fd);
            else
                close(fd);
            fd = -1;
        }
        throw ProgramExit{1};
    }

    // The header is patched before a write would leave it more than a
    // second of sound behind the data: once a second while the capture
    // keeps pace, and never further behind while the writer catches up.
    void write_data(const WriteRing::Pieces &pieces)
    {
        const auto second = static_cast<off64_t>(bits_per_frame / 8) * hwparams.rate;
        const auto bytes = static_cast<off64_t>(pieces.first.size() + pieces.second.size());
        if (patchable() && fdcount + bytes - patched_ > second)
            patch_header();
        for (const auto &piece : {pieces.first, pieces.second})
            if (!piece.empty() &&
                !(type_.write ? type_.write(fd, piece.data(), piece.size(), fdcount)
                              : write_counted(fd, piece.data(), piece.size(), fdcount)))
                write_failed(name_);
    }

    void write_channel(size_t k, const WriteRing::Pieces &pieces)
    {
        const auto second = static_cast<off64_t>(bits_per_sample / 8) * hwparams.rate;
        const auto bytes = static_cast<off64_t>(pieces.first.size() + pieces.second.size());
        if (channel_patched_[k] >= 0 && counted_[k] + bytes - channel_patched_[k] > second) {
            const OneChannel mono;
            fdcount = counted_[k];
            type_.patch(channel_fds_[k]);
            channel_patched_[k] = counted_[k];
        }
        for (const auto &piece : {pieces.first, pieces.second}) {
            if (!piece.empty() &&
                !write_counted(channel_fds_[k], piece.data(), piece.size(), counted_[k])) {
                perror(channel_names_[k].c_str());
                complete_channel_files();
                throw ProgramExit{1};
            }
        }
    }

    void patch_header()
    {
        type_.patch(fd);
        patched_ = fdcount;
    }

    const fmt_capture &type_;
    CaptureSeries series_;
    bool tostdout_ = false;
    char *name_ = nullptr;
    bool plain_ = false;
    int files_ = 0;
    off64_t patched_ = 0;          // the data bytes the header of the file in progress claims
    off64_t data_start_file_ = -1; // where the data of the file in progress begins
    std::vector<int> channel_fds_;
    std::vector<std::string> channel_names_; // copied: the writer may outlive the caller's frame
    std::vector<off64_t> counted_;           // sample bytes written into each channel file
    std::vector<off64_t> data_start_;        // where each one's samples begin, -1 before its header
    std::vector<off64_t> channel_patched_;   // the bytes each one's header claims; -1 never patched
};

namespace {

void writer_thread_main(FileWriter *w)
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    on_writer_thread = true;
    try {
        for (;;) {
            if (!w->write_ready(*writer.ring))
                break;
            if (writer.finishing.load(std::memory_order_acquire)) {
                // Everything the loop handed over before it stopped is in
                // the ring now.
                if (w->write_ready(*writer.ring))
                    w->complete();
                break;
            }
            writer.writer_asleep.store(true);
            RingRecord next;
            if (!writer.ring->peek(next) && !writer.finishing.load(std::memory_order_acquire)) {
                pollfd wait = {writer.has_data, POLLIN, 0};
                if (poll(&wait, 1, -1) > 0)
                    take_wake(writer.has_data);
            }
            writer.writer_asleep.store(false);
        }
    } catch (const ProgramExit &failure) {
        writer.failed.store(failure.status ? failure.status : 1, std::memory_order_release);
    }
    writer.finished.store(true, std::memory_order_release);
    wake(writer.has_space);
    wake(writer.done);
}

// Bytes of the ring for `seconds` of the stream, never less than the
// device's buffer; with room for the head of every record of that many
// chunks and a few boundaries.
uint64_t ring_bytes(int seconds)
{
    const uint64_t frame = bits_per_frame / 8;
    const uint64_t stream = uint64_t(seconds) * hwparams.rate * frame;
    const uint64_t device_buffer = uint64_t(buffer_frames) * frame;
    const uint64_t data = std::max({stream, device_buffer, uint64_t(chunk_bytes)});
    const uint64_t records = data / std::max<uint64_t>(chunk_bytes, 1) + 8;
    return data + records * WriteRing::head_size;
}

void release_writer()
{
    if (writer.thread) {
        writer.thread->join();
        delete writer.thread;
        writer.thread = nullptr;
    }
    for (int *event : {&writer.has_data, &writer.has_space, &writer.done}) {
        if (*event >= 0)
            close(*event);
        *event = -1;
    }
    delete writer.ring;
    writer.ring = nullptr;
    delete writer.file_writer;
    writer.file_writer = nullptr;
    writer.threaded = false;
}

// Waits for the writer thread to end; false when a second stop came first
// or the time ran out.
bool wait_for_writer(int timeout_ms, bool watch_stop)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    pollfd fds[2] = {{writer.done, POLLIN, 0}, {watch_stop ? stop_pipe[0] : -1, POLLIN, 0}};
    for (;;) {
        int wait = -1;
        if (timeout_ms >= 0)
            wait = static_cast<int>(
                std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(
                                           deadline - std::chrono::steady_clock::now())
                                           .count()));
        const int r = poll(fds, 2, wait);
        if (r < 0 && errno == EINTR)
            continue;
        if (fds[0].revents)
            return true;
        if (r == 0 || fds[1].revents)
            return false;
    }
}

// After a stop: waits for the writer to write what the ring holds; false
// when a second stop came first, or a reader that is not a regular file
// took too long or nothing at all.
bool wait_for_stopping_writer()
{
    if (writer.patient)
        return wait_for_writer(-1, true);
    constexpr int slice_ms = 50;
    uint64_t taken = writer.ring->consumed();
    int waited = 0, idle = 0;
    while (waited < reader_grace_ms && idle < reader_stall_ms) {
        pollfd second = {stop_pipe[0], POLLIN, 0};
        if (wait_for_writer(slice_ms, false))
            return true;
        if (poll(&second, 1, 0) > 0)
            return false;
        waited += slice_ms;
        const uint64_t now_taken = writer.ring->consumed();
        idle = now_taken == taken ? idle + slice_ms : 0;
        taken = now_taken;
    }
    return false;
}

void start_writer(FileWriter *w, bool patient)
{
    writer.failed.store(0);
    writer.finishing.store(false);
    writer.abandoned.store(false);
    writer.finished.store(false);
    writer.first_opened.store(false);
    writer.writer_asleep.store(false);
    writer.loop_asleep.store(false);
    writer.patient = patient;
    writer.file_writer = w;
    const uint64_t bytes =
        write_buffer > 0 ? ring_bytes(write_buffer) : chunk_bytes + 8 * WriteRing::head_size;
    if (bytes <= SIZE_MAX)
        writer.ring = new WriteRing(static_cast<size_t>(bytes));
    if (!writer.ring || !writer.ring->allocated()) {
        release_writer();
        fatal("cannot allocate a write buffer of %llu bytes for %d seconds",
              static_cast<unsigned long long>(bytes), write_buffer);
    }
    if (verbose) {
        if (write_buffer > 0)
            fprintf(stderr, _("Write buffer: %.3f seconds (%llu bytes)\n"),
                    static_cast<double>(bytes) * 8 / bits_per_frame / hwparams.rate,
                    static_cast<unsigned long long>(bytes));
        else
            fputs(_("Write buffer: none, the capture loop writes itself\n"), stderr);
    }
    if (write_buffer == 0)
        return;
    writer.has_data = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    writer.has_space = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    writer.done = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (writer.has_data < 0 || writer.has_space < 0 || writer.done < 0) {
        const int why = errno;
        release_writer();
        fatal("cannot start the writer: %s", strerror(why));
    }
    writer.threaded = true;
    writer.thread = new std::thread(writer_thread_main, w);
}

// A failure of the writer ends the capture as it would have ended the loop
// that met it: the writer has reported it already.
void take_writer_failure()
{
    if (!writer.threaded)
        return;
    const int status = writer.failed.load(std::memory_order_acquire);
    if (status == 0)
        return;
    wait_for_writer(-1, false);
    release_writer();
    throw ProgramExit{status};
}

// Waits for an event of the writer (has_space), a stop or a failure.
void wait_on_writer()
{
    pollfd fds[2] = {{writer.has_space, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
    const int r = poll(fds, 2, -1);
    if (r > 0 && fds[0].revents)
        take_wake(writer.has_space);
    stop_if_signalled();
    take_writer_failure();
}

void hand_over(RecordKind kind, uint64_t value, std::span<const std::span<const u_char>> parts)
{
    size_t bytes = 0;
    for (const auto &part : parts)
        bytes += part.size();
    take_writer_failure();
    // A full ring: the writer has fallen behind by all it holds. The device
    // overruns meanwhile, which the next read reports and recovers from.
    while (!writer.ring->fits(bytes)) {
        writer.loop_asleep.store(true);
        if (!writer.ring->fits(bytes))
            wait_on_writer();
        writer.loop_asleep.store(false);
    }
    writer.ring->push(kind, value, parts);
    if (!writer.threaded) {
        writer.file_writer->write_ready(*writer.ring);
        return;
    }
    if (writer.writer_asleep.load())
        wake(writer.has_data);
}

void hand_over(RecordKind kind, uint64_t value = 0)
{
    hand_over(kind, value, {});
}

} // namespace

bool writer_thread_now()
{
    return on_writer_thread;
}

void writer_start(char *orig_name, bool tostdout)
{
    struct stat st;
    // A stop gives a pipe or a terminal a little time only; whether a named
    // output is a regular file is known once it is open.
    const bool patient = tostdout && fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode);
    start_writer(new FileWriter(orig_name, tostdout), patient);
}

void writer_start_channels(const int *fds, char **names, unsigned int channels, int rtype)
{
    bool patient = true;
    for (unsigned int k = 0; k < channels; k++) {
        struct stat st;
        patient = patient && fstat(fds[k], &st) == 0 && S_ISREG(st.st_mode);
    }
    start_writer(new FileWriter(fds, names, channels, rtype), patient);
}

bool writer_open_file(const char *&name)
{
    hand_over(RecordKind::open_file);
    while (!writer.first_opened.load(std::memory_order_acquire))
        wait_on_writer();
    name = writer.first_name.c_str();
    const bool plain = writer.first_plain.load(std::memory_order_relaxed);
    if (!writer.patient)
        writer.patient = plain;
    return plain;
}

void writer_next_file()
{
    hand_over(RecordKind::open_file);
}

void writer_start_file(uint32_t count)
{
    hand_over(RecordKind::start_file, count);
}

void writer_data(const u_char *data, size_t bytes)
{
    const std::span<const u_char> part(data, bytes);
    hand_over(RecordKind::data, 0, {&part, 1});
}

void writer_channel_data(u_char *const *bufs, unsigned int channels, size_t bytes)
{
    std::array<std::span<const u_char>, max_channel_files> parts{};
    for (unsigned int k = 0; k < channels; k++)
        parts[k] = {bufs[k], bytes};
    hand_over(RecordKind::channel_data, bytes, {parts.data(), channels});
}

void writer_end_file()
{
    hand_over(RecordKind::end_file);
}

void writer_finish()
{
    hand_over(RecordKind::finish);
    if (writer.threaded) {
        while (!wait_for_writer(-1, true))
            stop_if_signalled();
        take_writer_failure();
    }
    release_writer();
}

void writer_check()
{
    take_writer_failure();
}

bool writer_running()
{
    return writer.threaded;
}

void complete_capture_file()
{
    if (!writer.ring) {
        // No capture in progress: the loop's own file, if any.
        if (file_type != FORMAT_NONE && fd >= 0 && fmt_rec_table[file_type].end) {
            fmt_rec_table[file_type].end(fd);
            fd = -1;
        }
        return;
    }
    if (!writer.threaded) {
        // The loop may be inside one of the writer's own writes (a stop
        // that broke it): the writer stays as it is, the program ends.
        writer.file_writer->complete();
        return;
    }
    if (!writer.thread)
        return; // abandoned already

    // A second stop signal from now on abandons the rest at once.
    char drained[64];
    while (stop_pipe[0] >= 0 && read(stop_pipe[0], drained, sizeof drained) > 0) {
    }
    writer.finishing.store(true, std::memory_order_release);
    wake(writer.has_data);
    if (wait_for_stopping_writer()) {
        const int status = writer.failed.load(std::memory_order_acquire);
        release_writer();
        if (status)
            throw ProgramExit{status};
        return;
    }
    // Left as it is: the writer may still be inside a write that does not
    // return; its ring and its files stay with it until the program ends.
    writer.abandoned.store(true, std::memory_order_release);
    wake(writer.has_data);
    writer.thread->detach();
    delete writer.thread;
    writer.thread = nullptr;
}

} // namespace tunkit
