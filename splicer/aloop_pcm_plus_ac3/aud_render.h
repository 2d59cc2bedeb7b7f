/* Audio render: the output end of the audio loop. Writes interleaved 16-bit PCM (or AES3 words
 * carrying AC-3 bursts) to the ALSA playback devices of the SDI output's embedded audio, up to
 * four channels a device: "plughw:APP32,2", and "plughw:APP32,3" for channels 5 to 8. In AC-3
 * mode it also sets the AES3 channel-status bits of the SDI transmitter (/dev/gv7600).
 *
 * The ALSA playback functions (aud_render_*) drive one device each through its mapped buffer.
 * Log lines go to "com.telvo.rova.audio_classes". */
#ifndef ALOOP_AUD_RENDER_H
#define ALOOP_AUD_RENDER_H

#include "audio_buffer_format_converter.h"
#include "tvo_buf_records.h"

#include <alsa/asoundlib.h>

#include <cstdint>
#include <mutex>
#include <utility>

struct aud_render_ctxt_t {
    char name[256];
    snd_pcm_t *pcm;
    snd_pcm_uframes_t period_size;
    snd_pcm_uframes_t buffer_size;
    int secs_played;
    int frames_played; /* within the current second */
    int num_channels;
    int restart;    /* reopened: the next successful write starts the device */
    int acs_enable; /* AC-3 mode: channel-status bits are written */
    int acs_last_sec;
    int acs_confirmed;
    int gv7600_fd;
    /* Held while the handle is used or replaced: a reopen by the playback thread must not
     * race a query from the media player engine's threads. */
    std::mutex lock;
};

/* Opens and sets up the device. Ends the process when it cannot (exit status 2 when it cannot
 * be opened, 3 when it cannot be set up; abort after the fatal keepalive when memory is short). */
aud_render_ctxt_t *aud_render_init(const char *name, int num_channels, int acs_enable);
void aud_render_deinit(aud_render_ctxt_t *ctx);
/* Closes and reopens the device with the same set-up; the next write starts it. */
void aud_render_reopen(aud_render_ctxt_t *ctx);
int aud_render_get_avail_play(aud_render_ctxt_t *ctx);
int aud_render_get_numframes_queued_in_alsa(aud_render_ctxt_t *ctx);
/* Starts the device; exit status 1 when it cannot be started. */
int aud_render_start_play(aud_render_ctxt_t *ctx);
/* Writes what the device can take now of buf (from its offset to its size). The frames
 * written (0: full), or a negative error. */
int writeaud_to_playback_buffer(aud_render_ctxt_t *ctx, AudioBuffer *buf);
/* Rewinds by the smaller of `frames` and what the device can rewind; the frames rewound. */
int rewind_alsa_playback_buf(aud_render_ctxt_t *ctx, int frames);

/* Register access of the SDI transmitter: one J6_SPI_IOC_PEEKPOKE per register. */
void j6spi_wr_dev(int fd, unsigned reg, const uint16_t *values, int count);
void j6spi_rd_dev(int fd, unsigned reg, uint16_t *values, int count);
/* Writes the AC-3 channel status (0x83, 0, 0, 0, 0, 0 at 0x820..0x825, then 1 at 0x802). */
void set_gv7600_acs_bits();

class AudioRender {
public:
    static constexpr int kMaxDeviceChannels = 4;

    /* Opens the device(s) and builds the converter; ends the process for a channel count
     * without a channel map (after opening the devices). */
    AudioRender(int num_channels, int ac3_enabled);
    ~AudioRender();
    AudioRender(const AudioRender &) = delete;
    AudioRender &operator=(const AudioRender &) = delete;

    int GetNumAudFramesAvailToWrite();
    /* Frames queued in the first device: safe from any thread. */
    int GetNumFramesQueuedInAlsa();
    int RenderStart();
    int RewindAlsaAudFrames(int frames);
    /* Writes the whole buffer (data from its start, size, num_channels); 0. The caller only
     * writes when the device has room for it. */
    int WriteAudio(AudioBuffer *buf);

    int NumOutBufs() const { return num_out_bufs_; }

private:
    int num_channels_;
    char dev_name_[2][64];
    aud_render_ctxt_t *ctx_[2] = {nullptr, nullptr};
    int num_in_bufs_ = 1;
    int num_out_bufs_ = 1;
    int in_channels_;
    int out_channels_[2] = {0, 0};
    unsigned char *conv_buf_[2] = {nullptr, nullptr};
    int conv_fill_[2] = {0, 0};
    int conv_limit_;
    const std::pair<int, int> *map_ = nullptr;
    AudioBufferFormatConverter *converter_ = nullptr;
};

#endif
