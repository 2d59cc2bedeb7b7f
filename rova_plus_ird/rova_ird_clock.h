/* Map from the sender's presentation times to the local monotonic clock. Each "v_pts" the
 * sender sends is recorded with the local time it arrived; a later PTS maps to local time
 * from the nearest earlier record, if that record is at most a minute older.
 *
 * A PTS more than a second before the newest record starts a new timeline (the stream was
 * restarted or cut): its records serve the PTS they can; the older records stay and serve
 * only what the new timeline cannot. Otherwise an old record just below a PTS of the new
 * timeline would give it the old timeline's time. */
#ifndef ROVA_IRD_CLOCK_H
#define ROVA_IRD_CLOCK_H

#include <cstdint>
#include <mutex>

class RovaIrdClockBase {
public:
    /* Local monotonic milliseconds of `pts_ms`, or -1 when it cannot be mapped. */
    virtual int64_t GetClockTsFromPts(uint64_t pts_ms) const = 0;
    virtual ~RovaIrdClockBase() = default;
};

class RovaIrdClock : public RovaIrdClockBase {
public:
    /* Records kept: ten minutes of one "v_pts" a second. */
    static constexpr int kNumRecords = 600;
    /* A PTS further than this past its nearest earlier record has no local time. */
    static constexpr int64_t kMaxDistanceMs = 60000;
    /* A PTS this far before the newest record starts a new timeline. */
    static constexpr int64_t kJumpBackMs = 1000;

    RovaIrdClock();

    /* Records `pts_ms` (the sender's PTS in milliseconds) with the local time now. */
    void SetNewPts(uint64_t pts_ms);
    /* As SetNewPts, with the local time given (milliseconds of tvo_monotonic_ms()). */
    void SetNewPtsAt(uint64_t pts_ms, int64_t clock_ms);

    int64_t GetClockTsFromPts(uint64_t pts_ms) const override;

    /* Valid records (at most kNumRecords). */
    int Count() const;

private:
    mutable std::mutex lock_; /* SetNewPts is rare, lookups per buffer: a plain mutex */
    uint64_t pts_ms_[kNumRecords];
    int64_t clock_ms_[kNumRecords];
    uint64_t timeline_[kNumRecords];
    uint64_t current_timeline_ = 0;
    int write_index_;
    int count_;
};

#endif
