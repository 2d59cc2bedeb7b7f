#include "scalar_squeeze.h"

#include "spotd_main_task.h"
#include "tvo_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/time.h>

#define SC_CAT "com.telvo.rova.player3.spotd.tvo_omx_comp"

namespace {

struct Pad {
    int height, padding;
};
const Pad kMiddlePadding[] = {{450, 38}, {470, 39}, {476, 40}, {500, 42}, {550, 46},
                              {576, 48}, {850, 41}, {900, 43}, {950, 46}, {1080, 52}};

} // namespace

int ScalarSqueeze::MiddlePadding(int height)
{
    for (const Pad &p : kMiddlePadding)
        if (p.height == height)
            return p.padding;
    return 0;
}

ScalarSqueeze::ScalarSqueeze(const Settings &s, std::function<int(int, int)> apply, std::function<int()> frames_ahead)
    : s_(s), apply_(std::move(apply)), frames_ahead_(std::move(frames_ahead))
{
    st_.active = 0;
    st_.width = s.out_width;
    st_.height = s.out_height;
    st_.frame_height = s.out_height + s.top_padding;
}

void ScalarSqueeze::Squeeze(const DynamicCropParams &crop, int duration)
{
    if (!s_.enabled)
        return;
    if (MiddlePadding(crop.target_height) == 0) {
        TVO_LOG(SC_CAT, LOG4C_PRIORITY_ERROR, "Squeeze height=%d is not suppported. Please check config on cloud.",
                crop.target_height);
        return;
    }
    std::lock_guard<std::mutex> g(lock_);
    st_.active = 1;
    st_.phase = 0;
    st_.target_height = crop.target_height;
    st_.target_width = crop.target_width;
    st_.x = crop.x;
    st_.y = crop.y;
    st_.target_frame_height = crop.target_height + MiddlePadding(crop.target_height);
    st_.width_step = s_.out_width - crop.target_width;
    st_.height_step = s_.out_height - crop.target_height;
    st_.frames_left = duration;
    TVO_LOG(SC_CAT, LOG4C_PRIORITY_INFO, "In %s: Duration-ms=%d, duration-frames=%d", "spotd_scalar_squeeze", duration,
            duration);
}

void ScalarSqueeze::Stop()
{
    if (!s_.enabled)
        return;
    std::lock_guard<std::mutex> g(lock_);
    st_.frames_left = 0;
}

void ScalarSqueeze::TakeRequests(int n)
{
    spotd_squeeze_q_t *q = s_.queue;
    if (!q)
        return;
    DynamicSqueezeMsgParams m;
    if (n == 1) {
        while (q->GetMsg(&m) == 0) {
            if (m.kind == SQUEEZE_MSG_START_OF_FILE) {
                cookie_ = m.cookie;
                TVO_LOG(SC_CAT, LOG4C_PRIORITY_INFO, "Scalar SOF %s %d", cookie_.c_str(), q->Count());
                break;
            }
            TVO_LOG(SC_CAT, LOG4C_PRIORITY_INFO, "Dropping %s", m.cookie.c_str());
            if (m.kind == SQUEEZE_MSG_STOP)
                Stop();
        }
    }
    if (q->PeekMsg(&m) != 0)
        return;
    if (m.kind == SQUEEZE_MSG_STOP) {
        q->GetMsg(&m);
        Stop();
    } else if (m.kind == SQUEEZE_MSG_DVE && m.primary_cookie == cookie_) {
        if (n >= m.offset) {
            q->GetMsg(&m);
            pending_.push_back(m);
            TVO_LOG(SC_CAT, LOG4C_PRIORITY_INFO, "Squeeze event msg %d. inp_cookie:%s:%s != current_cookie:%s off=%d",
                    m.kind, m.primary_cookie.c_str(), m.cookie.c_str(), cookie_.c_str(), pending_.front().offset);
        }
    } else if (m.kind == SQUEEZE_MSG_DVE) {
        q->GetMsg(&m);
        TVO_LOG(SC_CAT, LOG4C_PRIORITY_INFO, "Discarding event msg %d. inp_cookie:%s::%s != current_cookie:%s", m.kind,
                m.primary_cookie.c_str(), m.cookie.c_str(), cookie_.c_str());
    }
}

