#include "rova_ird_clock.h"

#include "tvo_time.h"

RovaIrdClock::RovaIrdClock() : pts_ms_{}, clock_ms_{}, timeline_{}, write_index_(0), count_(0) {}

void RovaIrdClock::SetNewPts(uint64_t pts_ms)
{
    SetNewPtsAt(pts_ms, (int64_t)tvo_monotonic_ms());
}

void RovaIrdClock::SetNewPtsAt(uint64_t pts_ms, int64_t clock_ms)
{
    std::lock_guard<std::mutex> g(lock_);
    /* Only a repeat of the newest PTS is skipped: its first arrival is the better time, and a
     * second record of it would tie with the first. A PTS one second after the record about
     * to be overwritten (the oldest, or an empty slot holding 0) is an ordinary new record. */
    if (count_ > 0) {
        int newest = (write_index_ + kNumRecords - 1) % kNumRecords;
        if (pts_ms_[newest] == pts_ms)
            return;
        if (pts_ms + (uint64_t)kJumpBackMs < pts_ms_[newest])
            current_timeline_++;
    }
    pts_ms_[write_index_] = pts_ms;
    clock_ms_[write_index_] = clock_ms;
    timeline_[write_index_] = current_timeline_;
    write_index_ = (write_index_ + 1) % kNumRecords;
    if (count_ < kNumRecords)
        count_++;
}

int64_t RovaIrdClock::GetClockTsFromPts(uint64_t pts_ms) const
{
    std::lock_guard<std::mutex> g(lock_);
    int best = -1;
    int64_t best_d = 0;
    for (int i = 0; i < count_; i++) {
        int64_t d = (int64_t)(pts_ms - pts_ms_[i]);
        if (d < 0 || d > kMaxDistanceMs)
            continue;
        /* the newest timeline that can map the PTS, and in it the nearest record */
        if (best < 0 || timeline_[i] > timeline_[best] || (timeline_[i] == timeline_[best] && d < best_d)) {
            best = i;
            best_d = d;
        }
    }
    if (best < 0)
        return -1;
    return clock_ms_[best] + best_d;
}

int RovaIrdClock::Count() const
{
    std::lock_guard<std::mutex> g(lock_);
    return count_;
}
