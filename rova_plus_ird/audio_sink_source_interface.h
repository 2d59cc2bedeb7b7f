/* Elementary-stream queue of one audio PID: the parser writes units in place (sink side), the
 * IP audio decoder reads them in place (source side). Unit bytes live in a byte ring; one
 * descriptor a unit, in commit order, says how long the unit is and carries its T.
 *
 * A unit is always one contiguous area, for the writer and for the reader.
 *
 * The subtitle player uses the same queue (GenericBufQSinkSourceInterface, below) with two
 * differences its multiplexer relies on: GetFilledBuffer says -1 when no unit is queued, and
 * ReturnEmptyBuffer releases the front unit whole, whatever length it is given. */
#ifndef AUDIO_SINK_SOURCE_INTERFACE_H
#define AUDIO_SINK_SOURCE_INTERFACE_H

#include "telvo_source_sink.h"
#include "tvo_log.h"
#include "tvo_ring_buf.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>

#define ROVA_IRD_CAT "com.telvo.rova.rova_ird"

/* Which program's behaviour a queue has (see the top of this file). */
enum class EsQueueFlavour { Ird, Subtitle };

template <typename T, EsQueueFlavour F = EsQueueFlavour::Ird>
class AudioSinkSourceInterface : public GenericTelvoSource<T>, public GenericTelvoSink<T> {
public:
    /* Bytes of unit data the queue holds. */
    static constexpr int kDefaultRingBytes = 409600;
    /* Largest unit: the parser gathers units of up to 25,600 bytes, and each must reach the
     * reader whole, so the ring's largest read (and write area) is that size. */
    static constexpr int kDefaultMaxUnitBytes = 25600;

    explicit AudioSinkSourceInterface(int ring_bytes = kDefaultRingBytes,
                                      int max_unit_bytes = kDefaultMaxUnitBytes)
        : ring_(ring_bytes, max_unit_bytes)
    {
    }
    AudioSinkSourceInterface(const AudioSinkSourceInterface &) = delete;
    AudioSinkSourceInterface &operator=(const AudioSinkSourceInterface &) = delete;

    /* Sink side. Waits until a contiguous area of `size` bytes is free (free bytes in two
     * pieces are not enough: the reader takes a unit as one area) and hands it out; 0. -1
     * (nothing handed out) for a size the ring can never grant in one piece. */
    int GetWritableBuffer(int size, unsigned char **data, int *len) override
    {
        if (size <= 0 || size > ring_.MaxRwNumBytes() || size > ring_.Size()) {
            TVO_LOG(ROVA_IRD_CAT, LOG4C_PRIORITY_ERROR,
                    "AudioSinkSourceInterface::GetWritableBuffer: area of %d bytes refused (largest %d)", size,
                    ring_.MaxRwNumBytes());
            *len = 0;
            return -1;
        }
        std::unique_lock<std::mutex> g(lock_);
        uint8_t *area = nullptr;
        int n = 0;
        while (ring_.GetFreeBufferArea(size, &area, &n) != 0)
            space_.wait(g);
        *data = area;
        *len = n;
        return 0;
    }

