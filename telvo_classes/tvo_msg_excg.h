/* Message-exchange queues.
 *
 * BufMsgExcgQ<T, Msg> puts a TvoBufQ<T> and a message queue behind one ordered stream from
 * one producer thread to one consumer thread: a message reaches the consumer exactly between
 * the frames queued before and after it. The forward kinds say what comes next (a filled
 * record or a message); the backward kinds say what the consumer returned.
 *
 * Consumer loop: WaitForwardKind(); KIND_FILLED_BUF -> GetFilledBuf(), use, PutEmptyBuf();
 * KIND_MSG -> FrontMsg(), act, PopMsg(). Producer, before asking its source for a frame:
 * PeekBackwardKind(); KIND_EMPTY_BUF -> GetEmptyBuf() while the next kind is 0; none or
 * KIND_NO_BUF -> fill from the source's own supply.
 *
 * Lock order: this object's lock, then the record queue's lock.
 *
 * MsgExcgQ<Msg> is a plain guarded message queue for any number of threads. */
#ifndef TVO_MSG_EXCG_H
#define TVO_MSG_EXCG_H

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "tvo_bufq.h"

template <typename T, typename Msg>
class BufMsgExcgQ {
public:
    /* forward kinds */
    static constexpr int KIND_FILLED_BUF = 0;
    static constexpr int KIND_MSG = 1;
    /* backward kinds */
    static constexpr int KIND_EMPTY_BUF = 0;
    static constexpr int KIND_NO_BUF = -1;

    std::deque<int> forward_kinds;  /* one per item sent, oldest first */
    std::deque<int> backward_kinds; /* one per item returned, oldest first */
    std::deque<Msg> messages;       /* one per forward KIND_MSG */
    TvoBufQ<T> *bufq;               /* owned by the caller, outlives this object */
    std::mutex lock;                /* guards the three deques */
    std::condition_variable forward_available;
    std::condition_variable backward_available;

    explicit BufMsgExcgQ(TvoBufQ<T> *q) : bufq(q) {}
    BufMsgExcgQ(const BufMsgExcgQ &) = delete;
    BufMsgExcgQ &operator=(const BufMsgExcgQ &) = delete;

    /* ---- producer side ---- */

    /* Sends a filled record (given back to the record queue with PutFilled). */
    void PutFilledBuf(T *rec)
    {
        {
            std::lock_guard<std::mutex> g(lock);
            forward_kinds.push_back(KIND_FILLED_BUF);
            bufq->PutFilled(rec);
        }
        forward_available.notify_all();
    }

    /* Sends a copy of a control message, in order with the frames. Returns 0. */
    int PutMsg(const Msg &msg)
    {
        {
            std::lock_guard<std::mutex> g(lock);
            forward_kinds.push_back(KIND_MSG);
            messages.push_back(msg);
        }
        forward_available.notify_all();
        return 0;
    }

    /* True and the oldest backward kind when one is waiting; nothing is removed. */
    bool PeekBackwardKind(int *kind)
    {
        std::lock_guard<std::mutex> g(lock);
        if (backward_kinds.empty())
            return false;
        *kind = backward_kinds.front();
        return true;
    }

    /* As PeekBackwardKind, but waits for a backward kind (timeout_ms < 0: no limit).
     * False on time-out. */
    bool WaitBackwardKind(int *kind, int timeout_ms = -1)
    {
        std::unique_lock<std::mutex> g(lock);
        if (!Wait(g, backward_available, backward_kinds, timeout_ms))
            return false;
        *kind = backward_kinds.front();
        return true;
    }

    /* Consumes the oldest backward kind (if any) and takes the oldest empty record; null when
     * the record queue has none. */
    T *GetEmptyBuf()
    {
        std::lock_guard<std::mutex> g(lock);
        if (!backward_kinds.empty())
            backward_kinds.pop_front();
        return bufq->GetEmpty();
    }

    /* ---- consumer side ---- */

    /* Waits until an item is queued and returns its kind without removing it. */
    int WaitForwardKind()
    {
        std::unique_lock<std::mutex> g(lock);
        Wait(g, forward_available, forward_kinds, -1);
        return forward_kinds.front();
    }

    /* The same with a limit (timeout_ms < 0: none); false on time-out. */
    bool WaitForwardKind(int *kind, int timeout_ms)
    {
        std::unique_lock<std::mutex> g(lock);
        if (!Wait(g, forward_available, forward_kinds, timeout_ms))
            return false;
        *kind = forward_kinds.front();
        return true;
    }

    /* True and the oldest forward kind when one is queued; never waits. */
    bool PeekForwardKind(int *kind)
    {
        std::lock_guard<std::mutex> g(lock);
        if (forward_kinds.empty())
            return false;
        *kind = forward_kinds.front();
        return true;
    }

