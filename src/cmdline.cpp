// SPDX-License-Identifier: MIT
// Start-up: the direction from the invocation name, the options, then either
// a listing or the transfers of all file operands on the one open device.

#include <fcntl.h>
#include <getopt.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "report.h"
#include "state.h"
#include "tunkit.h"

namespace tunkit {

namespace {

enum {
    OPT_VERSION = 1,
    OPT_PERIOD_SIZE,
    OPT_BUFFER_SIZE,
    OPT_DISABLE_RESAMPLE,
    OPT_DISABLE_CHANNELS,
    OPT_DISABLE_FORMAT,
    OPT_DISABLE_SOFTVOL,
    OPT_TEST_POSITION,
    OPT_TEST_COEF,
    OPT_TEST_NOWAIT,
    OPT_MAX_FILE_TIME,
    OPT_PROCESS_ID_FILE,
    OPT_USE_STRFTIME,
    OPT_WRITE_BUFFER,
};

constexpr char short_options[] = "hnlLD:qt:c:f:r:d:MNF:A:R:T:B:vV:IPC";

constexpr option long_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OPT_VERSION},
    {"list-devnames", no_argument, nullptr, 'n'},
    {"list-devices", no_argument, nullptr, 'l'},
    {"list-pcms", no_argument, nullptr, 'L'},
    {"device", required_argument, nullptr, 'D'},
    {"quiet", no_argument, nullptr, 'q'},
    {"file-type", required_argument, nullptr, 't'},
    {"channels", required_argument, nullptr, 'c'},
    {"format", required_argument, nullptr, 'f'},
    {"rate", required_argument, nullptr, 'r'},
    {"duration", required_argument, nullptr, 'd'},
    {"mmap", no_argument, nullptr, 'M'},
    {"nonblock", no_argument, nullptr, 'N'},
    {"period-time", required_argument, nullptr, 'F'},
    {"period-size", required_argument, nullptr, OPT_PERIOD_SIZE},
    {"avail-min", required_argument, nullptr, 'A'},
    {"start-delay", required_argument, nullptr, 'R'},
    {"stop-delay", required_argument, nullptr, 'T'},
    {"buffer-time", required_argument, nullptr, 'B'},
    {"buffer-size", required_argument, nullptr, OPT_BUFFER_SIZE},
    {"verbose", no_argument, nullptr, 'v'},
    {"vumeter", required_argument, nullptr, 'V'},
    {"separate-channels", no_argument, nullptr, 'I'},
    {"playback", no_argument, nullptr, 'P'},
    {"capture", no_argument, nullptr, 'C'},
    {"disable-resample", no_argument, nullptr, OPT_DISABLE_RESAMPLE},
    {"disable-channels", no_argument, nullptr, OPT_DISABLE_CHANNELS},
    {"disable-format", no_argument, nullptr, OPT_DISABLE_FORMAT},
    {"disable-softvol", no_argument, nullptr, OPT_DISABLE_SOFTVOL},
    {"test-position", no_argument, nullptr, OPT_TEST_POSITION},
    {"test-coef", required_argument, nullptr, OPT_TEST_COEF},
    {"test-nowait", no_argument, nullptr, OPT_TEST_NOWAIT},
    {"max-file-time", required_argument, nullptr, OPT_MAX_FILE_TIME},
    {"process-id-file", required_argument, nullptr, OPT_PROCESS_ID_FILE},
    {"use-strftime", no_argument, nullptr, OPT_USE_STRFTIME},
    {"write-buffer", required_argument, nullptr, OPT_WRITE_BUFFER},
    {nullptr, 0, nullptr, 0},
};

