#include "aud_render.h"

#include "sdirx_ioctl.h"
#include "tvo_dev.h"
#include "tvo_log.h"
#include "tvo_relay.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#define AREND_CAT "com.telvo.rova.audio_classes"

namespace {

constexpr unsigned kRate = 48000;
constexpr snd_pcm_uframes_t kPeriodFrames = 1024;
/* frames of ring per channel asked of the device: four seconds a channel */
constexpr snd_pcm_uframes_t kBufferFramesPerChannel = 192000;
constexpr int kSampleBytes = 2;
/* bytes per channel of each conversion buffer (two seconds of 48 kHz, 16-bit, doubled) */
constexpr int kConvBytesPerChannel = 384000;

constexpr const char *kGv7600 = "/dev/gv7600";
constexpr unsigned kAcsFirstReg = 0x820; /* AES3 channel-status registers of the transmitter */
constexpr unsigned kAcsUpdateReg = 0x802;
constexpr int kAcsRegs = 6;
constexpr uint16_t kAcsValues[kAcsRegs] = {0x83, 0, 0, 0, 0, 0};
constexpr int kAcsConfirmations = 3; /* read-backs that end the channel-status writes */
constexpr int kAcsIntervalSecs = 2;  /* written again once more than this many seconds played */

/* Channel maps of the render: one input buffer spread over the devices. */
struct ChannelMap {
    int in_bufs;
    int out_bufs;
    int channels;
    std::pair<int, int> pairs[8];
};

const ChannelMap kMaps[] = {
    {1, 2, 8, {{1, 1}, {2, 2}, {3, 5}, {4, 6}, {5, 3}, {6, 4}, {7, 7}, {8, 8}}},
    {1, 2, 6, {{1, 1}, {2, 2}, {3, 5}, {4, 3}, {5, 4}, {6, 6}}},
    {1, 1, 4, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
    {1, 1, 2, {{1, 1}, {2, 2}}},
};

/* Hardware set-up of the open device, then prepare: 0 or the first error. */
int alsa_init_handle(aud_render_ctxt_t *ctx)
{
    snd_pcm_hw_params_t *hw;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_t *pcm = ctx->pcm;
    int e;
    if ((e = snd_pcm_hw_params_any(pcm, hw)) < 0 ||
        (e = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_MMAP_INTERLEAVED)) < 0 ||
        (e = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE)) < 0 ||
        (e = snd_pcm_hw_params_set_channels(pcm, hw, (unsigned)ctx->num_channels)) < 0)
        return e;
    unsigned rate = kRate;
    if ((e = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr)) < 0)
        return e;
    snd_pcm_uframes_t buffer = (snd_pcm_uframes_t)ctx->num_channels * kBufferFramesPerChannel;
    if ((e = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer)) < 0) {
        TVO_LOG(AREND_CAT, 300, "set buffer size failed with error code %d ", e);
        return e;
    }
    TVO_LOG(AREND_CAT, 600, "ALSA playback buffer size set to %lu ", (unsigned long)buffer);
    snd_pcm_uframes_t period = ctx->period_size;
    if ((e = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr)) < 0)
        return e;
    TVO_LOG(AREND_CAT, 600, "period size set is %lu bytes ", (unsigned long)period * 4);
    if ((e = snd_pcm_hw_params(pcm, hw)) < 0)
        return e;
    if ((e = snd_pcm_hw_params_get_buffer_size(hw, &buffer)) < 0)
        return e;
    ctx->buffer_size = buffer;
    TVO_LOG(AREND_CAT, 600, "%s:%s bufsize= delay*2 = %d bytes", "playback", ctx->name, (int)(buffer * 2));
    if ((e = snd_pcm_prepare(pcm)) < 0) {
        TVO_LOG(AREND_CAT, 300, "snd_pcm_prepare for %s failed with error code %d ", "playback", e);
        return e;
    }
    return 0;
}

