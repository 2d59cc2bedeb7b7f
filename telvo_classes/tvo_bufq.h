/* TvoBufQ: circulates small buffer records (copied by value) between one producer and one
 * consumer. The buffers themselves belong to someone else; the queue only remembers which
 * records it handed out and checks, on each give-back, that the record is one of them.
 *
 * A record moves empty -> to_be_filled -> filled -> to_be_emptied -> empty. GetEmpty and
 * GetFilled never wait; a thread that wants to wait locks `lock` and waits on
 * `empty_available` / `filled_available` (or uses WaitGetEmpty / WaitGetFilled).
 *
 * A wrong give-back is reported on standard output and accepted all the same: the record
 * enters the target list, and a handed-out entry that did not match stays where it is.
 * Several callers depend on this (a producer with its own supply of buffers puts records
 * that were never handed out), so it is not an error. */
#ifndef TVO_BUFQ_H
#define TVO_BUFQ_H

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <mutex>
#include <string>

#include "tvo_buf_records.h"

/* The order check is the same for every record type; kept outside the template so that the
 * values can be named without a record type. */
struct TvoBufQOrder {
    enum QueueOrder {
        FIFO_ORDER = 0, /* the record given back must be the oldest handed out (compare == 1) */
        ANY_ORDER = 1,  /* any handed-out record may come back (compare != 0) */
    };
};

template <typename T>
class TvoBufQ : public TvoBufQOrder {
public:
    typedef int (*CompareFn)(T *given, T *listed);

    std::string name;
    CompareFn compare;
    std::list<T> to_be_emptied; /* handed to the consumer, not yet given back */
    std::list<T> filled;        /* waiting for the consumer */
    std::list<T> to_be_filled;  /* handed to the producer, not yet given back */
    std::list<T> empty;         /* waiting for the producer */
    std::mutex lock;            /* guards the four lists */
    std::condition_variable filled_available; /* after each give-back into `filled` */
    std::condition_variable empty_available;  /* after each give-back into `empty` */
    QueueOrder order;

    TvoBufQ(const char *name_, CompareFn compare_, QueueOrder order_)
        : name(name_ ? name_ : ""), compare(compare_), order(order_)
    {
    }
    /* Frees every node; never the buffers the records point to. */
    ~TvoBufQ() = default;
    TvoBufQ(const TvoBufQ &) = delete;
    TvoBufQ &operator=(const TvoBufQ &) = delete;

    const char *Name() const { return name.c_str(); }

    /* Hands out the oldest empty record for filling, or null when there is none. The pointer
     * stays valid until the record is given back or the queue is reset. */
    T *GetEmpty()
    {
        std::lock_guard<std::mutex> g(lock);
        return Take(empty, to_be_filled);
    }

    /* Hands out the oldest filled record for emptying, or null when there is none. */
    T *GetFilled()
    {
        std::lock_guard<std::mutex> g(lock);
        return Take(filled, to_be_emptied);
    }

    /* Gives back a record handed out for filling, now filled. */
    void PutFilled(T *rec)
    {
        {
            std::lock_guard<std::mutex> g(lock);
            GiveBack(rec, to_be_filled, filled, true);
        }
        filled_available.notify_all();
    }

    /* Gives back a record handed out for emptying, now consumed, or adds a new empty record. */
    void PutEmpty(T *rec)
    {
        {
            std::lock_guard<std::mutex> g(lock);
            GiveBack(rec, to_be_emptied, empty, false);
        }
        empty_available.notify_all();
    }

    /* Forgets the filled records no consumer has taken yet (the caller owns their buffers);
     * the number forgotten. */
    int DropFilled()
    {
        std::lock_guard<std::mutex> g(lock);
        int n = (int)filled.size();
        filled.clear();
        return n;
    }

    /* Forgets every record (the caller owns the buffers and puts them in again). Pointers
     * handed out before become invalid. */
    void Reset()
    {
        std::lock_guard<std::mutex> g(lock);
        printf("Resetting Buffer Q  %s", name.c_str());
        to_be_emptied.clear();
        filled.clear();
        to_be_filled.clear();
        empty.clear();
    }

    /* Waits until an empty (filled) record exists and hands it out in the same step.
     * timeout_ms < 0 waits without limit; on time-out the result is null. */
    T *WaitGetEmpty(int timeout_ms = -1) { return WaitTake(empty, to_be_filled, empty_available, timeout_ms); }
    T *WaitGetFilled(int timeout_ms = -1) { return WaitTake(filled, to_be_emptied, filled_available, timeout_ms); }

    /* Copies the oldest filled record without handing it out; false when there is none. */
    bool PeekFilled(T *out)
    {
        std::lock_guard<std::mutex> g(lock);
        if (filled.empty())
            return false;
        *out = filled.front();
        return true;
    }

    /* Snapshots, each taken under the lock. */
    int count_empty() { return Count(empty); }
    int count_filled() { return Count(filled); }
    int count_to_be_filled() { return Count(to_be_filled); }
    int count_to_be_emptied() { return Count(to_be_emptied); }
    int count_total()
    {
        std::lock_guard<std::mutex> g(lock);
        return (int)(empty.size() + filled.size() + to_be_filled.size() + to_be_emptied.size());
    }

private:
    int Count(const std::list<T> &l)
    {
        std::lock_guard<std::mutex> g(lock);
        return (int)l.size();
    }

    /* The node itself moves to the handed-out list, so the returned pointer is its record. */
    static T *Take(std::list<T> &from, std::list<T> &to)
    {
        if (from.empty())
            return nullptr;
        to.splice(to.end(), from, from.begin());
        return &to.back();
    }

    T *WaitTake(std::list<T> &from, std::list<T> &to, std::condition_variable &cv, int timeout_ms)
    {
        std::unique_lock<std::mutex> g(lock);
        if (timeout_ms < 0) {
            cv.wait(g, [&] { return !from.empty(); });
        } else if (!cv.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return !from.empty(); })) {
            return nullptr;
        }
        return Take(from, to);
    }

    /* Called with the lock held. `out` is the handed-out list the record should come from,
     * `target` the list it goes to. */
    void GiveBack(T *rec, std::list<T> &out, std::list<T> &target, bool filled_kind)
    {
        const char *n = name.c_str();
        auto match = out.end();
        if (out.empty()) {
            if (filled_kind) {
                printf("%s::The filled element being put back  was never given !!\n", n);
                printf("%s::The filled element being put back is not the one that was given out!\n", n);
            } else {
                printf("%s The empty element being put back was NOT EVEN GIVEN out!\n", n);
            }
        } else if (order == FIFO_ORDER) {
            if (compare(rec, &out.front()) == 1)
                match = out.begin();
            else if (filled_kind)
                printf("%s The filled element being put back is not the one that was given out!\n", n);
            else
                printf("%s The empty element being put back is not the one that was given out! \n", n);
        } else {
            for (auto it = out.begin(); it != out.end(); ++it) {
                if (compare(rec, &*it) != 0) {
                    match = it;
                    break;
                }
            }
            if (match == out.end()) {
                if (filled_kind)
                    printf("%s The filled element being put back is not the one that was given out!\n", n);
                else
                    printf("%sThe empty element being put back is not the one that was given out!%p\n", n,
                           (void *)&out.front());
            }
        }

        if (match != out.end() && &*match == rec) {
            /* The caller gives back the very record it was handed: move its node. */
            target.splice(target.end(), out, match);
            return;
        }
        /* Copy first: rec may point into a node that is freed next. */
        target.push_back(*rec);
        if (match != out.end())
            out.erase(match);
    }
};

#endif
