#include "tvo_ring_buf.h"

#include "tvo_log.h"

#include <cstdlib>
#include <cstring>

#define RBUF_CAT "com.telvo.rova.telvo_classes"

TvoRingBuf::TvoRingBuf(int size, int max_rw_num_bytes)
    : buf_(nullptr), size_(size), alloc_size_(0), rd_(0), wr_(0), start_(0), end_(0),
      data_end_(0), max_rw_num_bytes_(max_rw_num_bytes), empty_(1)
{
    long long alloc = (long long)size + 5LL * max_rw_num_bytes;
    if (size <= 0 || max_rw_num_bytes < 0 || alloc > 0x7fffffffLL) {
        TVO_LOG(RBUF_CAT, LOG4C_PRIORITY_FATAL, "%s: Invalid ring buffer size %d (max_rw_num_bytes %d)",
                "TvoRingBuf", size, max_rw_num_bytes);
        abort();
    }
    alloc_size_ = (int)alloc;
    buf_ = static_cast<uint8_t *>(malloc(alloc_size_));
    if (!buf_) {
        TVO_LOG(RBUF_CAT, LOG4C_PRIORITY_FATAL, "%s: Allocation failed for ring buffer", "TvoRingBuf");
        abort();
    }
    start_ = 3 * max_rw_num_bytes_;
    end_ = start_ + size_;
    rd_ = wr_ = start_;
    data_end_ = end_;
    empty_ = 1;
}

TvoRingBuf::~TvoRingBuf()
{
    free(buf_);
}

int TvoRingBuf::NumBytesAvailToRead() const
{
    if (wr_ > rd_)
        return wr_ - rd_;
    if (wr_ < rd_)
        return (data_end_ - rd_) + (wr_ - start_);
    return empty_ ? 0 : data_end_ - start_;
}

int TvoRingBuf::NumBytesAvailToWrite() const
{
    int n;
    if (wr_ < rd_)
        n = rd_ - wr_;
    else if (wr_ > rd_)
        n = (end_ - wr_) + (rd_ - start_);
    else
        n = empty_ ? end_ - start_ : 0;
    /* While a wrapping read sits in the front margin, rd is below start; the bytes it
     * copied there are still counted as taken, which can make the sum negative. */
    return n < 0 ? 0 : n;
}

int TvoRingBuf::ContiguousFree() const
{
    if (wr_ < rd_)
        return rd_ - wr_;
    if (wr_ == rd_ && !empty_)
        return 0;
    return end_ - wr_;
}

int TvoRingBuf::WriteBuffer(const uint8_t *src, int n)
{
    int avail = NumBytesAvailToWrite();
    if (n < 0 || avail < n) {
        TVO_LOG(RBUF_CAT, LOG4C_PRIORITY_ERROR, "%s-%s. num_bytes=%d, num_bytes_avail=%d\n",
                __FILE__, __func__, n, avail);
        return -1;
    }
    if (n == 0)
        return 0;
    if (wr_ + n < end_) {
        memcpy(buf_ + wr_, src, n);
        wr_ += n;
    } else {
        int first = end_ - wr_;
        memcpy(buf_ + wr_, src, first);
        data_end_ = end_;
        /* A reader standing exactly at the end continues at the start. */
        if (rd_ == end_)
            rd_ = start_;
        wr_ = start_;
        memcpy(buf_ + wr_, src + first, n - first);
        wr_ += n - first;
    }
    empty_ = 0;
    return 0;
}

int tvo_ring_buf_write_buffer(TvoRingBuf *ring, const uint8_t *src, int n)
{
    return ring->WriteBuffer(src, n);
}

int TvoRingBuf::GetFreeBufferArea(uint8_t **area, int *len)
{
    if (wr_ < rd_) {
        *area = buf_ + wr_;
        *len = rd_ - wr_;
        return 0;
    }
    if (wr_ == rd_ && !empty_) {
        *len = 0;
        return -1;
    }
    data_end_ = end_;
    *area = buf_ + wr_;
    *len = end_ - wr_;
    return *len > 0 ? 0 : -1;
}