void usage()
{
    printf(_("Usage: %s [OPTION]... [FILE]...\n"
             "\n"
             "-h, --help              help\n"
             "    --version           print current version\n"
             "-l, --list-devices      list all soundcards and digital audio devices\n"
             "-L, --list-pcms         list device names\n"
             "-D, --device=NAME       select PCM by name\n"
             "-q, --quiet             quiet mode\n"
             "-t, --file-type TYPE    file type (voc, wav, raw or au)\n"
             "-c, --channels=#        channels\n"
             "-f, --format=FORMAT     sample format (case insensitive)\n"
             "-r, --rate=#            sample rate\n"
             "-d, --duration=#        interrupt after # seconds\n"
             "-M, --mmap              mmap stream\n"
             "-N, --nonblock          nonblocking mode\n"
             "-F, --period-time=#     distance between interrupts is # microseconds\n"
             "-B, --buffer-time=#     buffer duration is # microseconds\n"
             "    --period-size=#     distance between interrupts is # frames\n"
             "    --buffer-size=#     buffer duration is # frames\n"
             "-A, --avail-min=#       min available space for wakeup is # microseconds\n"
             "-R, --start-delay=#     delay for automatic PCM start is # microseconds \n"
             "                        (relative to buffer size if <= 0)\n"
             "-T, --stop-delay=#      delay for automatic PCM stop is # microseconds from xrun\n"
             "-v, --verbose           show PCM structure and setup (accumulative)\n"
             "-V, --vumeter=TYPE      enable VU meter (TYPE: mono or stereo)\n"
             "-I, --separate-channels one file for each channel\n"
             "    --disable-resample  disable automatic rate resample\n"
             "    --disable-channels  disable automatic channel conversions\n"
             "    --disable-format    disable automatic format conversions\n"
             "    --disable-softvol   disable software volume control (softvol)\n"
             "    --test-position     test ring buffer position\n"
             "    --test-coef=#\t test coeficient for ring buffer position (default 8)\n"
             "                        expression for validation is: coef * (buffer_size / 2)\n"
             "    --test-nowait       do not wait for ring buffer - eats whole CPU\n"
             "    --max-file-time=#   start another output file when the old file has recorded\n"
             "                        for this many seconds\n"
             "    --process-id-file   write the process ID here\n"
             "    --use-strftime      apply the strftime facility to the output file name\n"
             "    --write-buffer=#    hold up to # seconds of a capture in memory while the\n"
             "                        output stalls (default 4; 0 writes in the capture loop)\n"),
           command);
    printf("%s", _("Recognized sample formats are:"));
    // Every format the extend module knows, U18_3BE included.
    for (int k = 0; k < format_info_rows; ++k) {
        if (const char *s = snd_pcm_format_name(static_cast<snd_pcm_format_t>(k)))
            printf(" %s", s);
    }
    printf("%s", _("\nSome of these may not be available on selected hardware\n"));
    printf("%s", _("The available format shortcuts are:\n"));
    printf("%s", _("-f cd (16 bit little endian, 44100, stereo)\n"));
    printf("%s", _("-f cdr (16 bit big endian, 44100, stereo)\n"));
    printf("%s", _("-f dat (16 bit little endian, 48000, stereo)\n"));
}

void version()
{
    printf("%s: version " TUNKIT_VERSION " by the tunkit developers\n", command);
}

