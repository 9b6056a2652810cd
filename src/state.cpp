// SPDX-License-Identifier: MIT
#include "state.h"

namespace tunkit {

// Defines the one instance of each state record; the short names in state.h are references bound
// to these objects, so both spellings share storage.
Settings settings;
DeviceState device;
Geometry geometry;
Buffers buffers;
TransferState transfer;
DecoderState decoder;
EncoderState encoder;
Splitting splitting;
MeterState meter;
PositionStats position_stats;
WriterState writer;

int pidfile_written = 0;

volatile sig_atomic_t recycle_capture_file = 0;
volatile sig_atomic_t stop_signal = 0;
bool stop_in_progress = false;
// While an end is still -1, poll skips it as a negative descriptor.
int stop_pipe[2] = {-1, -1};

_hwparams rhwparams = {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_S8, 1, 8000};
_hwparams hwparams = {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_UNKNOWN, 1, 8000};

} // namespace tunkit