int TvoRingBuf::GetFreeBufferArea(int n, uint8_t **area, int *len)
{
    if (n < 0) {
        *len = 0;
        return -1;
    }
    if (wr_ < rd_) {
        if (rd_ - wr_ < n) {
            *len = 0;
            return -1;
        }
    } else if (wr_ == rd_ && !empty_) {
        *len = 0;
        return -1;
    } else if (end_ - wr_ < n) {
        if (rd_ - start_ >= n) {
            data_end_ = wr_;
            wr_ = start_;
        } else if (wr_ == rd_) {
            /* Empty, but neither side of the position holds n bytes: nothing is stored,
             * so both positions may restart at the beginning of the ring. */
            if (n > size_) {
                *len = 0;
                return -1;
            }
            rd_ = wr_ = start_;
            data_end_ = end_;
        } else {
            *len = 0;
            return -1;
        }
    }
    *area = buf_ + wr_;
    *len = n;
    return 0;
}

int TvoRingBuf::CommitBuffer(uint8_t *area, int n)
{
    if (area < buf_ + start_ || area >= buf_ + end_) {
        TVO_LOG(RBUF_CAT, LOG4C_PRIORITY_FATAL, "%s->%s: Unexpected buf received %p", __FILE__, __func__,
                (void *)area);
        return -1;
    }
    if (n == 0)
        return 0;
    int room = ContiguousFree();
    if (n < 0 || n > room) {
        /* Advancing past the free area would hand unread bytes to the writer. */
        TVO_LOG(RBUF_CAT, LOG4C_PRIORITY_ERROR, "%s->%s: commit of %d bytes, free area %d", __FILE__,
                __func__, n, room);
        return -1;
    }
    wr_ += n;
    if (wr_ >= end_) {
        data_end_ = end_;
        if (rd_ == end_)
            rd_ = start_;
        /* The writer wraps whenever the reader is inside the ring, also when it stands at
         * the start: rd == wr with `empty` cleared then means full. Parked at the end it
         * would later be taken as "size bytes readable" once the reader wrapped to the
         * start. Only while a wrapping read sits in the front margin (rd < start) does it
         * stay at the end; ReadBufferDone moves it on. */
        if (rd_ >= start_)
            wr_ = start_;
    }
    empty_ = 0;
    return 0;
}

void TvoRingBuf::MakeReadAreaContiguous(int n)
{
    if (rd_ + n < data_end_)
        return;
    int tail = data_end_ - rd_;
    memcpy(buf_ + start_ - tail, buf_ + rd_, tail);
    rd_ = start_ - tail;
    data_end_ = end_;
}

int TvoRingBuf::ReadBuffer(int n, uint8_t **area, int *len)
{
    if (n > max_rw_num_bytes_ || n < 0) {
        TVO_LOG(RBUF_CAT, LOG4C_PRIORITY_ERROR, "%s-%s. num_bytes=%d, max_rw_num_bytes_=%d\n", __FILE__,
                __func__, n, max_rw_num_bytes_);
        return -1;
    }
    if (NumBytesAvailToRead() < n) {
        *len = 0;
        return 0;
    }
    MakeReadAreaContiguous(n);
    *area = buf_ + rd_;
    *len = n;
    return 0;
}

int TvoRingBuf::PeekBuffer(int n, uint8_t **area)
{
    /* The front margin only holds the tail of a read of at most max_rw_num_bytes_. */
    if (n > max_rw_num_bytes_ || n < 0) {
        TVO_LOG(RBUF_CAT, LOG4C_PRIORITY_ERROR, "%s-%s. num_bytes=%d, max_rw_num_bytes_=%d\n", __FILE__,
                __func__, n, max_rw_num_bytes_);
        *area = nullptr;
        return -1;
    }
    if (NumBytesAvailToRead() < n) {
        *area = nullptr;
        return -1;
    }
    MakeReadAreaContiguous(n);
    *area = buf_ + rd_;
    return 0;
}

void TvoRingBuf::ReadBufferDone(int n)
{
    if (n <= 0)
        return;
    rd_ += n;
    empty_ = (rd_ == wr_) ? 1 : 0;
    if (wr_ >= end_ && rd_ >= start_) {
        /* The writer reached the end while this read sat in the front margin. */
        wr_ = start_;
        if (rd_ == end_)
            rd_ = start_;
        data_end_ = end_;
    }
}

void TvoRingBuf::DebugDumpParams() const
{
    TVO_LOG(RBUF_CAT, LOG4C_PRIORITY_INFO,
            "RBUF_DBG: buf=%p, rd_loc=%d wr_loc=%d start_lock_pos=%d end_lock_pos=%d, actual_data_end_pos=%d",
            (void *)buf_, rd_, wr_, start_, end_, data_end_);
}