// The message catalogues: beside the executable when the tool was installed
// under another prefix (a staged or relocated install) or runs from its build
// tree, else where the build was configured to put them.
std::string catalogue_dir()
{
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string dir(exe, static_cast<size_t>(n));
        dir.erase(dir.find_last_of('/') + 1);
        for (const char *relative : {"../share/locale", "share/locale"}) {
            std::string candidate = dir + relative;
            struct stat st;
            if (stat(candidate.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                return candidate;
        }
    }
    return TUNKIT_LOCALEDIR;
}

// A numeric argument, read in 64 bits on every target so that its range is
// checked before it is narrowed: strtoll in base 0 (decimal, 0x-hexadecimal,
// 0-octal) with an optional sign. False unless the whole argument is one such
// number that fits 64 bits: a mistyped "x", "1.5", "2x", an empty argument or
// a blank before the number would otherwise set a quite different value.
bool number(const char *arg, long long &value)
{
    if (*arg == '\0' || isspace(static_cast<unsigned char>(*arg)))
        return false;
    char *end = nullptr;
    errno = 0;
    value = strtoll(arg, &end, 0);
    return errno != ERANGE && end != arg && *end == '\0';
}

// Options that only store a value: a flag, a bit of the open mode, or a number.
struct FlagOption {
    int code;
    int *target;
    int value;
};
constexpr FlagOption flag_options[] = {
    {'q', &quiet_mode, 1},
    {'M', &mmap_flag, 1},
    {'I', &interleaved, 0},
    {OPT_TEST_POSITION, &test_position, 1},
    {OPT_TEST_NOWAIT, &test_nowait, 1},
    {OPT_USE_STRFTIME, &use_strftime, 1},
};

struct ModeOption {
    int code;
    int bit;
};
constexpr ModeOption mode_options[] = {
    {OPT_DISABLE_RESAMPLE, SND_PCM_NO_AUTO_RESAMPLE},
    {OPT_DISABLE_CHANNELS, SND_PCM_NO_AUTO_CHANNELS},
    {OPT_DISABLE_FORMAT, SND_PCM_NO_AUTO_FORMAT},
    {OPT_DISABLE_SOFTVOL, SND_PCM_NO_SOFTVOL},
};

// A number is stored only when its target can hold the whole value, and a
// time in seconds only when it is no less than 0 (0 is no limit).
struct NumberOption {
    int code;
    const char *name; // the long option, for the refusal
    std::variant<int *, unsigned int *, snd_pcm_uframes_t *> target;
    bool seconds = false;
};
constexpr NumberOption number_options[] = {
    {'d', "duration", &timelimit, true},
    {'F', "period-time", &period_time},
    {OPT_PERIOD_SIZE, "period-size", &period_frames},
    {'A', "avail-min", &avail_min},
    {'R', "start-delay", &start_delay},
    {'T', "stop-delay", &stop_delay},
    {'B', "buffer-time", &buffer_time},
    {OPT_BUFFER_SIZE, "buffer-size", &buffer_frames},
    {OPT_MAX_FILE_TIME, "max-file-time", &max_file_time, true},
};

// Stores value when the target's type holds it whole.
template <typename T> bool store_whole(T *target, long long value)
{
    if (!std::in_range<T>(value))
        return false;
    *target = static_cast<T>(value);
    return true;
}

// The row of an option that only stores a number, nullptr for the others.
const NumberOption *number_option(int code)
{
    for (const NumberOption &n : number_options) {
        if (n.code == code)
            return &n;
    }
    return nullptr;
}

// Stores the number; false when its setting cannot hold it whole.
bool store_number(const NumberOption &n, const char *arg)
{
    long long value = 0;
    return number(arg, value) && (!n.seconds || value >= 0) &&
           std::visit([value](auto *target) { return store_whole(target, value); }, n.target);
}

// Stores the value of an option that sets a flag or a bit of the open mode;
// false for the others.
bool store_setting(int code)
{
    for (const FlagOption &f : flag_options) {
        if (f.code == code) {
            *f.target = f.value;
            return true;
        }
    }
    for (const ModeOption &m : mode_options) {
        if (m.code == code) {
            open_mode |= m.bit;
            return true;
        }
    }
    return false;
}

void choose_capture()
{
    stream = SND_PCM_STREAM_CAPTURE;
    command = "tunin";
    start_delay = 1;
}

struct PcmInfoFree {
    void operator()(snd_pcm_info_t *p) const { snd_pcm_info_free(p); }
};

// Standard descriptors the caller left closed are opened on /dev/null. A
// file or device opened later would otherwise take the free number, and the
// messages and the meter written to it would land in its data.
bool open_standard_descriptors()
{
    for (const int std_fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(std_fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is std_fd itself: the lower ones are open.
        const int opened = open("/dev/null", std_fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != std_fd) {
            perror("/dev/null");
            return false;
        }
    }
    return true;
}

// Whether the capture's audio goes to standard output: no operand (for an
// interleaved capture), "-", or a name of the file that standard output is
// open on, such as /dev/stdout.
bool captures_to_stdout(char **names, int count)
{
    if (count == 0)
        return interleaved != 0;
    struct stat out;
    const bool out_open = fstat(STDOUT_FILENO, &out) == 0;
    for (int k = 0; k < count; k++) {
        if (interleaved && strcmp(names[k], "-") == 0)
            return true;
        struct stat st;
        if (out_open && stat(names[k], &st) == 0 && st.st_dev == out.st_dev &&
            st.st_ino == out.st_ino)
            return true;
    }
    return false;
}

// The start-up steps report their errors as main's (`at`: the place in
// main that took the step).
using Where = std::source_location;

// Help, version and listings are the result of their run: when standard
// output does not take them (a full disk, a closed descriptor) the run failed.
int standard_output_status(Where at)
{
    if (fflush(stdout) == 0 && ferror(stdout) == 0)
        return 0;
    error(Site(N_("write error on standard output: %s"), at), strerror(errno));
    return 1;
}

// Sound data on a terminal is only noise on the screen, and can leave the
// terminal in a state of its own: a recording goes to a file or a pipe.
bool recording_output_allowed(Where at = Where::current())
{
    if (!isatty(STDOUT_FILENO))
        return true;
    error(Site(N_("standard output is a terminal: give a file name or redirect standard output "
                  "to a file or a pipe"),
               at));
    return false;
}

void set_up_messages()
{
    setlocale(LC_ALL, "");
    bindtextdomain("tunkit", catalogue_dir().c_str());
    textdomain("tunkit");
}

// The direction and the program name of the messages come from the name the
// program was started under.
bool choose_direction(const char *invoked, Where at = Where::current())
{
    command = invoked;
    if (strstr(invoked, "tunin")) {
        choose_capture();
        file_type = FORMAT_WAVE;
    } else if (strstr(invoked, "tunout")) {
        stream = SND_PCM_STREAM_PLAYBACK;
        command = "tunout";
    } else {
        error(Site(N_("command should be named either tunin or tunout"), at));
        return false;
    }
    return true;
}

// What the command line asks for besides the settings of the transfers.
struct Request {
    const char *pcm_name = "default";
    bool device_list = false;
    bool pcm_list = false;
};

bool take_file_type(const char *arg, Where at)
{
    file_type = FORMAT_NONE;
    for (int type = 0; type < fmt_rec_rows; type++) {
        for (const char *name : fmt_rec_table[type].names) {
            if (name && strcasecmp(arg, name) == 0)
                file_type = type;
        }
    }
    if (file_type == FORMAT_NONE) {
        error(Site(N_("unrecognized file format %s"), at), arg);
        return false;
    }
    file_type_given = true;
    return true;
}

bool take_channels(const char *arg, Where at)
{
    long long channels = 0;
    if (!number(arg, channels) || channels < 1 || channels > 32) {
        error(Site(N_("value %s for channels is invalid"), at), arg);
        return false;
    }
    rhwparams.channels = static_cast<unsigned int>(channels);
    return true;
}

// -f: a sample format name, or one of the shorthands cd, cdr and dat.
void take_format(const char *arg, Where at)
{
    const snd_pcm_format_t cd_format =
        file_type == FORMAT_AU ? SND_PCM_FORMAT_S16_BE : SND_PCM_FORMAT_S16_LE;
    if (strcasecmp(arg, "cd") == 0 || strcasecmp(arg, "cdr") == 0) {
        rhwparams.format = strcasecmp(arg, "cdr") == 0 ? SND_PCM_FORMAT_S16_BE : cd_format;
        rhwparams.rate = 44100;
        rhwparams.channels = 2;
    } else if (strcasecmp(arg, "dat") == 0) {
        rhwparams.format = cd_format;
        rhwparams.rate = 48000;
        rhwparams.channels = 2;
    } else {
        rhwparams.format = snd_pcm_format_value(arg);
        if (rhwparams.format == SND_PCM_FORMAT_UNKNOWN)
            fatal(Site(N_("wrong extended format '%s'"), at), arg);
        // Compressed and special formats (MPEG, GSM, G.723, ...) have
        // no size per sample: no chunk, count or buffer can be
        // measured in them, and the library aborts when asked to.
        if (snd_pcm_format_physical_width(rhwparams.format) <= 0)
            fatal(Site(N_("sample format '%s' has no fixed sample size"), at), arg);
    }
}

bool take_rate(const char *arg, Where at)
{
    long long rate = 0;
    const bool read = number(arg, rate);
    // A value below 300 is in kHz and is shown scaled; one too
    // negative to scale is out of range as it stands.
    const bool khz = read && rate < 300 && rate > LLONG_MIN / 1000;
    if (khz)
        rate *= 1000;
    if (!read || rate < 2000 || rate > 192000) {
        error(Site(N_("bad speed value %s"), at), khz ? std::to_string(rate).c_str() : arg);
        return false;
    }
    rhwparams.rate = static_cast<unsigned int>(rate);
    return true;
}

// At most an hour of the stream waits in memory.
bool take_write_buffer(const char *arg, Where at)
{
    constexpr long long most = 3600;
    long long seconds = 0;
    if (!number(arg, seconds) || seconds < 0 || seconds > most) {
        error(Site(N_("value %s for %s is invalid"), at), arg, "write-buffer");
        return false;
    }
    write_buffer = static_cast<int>(seconds);
    return true;
}

bool take_test_coef(const char *arg, Where at)
{
    long long coef = 0;
    if (!number(arg, coef) || !std::in_range<int>(coef)) {
        error(Site(N_("value %s for %s is invalid"), at), arg, "test-coef");
        return false;
    }
    test_coef = std::max(static_cast<int>(coef), 1);
    return true;
}

// Options that only set a flag or a mode.
bool take_switch(int c)
{
    switch (c) {
    case 'N':
        nonblock = 1;
        open_mode |= SND_PCM_NONBLOCK;
        return true;
    case 'v':
        if (++verbose >= 2 && vumeter == VUMETER_NONE)
            vumeter = VUMETER_MONO;
        return true;
    case 'V':
        vumeter = optarg[0] == 's'   ? VUMETER_STEREO
                  : optarg[0] == 'm' ? VUMETER_MONO
                                     : VUMETER_NONE;
        return true;
    case 'P':
        stream = SND_PCM_STREAM_PLAYBACK;
        command = "tunout";
        return true;
    case 'C':
        choose_capture();
        if (file_type == FORMAT_NONE)
            file_type = FORMAT_WAVE;
        return true;
    case OPT_PROCESS_ID_FILE:
        pidfile_name = optarg;
        return true;
    default:
        return false;
    }
}

// Acts on one option; the exit status when the program ends with it.
std::optional<int> take_option(int c, Request &request, Where at)
{
    if (const NumberOption *n = number_option(c)) {
        if (!store_number(*n, optarg)) {
            error(Site(N_("value %s for %s is invalid"), at), optarg, n->name);
            return 1;
        }
        return std::nullopt;
    }
    if (store_setting(c) || take_switch(c))
        return std::nullopt;
    bool taken = true;
    switch (c) {
    case 'h':
        usage();
        return standard_output_status(at);
    case OPT_VERSION:
        version();
        return standard_output_status(at);
    case 'n': // device names: the PCM names the configuration defines
    case 'L':
        request.pcm_list = true;
        break;
    case 'l':
        request.device_list = true;
        break;
    case 'D':
        request.pcm_name = optarg;
        break;
    case 't':
        taken = take_file_type(optarg, at);
        break;
    case 'c':
        taken = take_channels(optarg, at);
        break;
    case 'f':
        take_format(optarg, at);
        break;
    case 'r':
        taken = take_rate(optarg, at);
        break;
    case OPT_TEST_COEF:
        taken = take_test_coef(optarg, at);
        break;
    case OPT_WRITE_BUFFER:
        taken = take_write_buffer(optarg, at);
        break;
    default:
        fprintf(stderr, _("Try `%s --help' for more information.\n"), command);
        return 1;
    }
    return taken ? std::nullopt : std::optional<int>(1);
}

// All options, in order; the exit status when the program ends with one.
std::optional<int> read_options(int argc, char *argv[], Request &request,
                                Where at = Where::current())
{
    rhwparams.format = SND_PCM_FORMAT_U8;
    rhwparams.rate = 8000;
    rhwparams.channels = 1;
    int c;
    int option_index;
    while ((c = getopt_long(argc, argv, short_options, long_options, &option_index)) != -1) {
        if (const std::optional<int> status = take_option(c, request, at))
            return status;
    }
    return std::nullopt;
}

[[noreturn]] void run_listings(const Request &request, Where at = Where::current())
{
    if (request.pcm_list)
        pcm_list();
    if (request.device_list)
        device_list();
    snd_output_close(log);
    snd_config_update_free_global();
    prg_exit(standard_output_status(at));
}

bool open_device(const char *pcm_name, snd_pcm_info_t *info, Where at = Where::current())
{
    int open_err = snd_pcm_open(&handle, pcm_name, stream, open_mode);
    if (open_err < 0) {
        handle = nullptr;
        error(Site(N_("audio open error: %s"), at), snd_strerror(open_err));
        return false;
    }
    if ((open_err = snd_pcm_info(handle, info)) < 0) {
        error(Site(N_("info error: %s"), at), snd_strerror(open_err));
        return false;
    }
    if (nonblock && (open_err = snd_pcm_nonblock(handle, 1)) < 0) {
        error(Site(N_("nonblock setting error: %s"), at), snd_strerror(open_err));
        return false;
    }
    return true;
}

bool allocate_buffers(Where at = Where::current())
{
    chunk_size = 1024;
    hwparams = rhwparams;
    // Zeroed until set_params knows the format and fills them with its silence.
    audiobuf = static_cast<u_char *>(calloc(1024, 1));
    devicebuf = static_cast<u_char *>(calloc(1024, 1));
    if (!audiobuf || !devicebuf) {
        error(Site(N_("not enough memory"), at));
        return false;
    }
    return true;
}

void choose_transfer_calls()
{
    if (mmap_flag) {
        writei_func = snd_pcm_mmap_writei;
        readi_func = snd_pcm_mmap_readi;
        writen_func = snd_pcm_mmap_writen;
        readn_func = snd_pcm_mmap_readn;
    } else {
        writei_func = snd_pcm_writei;
        readi_func = snd_pcm_readi;
        writen_func = snd_pcm_writen;
        readn_func = snd_pcm_readn;
    }
}

// One transfer per operand (standard input or output without one), or one
// for all operands with a file per channel.
void run_transfers(char **names, int count)
{
    const bool capturing = stream == SND_PCM_STREAM_CAPTURE;
    if (!interleaved) {
        if (capturing)
            capturev(names, static_cast<unsigned int>(count));
        else
            playbackv(names, static_cast<unsigned int>(count));
        return;
    }
    if (count == 0) {
        if (capturing)
            capture(nullptr);
        else
            playback(nullptr);
    }
    for (int k = 0; k < count; k++) {
        if (capturing)
            capture(names[k]);
        else
            playback(names[k]);
    }
}

// The normal end: the device and the buffers are released.
[[noreturn]] void finish()
{
    if (verbose == 2)
        fputc('\n', meter_out);
    snd_pcm_close(handle);
    handle = nullptr;
    free(audiobuf);
    audiobuf = nullptr;
    free(devicebuf);
    devicebuf = nullptr;
    snd_output_close(log);
    snd_config_update_free_global();
    prg_exit(0);
}

} // namespace

int main(int argc, char *argv[])
{
    if (!open_standard_descriptors())
        return 1;
    set_up_messages();

    snd_pcm_info_t *raw_info = nullptr;
    if (snd_pcm_info_malloc(&raw_info) < 0) {
        error("not enough memory");
        return 1;
    }
    const std::unique_ptr<snd_pcm_info_t, PcmInfoFree> info(raw_info);

    [[maybe_unused]] const int err = snd_output_stdio_attach(&log, stderr, 0);
    assert(err >= 0);

    if (!choose_direction(argv[0]))
        return 1;
    Request request;
    if (const std::optional<int> status = read_options(argc, argv, request))
        return *status;
    if (request.device_list || request.pcm_list)
        run_listings(request);

    char **operands = argv + optind;
    const int operand_count = argc - optind;
    const bool to_stdout =
        stream == SND_PCM_STREAM_CAPTURE && captures_to_stdout(operands, operand_count);
    if (to_stdout && !recording_output_allowed())
        return 1;

    if (!open_device(request.pcm_name, info.get()) || !allocate_buffers())
        return 1;
    choose_transfer_calls();
    if (pidfile_name && !write_pidfile(operands, operand_count))
        return 1;
    install_signal_handlers();

    // The meter must not land in the audio stream it measures.
    if (to_stdout)
        meter_out = stderr;

    run_transfers(operands, operand_count);
    finish();
}

} // namespace tunkit