    /* As GetWritableBuffer, waiting at most `wait_ms`: 1 (nothing handed out, *len = 0) when
     * the area did not come free in time, so that a writer can do other work between waits. */
    int TryGetWritableBuffer(int size, unsigned char **data, int *len, int wait_ms)
    {
        if (size <= 0 || size > ring_.MaxRwNumBytes() || size > ring_.Size())
            return GetWritableBuffer(size, data, len);
        std::unique_lock<std::mutex> g(lock_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        uint8_t *area = nullptr;
        int n = 0;
        while (ring_.GetFreeBufferArea(size, &area, &n) != 0) {
            if (space_.wait_until(g, deadline) == std::cv_status::timeout &&
                ring_.GetFreeBufferArea(size, &area, &n) != 0) {
                *len = 0;
                return 1;
            }
        }
        *data = area;
        *len = n;
        return 0;
    }

    /* Queues `len` bytes written into the area handed out as one unit with `info`. A unit of
     * no bytes is not queued (the reader could never see it). */
    int CommitWritableBuffer(unsigned char *data, int len, T &info) override
    {
        if (len < 0 || len > ring_.MaxRwNumBytes()) {
            TVO_LOG(ROVA_IRD_CAT, LOG4C_PRIORITY_ERROR,
                    "AudioSinkSourceInterface::CommitWritableBuffer: unit of %d bytes refused", len);
            return -1;
        }
        if (len == 0)
            return 0;
        std::lock_guard<std::mutex> g(lock_);
        if (ring_.CommitBuffer(data, len) != 0)
            return -1;
        units_.push_back(Unit{len, 0, info});
        data_.notify_one();
        return 0;
    }

    int WriteBuffer(unsigned char *data, int len, T &info) override
    {
        TVO_LOG(ROVA_IRD_CAT, LOG4C_PRIORITY_FATAL, "AudioSinkSourceInterface::WriteBuffer Not implemented");
        abort();
    }

    /* Source side. The front unit in place, with its info; the unit stays queued until
     * ReturnEmptyBuffer. With nothing queued the outputs are left as they are (the subtitle
     * flavour then says -1). */
    int GetFilledBuffer(unsigned char **data, int *len, T &info) override
    {
        std::lock_guard<std::mutex> g(lock_);
        const bool got = TakeFront(data, len, info);
        return (F == EsQueueFlavour::Subtitle && !got) ? -1 : 0;
    }

    /* As GetFilledBuffer, waiting while nothing is queued. */
    int GetFilledBufferBlock(unsigned char **data, int *len, T &info) override
    {
        std::unique_lock<std::mutex> g(lock_);
        while (ring_.NumBytesAvailToRead() == 0)
            data_.wait(g);
        TakeFront(data, len, info);
        return 0;
    }

    /* Releases the front unit (`len`: the length GetFilledBuffer gave; the subtitle flavour
     * releases the front unit's own length). */
    int ReturnEmptyBuffer(unsigned char *data, int len) override
    {
        std::lock_guard<std::mutex> g(lock_);
        if (units_.empty()) {
            TVO_LOG(ROVA_IRD_CAT, LOG4C_PRIORITY_ERROR,
                    "AudioSinkSourceInterface::ReturnEmptyBuffer: no unit queued (len %d)", len);
            return -1;
        }
        ring_.ReadBufferDone(F == EsQueueFlavour::Subtitle ? units_.front().len : len);
        units_.pop_front();
        space_.notify_all();
        return 0;
    }

    /* Unread unit bytes. */
    int GetNumFilledAvail() override
    {
        std::lock_guard<std::mutex> g(lock_);
        return ring_.NumBytesAvailToRead();
    }

    int ReadBuffer(unsigned char *data, int len, T &info) override
    {
        TVO_LOG(ROVA_IRD_CAT, LOG4C_PRIORITY_FATAL, "AudioSinkSourceInterface::ReadBuffer Not implemented");
        abort();
    }

    /* Units queued. */
    int NumUnits()
    {
        std::lock_guard<std::mutex> g(lock_);
        return (int)units_.size();
    }

private:
    struct Unit {
        int len;
        int reserved;
        T info;
    };

    bool TakeFront(unsigned char **data, int *len, T &info)
    {
        if (ring_.NumBytesAvailToRead() == 0)
            return false;
        if (units_.empty()) {
            TVO_LOG(ROVA_IRD_CAT, LOG4C_PRIORITY_FATAL, "AudioSinkSourceInterface:: Q is empty");
            abort();
        }
        const Unit &u = units_.front();
        uint8_t *area = nullptr;
        int n = 0;
        ring_.ReadBuffer(u.len, &area, &n);
        *data = area;
        *len = n;
        info = u.info;
        return true;
    }

    TvoRingBuf ring_;
    std::deque<Unit> units_;
    std::mutex lock_;
    std::condition_variable space_; /* a unit was returned */
    std::condition_variable data_;  /* a unit was committed */
};

/* The subtitle player's elementary-stream queue. */
template <typename T>
using GenericBufQSinkSourceInterface = AudioSinkSourceInterface<T, EsQueueFlavour::Subtitle>;

#endif
