/* Dynamic squeeze of the scaler: DVE requests taken frame by frame from the squeeze queue, the
 * output resolution stepped to the target rectangle and back, the overlay daemon told when the
 * DVE's graphics start, and one geometry record per scaled frame for the renderer.
 *
 * Runs on the decoder component task (OnFrame, Squeeze, Stop) and on the scaler's frame-done
 * callback (TakeRecord); the state and the records are under one mutex. */
#ifndef SCALAR_SQUEEZE_H
#define SCALAR_SQUEEZE_H

#include "spotd_buf.h"
#include "spotd_components.h"

#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>

class ScalarSqueeze {
public:
    struct Settings {
        int out_width = 0;
        int out_height = 0;
        int top_padding = 0;
        int frame_rate = 2500; /* frames per 100 s */
        int enabled = 0;
        spotd_squeeze_q_t *queue = nullptr;
    };
    /* apply(width, frame height) sets the scaler's output resolution; frames_ahead() is the
     * number of frames queued ahead of the display (display and scaler output). */
    ScalarSqueeze(const Settings &s, std::function<int(int, int)> apply, std::function<int()> frames_ahead);

    /* Middle padding of a picture height; 0 for a height not in the table. */
    static int MiddlePadding(int height);

    void Squeeze(const DynamicCropParams &crop, int duration);
    void Stop();
    /* The steps of one decoded frame, n = its number in the file (from 1): requests, DVE start,
     * rectangle. Leaves one record for the frame. */
    void OnFrame(int n);
    /* The record of the oldest frame not yet taken (inactive when there is none). */
    spotd_squeeze_rec_t TakeRecord();
    spotd_squeeze_rec_t State();
    std::string CurrentCookie();

private:
    void TakeRequests(int n);
    void StartDve(int n);
    /* true when the frame's geometry was applied and recorded */
    bool Step();
    void Apply(); /* with the mutex held: sets the resolution and records it */

    Settings s_;
    std::function<int(int, int)> apply_;
    std::function<int()> frames_ahead_;
    std::mutex lock_;
    spotd_squeeze_rec_t st_{};
    std::deque<spotd_squeeze_rec_t> records_;
    std::list<DynamicSqueezeMsgParams> pending_;
    std::string cookie_;
};

#endif