    /* Copies the next frame without taking it; false when none is queued. */
    bool PeekFilledBuf(T *out)
    {
        std::lock_guard<std::mutex> g(lock);
        return bufq->PeekFilled(out);
    }

    /* Removes the frame's forward kind and takes the oldest filled record (null: none).
     * Under the protocol the frame's kind is the oldest one; searching for it keeps kinds and
     * messages paired even when a consumer calls this out of turn. */
    T *GetFilledBuf()
    {
        std::lock_guard<std::mutex> g(lock);
        EraseFirst(KIND_FILLED_BUF);
        return bufq->GetFilled();
    }

    /* The oldest message, read in place (null: none). The element stays where it is until
     * PopMsg, whatever the producer queues meanwhile. */
    Msg *FrontMsg()
    {
        std::lock_guard<std::mutex> g(lock);
        return messages.empty() ? nullptr : &messages.front();
    }

    /* Removes the oldest message together with its forward kind. */
    void PopMsg()
    {
        std::lock_guard<std::mutex> g(lock);
        if (messages.empty())
            return;
        messages.pop_front();
        EraseFirst(KIND_MSG);
    }

    /* Gives a consumed record back (PutEmpty) and tells the producer. */
    void PutEmptyBuf(T *rec)
    {
        {
            std::lock_guard<std::mutex> g(lock);
            backward_kinds.push_back(KIND_EMPTY_BUF);
            bufq->PutEmpty(rec);
        }
        backward_available.notify_all();
    }

    /* Producer side: takes back every frame the consumer has not taken yet (messages stay, in
     * order); the caller owns their buffers. The number of frames taken back. */
    int WithdrawFilled()
    {
        std::lock_guard<std::mutex> g(lock);
        forward_kinds.erase(std::remove(forward_kinds.begin(), forward_kinds.end(), (int)KIND_FILLED_BUF),
                            forward_kinds.end());
        return bufq->DropFilled();
    }

    /* Drops every kind, message and record; the caller owns the buffers. */
    void Reset()
    {
        std::lock_guard<std::mutex> g(lock);
        forward_kinds.clear();
        backward_kinds.clear();
        messages.clear();
        bufq->Reset();
    }

    /* Record counts, each under the record queue's lock. */
    int count_filled() { return bufq->count_filled(); }
    int count_empty() { return bufq->count_empty(); }
    int count_to_be_filled() { return bufq->count_to_be_filled(); }
    int count_to_be_emptied() { return bufq->count_to_be_emptied(); }
    int count_total() { return bufq->count_total(); }

private:
    static bool Wait(std::unique_lock<std::mutex> &g, std::condition_variable &cv, const std::deque<int> &q,
                     int timeout_ms)
    {
        if (timeout_ms < 0) {
            cv.wait(g, [&] { return !q.empty(); });
            return true;
        }
        return cv.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return !q.empty(); });
    }

    void EraseFirst(int kind)
    {
        if (!forward_kinds.empty() && forward_kinds.front() == kind) {
            forward_kinds.pop_front();
            return;
        }
        for (auto it = forward_kinds.begin(); it != forward_kinds.end(); ++it) {
            if (*it == kind) {
                forward_kinds.erase(it);
                return;
            }
        }
    }
};

template <typename Msg>
class MsgExcgQ {
public:
    std::deque<Msg> messages;
    std::condition_variable message_available; /* after each PutMsg */
    std::mutex lock;

    MsgExcgQ() = default;
    MsgExcgQ(const MsgExcgQ &) = delete;
    MsgExcgQ &operator=(const MsgExcgQ &) = delete;

    /* Appends a copy. Returns 0. */
    int PutMsg(const Msg &msg)
    {
        {
            std::lock_guard<std::mutex> g(lock);
            messages.push_back(msg);
        }
        message_available.notify_all();
        return 0;
    }

    /* Moves the oldest message into *out and returns 0; -1 (and *out untouched) when empty.
     * Never waits. */
    int GetMsg(Msg *out)
    {
        std::lock_guard<std::mutex> g(lock);
        if (messages.empty())
            return -1;
        *out = std::move(messages.front());
        messages.pop_front();
        return 0;
    }

    /* Copies the oldest message without removing it: 0, or -1 when empty. */
    int PeekMsg(Msg *out)
    {
        std::lock_guard<std::mutex> g(lock);
        if (messages.empty())
            return -1;
        *out = messages.front();
        return 0;
    }

    int Count()
    {
        std::lock_guard<std::mutex> g(lock);
        return (int)messages.size();
    }
};

#endif
