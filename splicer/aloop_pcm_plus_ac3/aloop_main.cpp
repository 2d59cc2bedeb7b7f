#include "aloop_main.h"

#include "ac3_decode.h"
#include "ac3_decoder_interface.h"
#include "trigger_task.h"
#include "tvo_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#define ALOOP_CAT "com.telvo.rova.audio_classes"

AloopMain *g_aloop_main = nullptr;

namespace {

constexpr int kLivePipeMs = 5000;
constexpr int kPlayerPipeMs = 4000;
constexpr int kAc3PipeMs = 4000;

void start_trigger_detection(AloopMain *a, const char *trigger_config)
{
    trigger_detect_init_params tp;
    memset(&tp, 0, sizeof tp);
    if (trigger_config)
        snprintf(tp.config_file, sizeof tp.config_file, "%s", trigger_config);
    tp.reserved = 0;
    tp.delay_ms = a->delay_ms;
    tp.num_channels = a->ac3_enabled ? 2 : a->num_channels;
    tp.ac3_enabled = a->ac3_enabled ? 1 : 0;
    a->trigger_handle = trigger_detect_init(&tp);
    if (!a->trigger_handle) {
        TVO_LOG(ALOOP_CAT, 0, "trigger_detect_init FAILED ABORTING\n");
        abort();
    }
}

} // namespace

AloopMain *aloop_main_init(int num_channels, int delay_ms, AudioPipe *ip_pipe, const char *input,
                           const char *trigger_config, int ac3_enabled, int mode)
{
    if (!aloop_playback_serves_mode(mode)) {
        /* each program links the playback of its own modes */
        TVO_LOG(ALOOP_CAT, 0, "aloop_main_init: mode %d is not served by this program's playback", mode);
        return nullptr;
    }
    if (g_aloop_main) {
        TVO_LOG(ALOOP_CAT, 300, "aloop_main_init: the audio loop exists already");
        return g_aloop_main;
    }
    AloopMain *a = new AloopMain();
    memset(a, 0, sizeof *a);
    a->num_channels = num_channels;
    a->delay_ms = delay_ms;
    a->ac3_enabled = ac3_enabled;
    a->priming_ms = ALOOP_PRIMING_MS;
    /* 1. */
    TVO_LOG(ALOOP_CAT, 600, "AC3 Enabled:%d num_channels:%d", ac3_enabled, num_channels);
    /* 2. */
    if (ac3_enabled)
        a->ac3_pipe = new AudioAes3ToAc3Pipe(num_channels, kAc3PipeMs);
    /* 3. */
    if (mode == ALOOP_MODE_SPLICER && input && strncmp(input, ALOOP_IP_INPUT, strlen(ALOOP_IP_INPUT)) == 0) {
        if (!ip_pipe) {
            TVO_LOG(ALOOP_CAT, 0, "aloop_main_init: the IP input has no audio pipe.. ABORTING");
            abort();
        }
        a->live_pipe = ip_pipe;
    } else {
        a->live_pipe = new AudioAes3ToAes3Pipe(num_channels, kLivePipeMs);
        a->owns_live_pipe = true;
        if (input && input[0]) {
            a->capture_ctx = aloop_capture_init(48000, num_channels, input);
            if (!a->capture_ctx) {
                /* no memory for the capture: the loop cannot carry the programme */
                TVO_LOG(ALOOP_CAT, 0, "aloop_main_init: no capture context for %s.. ABORTING", input);
                abort();
            }
            a->capture = new AudioCaptureMain(num_channels, a->capture_ctx, a->live_pipe, a->ac3_pipe, true);
        }
    }
    /* 4. */
    a->player_pipe = new AudioAes3ToAes3Pipe(num_channels, kPlayerPipeMs);
    /* 5. */
    a->playback.p = aloop_playback_create(mode, a->live_pipe, a->player_pipe, delay_ms, num_channels, ac3_enabled,
                                          a->priming_ms, input);
    g_aloop_main = a;
    /* 6. */
    if (a->capture) {
        TVO_LOG(ALOOP_CAT, 600, "StartAudioCaptureMainTask ========================");
        if (a->capture->StartTask() != 0) {
            TVO_LOG(ALOOP_CAT, 0, "aloop_main_init: cannot start AudioCaptureMainTask.. ABORTING");
            abort();
        }
    }
    if (a->playback.p->StartTask() != 0) {
        TVO_LOG(ALOOP_CAT, 0, "aloop_main_init: cannot start AudioPlaybackMainTask.. ABORTING");
        abort();
    }
    /* 7. splicer only: spotd runs no trigger detection */
    if (mode == ALOOP_MODE_SPLICER)
        start_trigger_detection(a, trigger_config);
    /* 8. */
    if (ac3_enabled) {
        a->ac3_decoder = new Ac3DecoderInterface(a->ac3_pipe, new TvoRingBuf(kAc3PcmRingBytes, kAc3PcmRingMaxRwBytes));
        char driver[64] = "pcm";
        ac3_decode_init(driver, a->ac3_decoder->PcmRing()); /* a failure is printed; detection then gets 0 samples */
        if (a->ac3_decoder->StartTask() != 0) {
            TVO_LOG(ALOOP_CAT, 0, "aloop_main_init: cannot start ac3_decoder.. ABORTING");
            abort();
        }
    }
    return a;
}

AudioAes3ToAes3Pipe *aloop_main_get_player3_audio_pipe()
{
    return g_aloop_main ? g_aloop_main->player_pipe : nullptr;
}

void set_aloop_pb_complete()
{
    if (g_aloop_main)
        g_aloop_main->playback.p->SetPlayerComplete();
}

int get_frames_queued_in_alsa(int *frames_in_alsa)
{
    AloopMain *a = g_aloop_main;
    if (!a) {
        if (frames_in_alsa)
            *frames_in_alsa = 0;
        return 0;
    }
    int q = a->playback.p->GetNumFramesQueuedInAlsa();
    if (frames_in_alsa)
        *frames_in_alsa = q;
    AudioPipe *p = a->player_pipe;
    return q + p->GetSizeInAudFramesForNumBytes(p->NumBytesAvailToRead());
}

void aloop_main_deinit()
{
    AloopMain *a = g_aloop_main;
    if (!a)
        return;
    if (a->ac3_decoder)
        a->ac3_decoder->StopTask();
    a->playback.p->StopTask();
    if (a->capture) {
        TVO_LOG(ALOOP_CAT, 600, "StopAudioCaptureMainTask ========================");
        a->capture->StopTask();
    }
    g_aloop_main = nullptr;
    ac3_decode_deinit(); /* its driver writes into the decoder's ring */
    delete a->ac3_decoder;
    delete a->playback.p; /* with its render, silence buffer and devices */
    delete a->capture;
    if (a->capture_ctx)
        aloop_capture_deinit(a->capture_ctx);
    delete a->player_pipe;
    delete a->ac3_pipe;
    if (a->owns_live_pipe)
        delete a->live_pipe;
    delete a;
}