/* Opens and sets up ctx->pcm; ends the process when it cannot (2: open, 3: set-up). */
void open_device(aud_render_ctxt_t *ctx, const char *open_failed, const char *setup_failed)
{
    int e = snd_pcm_open(&ctx->pcm, ctx->name, SND_PCM_STREAM_PLAYBACK, 0);
    if (e < 0) {
        ctx->pcm = nullptr;
        TVO_LOG(AREND_CAT, 0, "%s", open_failed);
        exit(2);
    }
    if (alsa_init_handle(ctx) < 0) {
        TVO_LOG(AREND_CAT, 0, "%s", setup_failed);
        exit(3);
    }
}

void reopen_locked(aud_render_ctxt_t *ctx)
{
    if (ctx->pcm)
        snd_pcm_close(ctx->pcm);
    ctx->pcm = nullptr;
    open_device(ctx, "snd_pcm_open failed ABORTING", "alsa_init_handle FAILED ABORTING");
    TVO_LOG(AREND_CAT, 600, "ALSA reopen complete SUCCESS:%s", ctx->name);
    ctx->restart = 1;
}

int start_locked(aud_render_ctxt_t *ctx)
{
    TVO_LOG(AREND_CAT, 600, "Starting audio playback now");
    const int e = snd_pcm_start(ctx->pcm);
    if (e < 0) {
        TVO_LOG(AREND_CAT, 300, "pcm start failed for play back with err code %d", e);
        TVO_LOG(AREND_CAT, 300, "Err: %s", snd_strerror(e));
        exit(1);
    }
    return 0;
}

/* Free frames. An underrun (the device stopped in XRUN) is mended by a reopen, which leaves an
 * empty device that starts again on the next write; other errors end the process. */
snd_pcm_sframes_t avail_locked(aud_render_ctxt_t *ctx, const char *who)
{
    snd_pcm_sframes_t avail = snd_pcm_avail_update(ctx->pcm);
    if (avail == -EPIPE) {
        TVO_LOG(AREND_CAT, 300, "playback avail update failed with error %d ", (int)avail);
        reopen_locked(ctx);
        avail = snd_pcm_avail_update(ctx->pcm);
    }
    if (avail < 0) {
        TVO_LOG(AREND_CAT, 300, "In %s: snd_pcm_avail_update failed with error %d ABORTING ", who, (int)avail);
        SPLICER_relayKeepaliveSendFatalSate();
        abort();
    }
    return avail;
}

void count_played(aud_render_ctxt_t *ctx, int frames)
{
    ctx->frames_played += frames;
    while (ctx->frames_played > (int)kRate) {
        ctx->frames_played -= (int)kRate;
        ctx->secs_played++;
    }
}

/* Channel-status bits, until the transmitter has confirmed them often enough. */
void acs_update(aud_render_ctxt_t *ctx)
{
    if (!ctx->acs_enable || ctx->acs_confirmed >= kAcsConfirmations ||
        ctx->secs_played - ctx->acs_last_sec <= kAcsIntervalSecs)
        return;
    printf("Calling ACS set %d %d\n", ctx->secs_played, ctx->acs_last_sec);
    set_gv7600_acs_bits();
    ctx->acs_last_sec = ctx->secs_played;
    ctx->gv7600_fd = tvo_open(kGv7600, O_RDWR);
    if (ctx->gv7600_fd < 0)
        return;
    uint16_t got[kAcsRegs] = {0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff};
    j6spi_rd_dev(ctx->gv7600_fd, kAcsFirstReg, got, kAcsRegs);
    tvo_close(ctx->gv7600_fd);
    ctx->gv7600_fd = -1;
    if (memcmp(got, kAcsValues, sizeof got) == 0)
        ctx->acs_confirmed++;
}

/* One pass of the write on the current handle: the frames written, 0 when full, or the
 * error after its log line and a reopen. */
