/* Test doubles of the engine's components (spotd_components.h): every call is recorded, the
 * decoder components own real component buffer queues, the components' message queues are
 * created as the real ones would, and the counts the switch-time arithmetic reads are set
 * by the test. The TS parse double (ts_parse_double.cpp) is linked only by tests that do not
 * run the real TS parse, the decoder doubles (decoder_doubles.cpp) only by tests that do not
 * run the real decoder components. */
#ifndef COMPONENT_DOUBLES_H
#define COMPONENT_DOUBLES_H

#include <stdint.h>
#include <time.h>

#include <fcntl.h>
#include <mqueue.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace doubles {

/* Clears the records and the settings below (between tests). */
void Reset();
/* Names of the entry points called so far, in call order. */
std::vector<std::string> Calls();
/* Records a call (the doubles' own use). */
void Record(const char *name);
/* Waits up to `ms` for `pred` to hold; re-checked at every recorded call. */
bool WaitFor(const std::function<bool()> &pred, int ms = 5000);

/* ---- decoder doubles (decoder_doubles.cpp) ---- */
void SetScalerBufs(int n);
void SetFramesQedAtDriver(int n);

/* Elementary-stream queues of the decoder doubles, made at their init. */
struct EsQueues {
    int audio_tracks = 1;
    unsigned audio_bufs = 4, audio_size = 1024;
    unsigned video_bufs = 4, video_size = 4096;
};
void SetEsQueues(const EsQueues &cfg);
uintptr_t AudioEsQueue(int track);
uintptr_t VideoEsQueue();
/* Clears the decoder doubles' settings; Reset() calls it (a no-op without them). */
void ResetDecoders();

/* Takes every text waiting in one of the doubles' own queues ("/com.telvo.rova.spotd.auddec1",
 * ".viddec", ".audrenderer", ".avrenderer"), in order, without their NUL. */
std::vector<std::string> DrainTexts(const char *queue);

/* ---- TS parse double (ts_parse_double.cpp) ---- */
/* Texts sent to the TS parse, in order (without their NUL). */
std::vector<std::string> TsParseTexts();
/* Runs the end-of-file callback the TS parse was given. */
void FireEof();
void SetTsVidFramesQed(int n);
void SetFailTsInit(bool fail);
/* Clears the double's records; Reset() calls it (a no-op without the double). */
void ResetTsParse();

/* The queues handed to the renderers: the video frames and the PCM of every track. */
uintptr_t AvRenderInput();
std::vector<uintptr_t> AudRenderInputs();

/* Last times handed to the renderer; `set` false when none was. */
struct Time {
    bool set;
    struct timespec t;
};
Time PlayOffsetTime();
Time AbortOffsetTime();

/* ---- shared by the doubles ---- */
/* The lock of the records, which the doubles' queue teardown takes too. */
std::mutex &Lock();
/* A component's own queue, created by it as its reader. */
struct OwnQueue {
    mqd_t q = (mqd_t)-1;
    const char *name = nullptr;
    void create(const char *n, long msgs, long size, int flags);
    void destroy();
};
/* The decoder doubles' queues, for DrainTexts. */
std::vector<const OwnQueue *> DecoderQueues();

} // namespace doubles

#endif
