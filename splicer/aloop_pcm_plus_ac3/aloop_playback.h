/* What the audio loop's owner needs of a playback. The owner (aloop_main.cpp) is the same code
 * in splicer and spotd; each program links its own playback, which supplies the two functions
 * below: splicer's loop playback (library aloop) or spotd's primary/secondary playback (library
 * spotd_playback). */
#ifndef ALOOP_ALOOP_PLAYBACK_H
#define ALOOP_ALOOP_PLAYBACK_H

class AudioPipe;

class AloopPlayback {
public:
    virtual ~AloopPlayback() = default;
    /* Starts "AudioPlaybackMainTask"; 0 or -1. */
    virtual int StartTask() = 0;
    /* Sets the stop flag and waits for the thread. */
    virtual void StopTask() = 0;
    /* The player's audio has ended (any thread); spotd's playback has no use for it. */
    virtual void SetPlayerComplete() = 0;
    /* Frames queued in ALSA (any thread). */
    virtual int GetNumFramesQueuedInAlsa() = 0;
};

/* Whether the linked playback serves this AloopMode. */
bool aloop_playback_serves_mode(int mode);

/* Builds the linked playback for the loop: live_pipe carries the programme, player_pipe the
 * media player engine's audio; input is the capture device, the IP input's name or null. */
AloopPlayback *aloop_playback_create(int mode, AudioPipe *live_pipe, AudioPipe *player_pipe, int delay_ms,
                                     int num_channels, int ac3_enabled, int priming_ms, const char *input);

#endif