int write_once(aud_render_ctxt_t *ctx, AudioBuffer *buf)
{
    snd_pcm_sframes_t avail = snd_pcm_avail_update(ctx->pcm);
    if (avail < 0) {
        TVO_LOG(AREND_CAT, 300, "playback avail update failed with error %d ", (int)avail);
        reopen_locked(ctx);
        return (int)avail;
    }
    if (avail == 0)
        return 0;

    acs_update(ctx);

    const int frame_bytes = ctx->num_channels * kSampleBytes;
    snd_pcm_uframes_t frames = (snd_pcm_uframes_t)std::max(0, (buf->size - buf->offset) / frame_bytes);
    const snd_pcm_channel_area_t *areas;
    snd_pcm_uframes_t area_off;
    int e = snd_pcm_mmap_begin(ctx->pcm, &areas, &area_off, &frames);
    if (e < 0) {
        reopen_locked(ctx);
        TVO_LOG(AREND_CAT, 300, "mmap begin for playback pcm with error code %d ", e);
        return e;
    }
    if (frames > 0) {
        snd_pcm_channel_area_t src[AudioBufferFormatConverter::kMaxChannels];
        for (int c = 0; c < ctx->num_channels && c < AudioBufferFormatConverter::kMaxChannels; c++) {
            src[c].addr = buf->data + buf->offset;
            src[c].first = (unsigned)(c * kSampleBytes * 8);
            src[c].step = (unsigned)(frame_bytes * 8);
        }
        e = snd_pcm_areas_copy(areas, area_off, src, 0, (unsigned)ctx->num_channels, frames, SND_PCM_FORMAT_S16_LE);
        if (e < 0) {
            TVO_LOG(AREND_CAT, 300, "area copy failed with error:%s frame_to_copy=%d", snd_strerror(e), (int)frames);
            reopen_locked(ctx);
            return e;
        }
    }
    const snd_pcm_sframes_t done = snd_pcm_mmap_commit(ctx->pcm, area_off, frames);
    if (done < 0 || (snd_pcm_uframes_t)done != frames) {
        TVO_LOG(AREND_CAT, 300, "mmap commit for playback failed with error code %d ", (int)done);
        reopen_locked(ctx);
        return (int)done;
    }
    count_played(ctx, (int)frames);
    if (frames > 0 && ctx->restart) {
        start_locked(ctx);
        ctx->restart = 0;
    }
    return (int)frames;
}

} // namespace

/* --------------------------------------------------------------- ALSA playback functions */

aud_render_ctxt_t *aud_render_init(const char *name, int num_channels, int acs_enable)
{
    aud_render_ctxt_t *ctx = new (std::nothrow) aud_render_ctxt_t();
    if (!ctx) {
        TVO_LOG(AREND_CAT, 0, "In %s: malloc FAILED.. ABORTING", "aud_render_init");
        SPLICER_relayKeepaliveSendFatalSate();
        abort();
    }
    snprintf(ctx->name, sizeof ctx->name, "%s", name ? name : "");
    ctx->num_channels = num_channels;
    ctx->acs_enable = acs_enable;
    ctx->acs_last_sec = -10;
    ctx->gv7600_fd = -1;
    ctx->period_size = kPeriodFrames;
    open_device(ctx, "snd_pcm_open failed", "alsa_init_handle FAILED");
    TVO_LOG(AREND_CAT, 600, "ALSA setup complete SUCCESS:%s", "aud_render_init");
    printf("ALSA setup complete SUCCESS:%s\n", "aud_render_init");
    return ctx;
}

void aud_render_deinit(aud_render_ctxt_t *ctx)
{
    if (!ctx)
        return;
    {
        std::lock_guard<std::mutex> g(ctx->lock);
        if (ctx->pcm)
            snd_pcm_close(ctx->pcm);
        ctx->pcm = nullptr;
    }
    delete ctx;
}

void aud_render_reopen(aud_render_ctxt_t *ctx)
{
    std::lock_guard<std::mutex> g(ctx->lock);
    reopen_locked(ctx);
}

