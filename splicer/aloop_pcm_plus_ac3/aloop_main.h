/* Owner of the audio loop: the pipes (live, player, AC-3), the capture thread, the playback
 * thread, the AC-3 decoder thread and the start of trigger detection. One per process, in
 * g_aloop_main; the media player engine reaches it through the free functions below. */
#ifndef ALOOP_ALOOP_MAIN_H
#define ALOOP_ALOOP_MAIN_H

#include "ac3_decoder_interface.h"
#include "aloop_capture.h"
#include "aloop_playback.h"
#include "audio_pipe.h"
#include "audio_playback_main.h" /* splicer's class, for splicer's code that reaches it */

/* How the loop is used: splicer loops its programme (0); spotd plays the player only (1) or
 * loops the live programme under it (2). */
enum AloopMode { ALOOP_MODE_SPLICER = 0, ALOOP_MODE_SPOTD_PLAYER = 1, ALOOP_MODE_SPOTD_LOOP = 2 };

#define ALOOP_IP_INPUT "TS_IP_AUD_INP"
#define ALOOP_PRIMING_MS 600

/* The playback as the owner holds it. Splicer's code reaches its own class through ->, which
 * only splicer's playback library defines. */
struct AloopPlaybackRef {
    AloopPlayback *p;
    AudioPlaybackMain *operator->() const;
    explicit operator bool() const { return p != nullptr; }
};

struct AloopMain {
    int num_channels;
    int delay_ms;
    int ac3_enabled;
    AudioCaptureMain *capture;   /* null with the IP input or no capture device */
    aloop_capture_ctxt_t *capture_ctx;
    AudioPipe *live_pipe;
    bool owns_live_pipe;
    AloopPlaybackRef playback;
    AudioAes3ToAes3Pipe *player_pipe;
    Ac3DecoderInterface *ac3_decoder; /* AC-3 mode only */
    AudioAes3ToAc3Pipe *ac3_pipe;
    void *trigger_handle;
    int priming_ms;
};

extern AloopMain *g_aloop_main;

/* Builds and starts the audio loop. input: an ALSA capture device, ALOOP_IP_INPUT (the IP
 * input's pipe, ip_pipe, is the live pipe) or null. Null when the mode is not served here. */
AloopMain *aloop_main_init(int num_channels, int delay_ms, AudioPipe *ip_pipe, const char *input,
                           const char *trigger_config, int ac3_enabled, int mode);
AudioAes3ToAes3Pipe *aloop_main_get_player3_audio_pipe();
void set_aloop_pb_complete();
/* Stores the frames queued in ALSA in *frames_in_alsa; returns them plus the frames readable
 * in the player pipe. 0 without an audio loop. */
int get_frames_queued_in_alsa(int *frames_in_alsa);
/* Stops and frees the audio loop; nothing without one. */
void aloop_main_deinit();

#endif
