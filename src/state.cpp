// SPDX-License-Identifier: MIT
#include "state.h"

#include "container.h"

namespace tunkit {

const char *command = "tunout";
snd_pcm_stream_t stream = SND_PCM_STREAM_PLAYBACK;
int file_type = FORMAT_NONE;
int open_mode = 0;
int quiet_mode = 0;
int verbose = 0;
int vumeter = VUMETER_NONE;
int interleaved = 1;
int mmap_flag = 0;
int nonblock = 0;
int timelimit = 0;

snd_pcm_t *handle = nullptr;
snd_output_t *log = nullptr;
int monotonic = 0;

unsigned int period_time = 0;
unsigned int buffer_time = 0;
snd_pcm_uframes_t period_frames = 0;
snd_pcm_uframes_t buffer_frames = 0;
int avail_min = -1;
int start_delay = 0;
int stop_delay = 0;

snd_pcm_uframes_t chunk_size = 0;
size_t bits_per_sample = 0;
size_t bits_per_frame = 0;
size_t chunk_bytes = 0;
u_char *audiobuf = nullptr;
u_char *devicebuf = nullptr;

snd_pcm_sframes_t (*writei_func)(snd_pcm_t *, const void *, snd_pcm_uframes_t) = snd_pcm_writei;
snd_pcm_sframes_t (*readi_func)(snd_pcm_t *, void *, snd_pcm_uframes_t) = snd_pcm_readi;
snd_pcm_sframes_t (*writen_func)(snd_pcm_t *, void **, snd_pcm_uframes_t) = snd_pcm_writen;
snd_pcm_sframes_t (*readn_func)(snd_pcm_t *, void **, snd_pcm_uframes_t) = snd_pcm_readn;

int fd = -1;
off64_t pbrec_count = INT64_MAX;
off64_t fdcount = 0;

uint64_t dataChunkSize = 0;

size_t buffer_pos = 0;

int max_file_time = 0;
off64_t max_file_size = 0;
int use_strftime = 0;
volatile sig_atomic_t recycle_capture_file = 0;

volatile sig_atomic_t stop_signal = 0;
int stop_pipe[2] = {-1, -1};

int test_position = 0;
int test_coef = 8;
int test_nowait = 0;

int maxperc[2] = {0, 0};
time_t maxperc_time = 0;
int bitsize_warned = 0;
FILE *meter_out = stdout;

char *pidfile_name = nullptr;
int pidfile_written = 0;

_hwparams rhwparams = {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_S8, 1, 8000};
_hwparams hwparams = {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_UNKNOWN, 1, 8000};

} // namespace tunkit