int aud_render_get_avail_play(aud_render_ctxt_t *ctx)
{
    std::lock_guard<std::mutex> g(ctx->lock);
    return (int)avail_locked(ctx, "aud_render_get_avail_play");
}

int aud_render_get_numframes_queued_in_alsa(aud_render_ctxt_t *ctx)
{
    std::lock_guard<std::mutex> g(ctx->lock);
    const snd_pcm_sframes_t avail = avail_locked(ctx, "aud_render_get_numframes_queued_in_alsa");
    return (int)((snd_pcm_sframes_t)ctx->buffer_size - avail);
}

int aud_render_start_play(aud_render_ctxt_t *ctx)
{
    std::lock_guard<std::mutex> g(ctx->lock);
    return start_locked(ctx);
}

int writeaud_to_playback_buffer(aud_render_ctxt_t *ctx, AudioBuffer *buf)
{
    std::lock_guard<std::mutex> g(ctx->lock);
    int r = write_once(ctx, buf);
    /* An underrun was mended by the reopen: the fresh device takes the frames. */
    if (r == -EPIPE)
        r = write_once(ctx, buf);
    return r;
}

int rewind_alsa_playback_buf(aud_render_ctxt_t *ctx, int frames)
{
    std::lock_guard<std::mutex> g(ctx->lock);
    if (frames <= 0)
        return 0;
    const snd_pcm_sframes_t can = snd_pcm_rewindable(ctx->pcm);
    if (can < 0)
        return (int)can;
    const snd_pcm_uframes_t n = std::min((snd_pcm_uframes_t)frames, (snd_pcm_uframes_t)can);
    if (n == 0)
        return 0;
    return (int)snd_pcm_rewind(ctx->pcm, n);
}

/* ------------------------------------------------------------- SDI transmitter registers */

namespace {

void peekpoke(int fd, uint32_t flags, unsigned reg, uint16_t *value)
{
    j6_spi_peekpoke r = {flags, reg, value ? *value : 0u};
    const int rc = tvo_ioctl(fd, J6_SPI_IOC_PEEKPOKE, &r);
    if (rc < 0) {
        const int err = errno;
        fprintf(stderr, "Error: J6_SPI_IOC_PEEKPOKE returns %d(%s)\n", err, strerror(err));
        return;
    }
    if (!(flags & J6_SPI_PEEKPOKE_WRITE) && value)
        *value = (uint16_t)r.data;
}

} // namespace

void j6spi_wr_dev(int fd, unsigned reg, const uint16_t *values, int count)
{
    for (int k = 0; k < count; k++) {
        uint16_t v = values[k];
        peekpoke(fd, J6_SPI_PEEKPOKE_WRITE, reg + (unsigned)k, &v);
    }
}

void j6spi_rd_dev(int fd, unsigned reg, uint16_t *values, int count)
{
    for (int k = 0; k < count; k++)
        peekpoke(fd, 0, reg + (unsigned)k, &values[k]);
}

void set_gv7600_acs_bits()
{
    const int fd = tvo_open(kGv7600, O_RDWR);
    if (fd < 0)
        return;
    j6spi_wr_dev(fd, kAcsFirstReg, kAcsValues, kAcsRegs);
    const uint16_t update = 1;
    j6spi_wr_dev(fd, kAcsUpdateReg, &update, 1);
    tvo_close(fd);
}

/* --------------------------------------------------------------------------- AudioRender */