void ScalarSqueeze::StartDve(int n)
{
    if (pending_.empty() || pending_.front().offset > n)
        return;
    DynamicSqueezeMsgParams m = pending_.front();
    pending_.pop_front();
    if (n >= m.offset + m.duration)
        return;
    Squeeze(m.crop, m.duration);
    int fr = s_.frame_rate > 0 ? s_.frame_rate : 2500;
    int durms = (int)((int64_t)m.duration * 100000 / fr);
    int64_t ahead_ms = (int64_t)((frames_ahead_ ? frames_ahead_() : 0) - 6) * 100000 / fr;
    struct timeval now;
    gettimeofday(&now, nullptr);
    int64_t us = (int64_t)now.tv_sec * 1000000 + now.tv_usec + ahead_ms * 1000;
    long sec = (long)(us / 1000000), usec = (long)(us % 1000000);
    if (usec < 0) {
        usec += 1000000;
        sec -= 1;
    }
    char text[512];
    snprintf(text, sizeof text, "action=seq_start, assetid=%s, durms=%d, seq_id=DVE_%s, start_time=%ld.%ld",
             m.asset_id.c_str(), durms, m.cookie.c_str(), sec, usec);
    spotd_send_msg_to_overlayd(text, (int)strlen(text) + 1);
}

void ScalarSqueeze::Apply()
{
    if (apply_)
        apply_(st_.width, st_.frame_height);
    records_.push_back(st_);
}

bool ScalarSqueeze::Step()
{
    if (!s_.enabled)
        return false;
    std::lock_guard<std::mutex> g(lock_);
    if (!st_.active)
        return false;
    const int ow = s_.out_width, oh = s_.out_height;
    st_.frames_left--;
    if (st_.phase == 0) {
        st_.width = std::max(st_.width - st_.width_step, st_.target_width);
        int h = st_.height - st_.height_step;
        st_.frame_height = std::max(h + MiddlePadding(h), st_.target_frame_height);
        st_.height = std::max(h, st_.target_height);
        st_.middle_padding = MiddlePadding(st_.height);
        if (st_.frames_left < 1) {
            st_.phase = 1;
            st_.width = st_.target_width;
            st_.height = st_.target_height;
            st_.frame_height = st_.target_frame_height;
            st_.middle_padding = MiddlePadding(st_.target_height);
        }
        Apply();
        return true;
    }
    int h = st_.height + st_.height_step;
    st_.width = std::min(st_.width + st_.width_step, ow);
    st_.height = std::min(h, oh);
    st_.frame_height = std::min(h + MiddlePadding(h), oh + s_.top_padding);
    st_.x = st_.y = 0;
    st_.middle_padding = MiddlePadding(st_.height);
    if (st_.width == ow || st_.height == oh) {
        st_.width = ow;
        st_.height = oh;
        st_.frame_height = oh + MiddlePadding(oh);
        st_.middle_padding = MiddlePadding(oh);
        Apply();
        st_.active = 0;
        st_.phase = 0;
        return true;
    }
    Apply();
    return true;
}

void ScalarSqueeze::OnFrame(int n)
{
    TakeRequests(n);
    StartDve(n);
    if (Step())
        return;
    /* One record per frame, so that a frame fed before a squeeze starts does not take the
     * squeezed geometry of the frame after it (two frames are at the scaler at once). */
    std::lock_guard<std::mutex> g(lock_);
    spotd_squeeze_rec_t r = st_;
    r.active = 0;
    records_.push_back(r);
}

spotd_squeeze_rec_t ScalarSqueeze::TakeRecord()
{
    std::lock_guard<std::mutex> g(lock_);
    if (records_.empty()) {
        spotd_squeeze_rec_t r = st_;
        r.active = 0;
        return r;
    }
    spotd_squeeze_rec_t r = records_.front();
    records_.pop_front();
    return r;
}

spotd_squeeze_rec_t ScalarSqueeze::State()
{
    std::lock_guard<std::mutex> g(lock_);
    return st_;
}

std::string ScalarSqueeze::CurrentCookie()
{
    return cookie_;
}