AudioRender::AudioRender(int num_channels, int ac3_enabled) : num_channels_(num_channels), in_channels_(num_channels)
{
    snprintf(dev_name_[0], sizeof dev_name_[0], "%s", "plughw:APP32,2");
    snprintf(dev_name_[1], sizeof dev_name_[1], "%s", "plughw:APP32,3");
    out_channels_[0] = std::min(num_channels, kMaxDeviceChannels);
    ctx_[0] = aud_render_init(dev_name_[0], out_channels_[0], ac3_enabled);
    if (num_channels > kMaxDeviceChannels) {
        out_channels_[1] = num_channels - kMaxDeviceChannels;
        ctx_[1] = aud_render_init(dev_name_[1], out_channels_[1], ac3_enabled);
    }
    num_out_bufs_ = num_channels < 5 ? 1 : 2;

    conv_limit_ = num_channels * kConvBytesPerChannel;
    for (int b = 0; b < 2; b++)
        conv_buf_[b] = new unsigned char[std::max(conv_limit_, 0)]();

    for (const ChannelMap &m : kMaps) {
        if (m.in_bufs == num_in_bufs_ && m.out_bufs == num_out_bufs_ && m.channels == num_channels) {
            map_ = m.pairs;
            break;
        }
    }
    if (!map_) {
        printf("ERROR: (Render)Audio Map Not Defined for channels:%d #outBuf:%d #inBuf:%d.\n", num_channels,
               num_out_bufs_, num_in_bufs_);
        fflush(stdout);
        TVO_LOG(AREND_CAT, 0, "ERROR: (Render)Audio Map Not Defined for channels:%d #outBuf:%d #inBuf:%d.",
                num_channels, num_out_bufs_, num_in_bufs_);
        abort();
    }
    converter_ = new AudioBufferFormatConverter(num_in_bufs_, &in_channels_, num_out_bufs_, out_channels_, map_,
                                                num_channels);
}

AudioRender::~AudioRender()
{
    delete converter_;
    for (int b = 0; b < 2; b++) {
        delete[] conv_buf_[b];
        aud_render_deinit(ctx_[b]);
    }
}

int AudioRender::GetNumAudFramesAvailToWrite() { return aud_render_get_avail_play(ctx_[0]); }

int AudioRender::GetNumFramesQueuedInAlsa() { return aud_render_get_numframes_queued_in_alsa(ctx_[0]); }

int AudioRender::RenderStart()
{
    aud_render_start_play(ctx_[0]);
    if (num_channels_ > kMaxDeviceChannels)
        aud_render_start_play(ctx_[1]);
    return 0;
}

int AudioRender::RewindAlsaAudFrames(int frames)
{
    const int r = rewind_alsa_playback_buf(ctx_[0], frames);
    if (num_out_bufs_ == 2)
        rewind_alsa_playback_buf(ctx_[1], frames);
    return r;
}

int AudioRender::WriteAudio(AudioBuffer *buf)
{
    const int frames = buf->size / (num_channels_ * kSampleBytes);
    const int need = frames * out_channels_[0] * kSampleBytes;
    if (need >= conv_limit_) {
        TVO_LOG(AREND_CAT, 0, "ERROR: Aud Size(%d),Channels(%d). Size(%d)  is more than allocation(%d). Aborting..",
                buf->size, num_channels_, need, conv_limit_);
        abort();
    }
    AudioBuffer in = *buf;
    in.offset = 0;
    AudioBuffer out[2] = {};
    for (int b = 0; b < num_out_bufs_; b++) {
        out[b].data = conv_buf_[b];
        out[b].num_channels = out_channels_[b];
        out[b].size = frames * out_channels_[b] * kSampleBytes;
    }
    converter_->ConvertAudioBuffer(frames, &in, out);

    for (;;) {
        bool due = false;
        for (int b = 0; b < num_out_bufs_; b++) {
            if (out[b].offset >= out[b].size)
                continue;
            due = true;
            const int r = writeaud_to_playback_buffer(ctx_[b], &out[b]);
            if (r < 0) {
                TVO_LOG(AREND_CAT, 0,
                        b == 0 ? "In %s: writeaud_to_playback_buffer FAILED with ret=%d.. ABORTING"
                               : "In %s: writeaud_to_playback_buffer(2) FAILED with ret=%d.. ABORTING",
                        "WriteAudio", r);
                abort();
            }
            out[b].offset += r * out_channels_[b] * kSampleBytes;
        }
        if (!due)
            return 0;
    }
}
