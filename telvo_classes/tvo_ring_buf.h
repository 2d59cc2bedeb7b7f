/* Byte ring with in-place write areas and always-contiguous read areas.
 *
 * Layout of the allocation (size + 5 x max_rw bytes):
 *   [0, start)        front margin; the tail of a read that would wrap is copied here,
 *                     directly in front of the data that continues at `start`
 *   [start, end)      the ring proper (`size` bytes)
 *   [end, alloc_size) spare
 * The ring has no lock: its owner serialises every call. */
#ifndef TVO_RING_BUF_H
#define TVO_RING_BUF_H

#include <cstdint>

class TvoRingBuf {
public:
    /* `size`: bytes of the ring; `max_rw_num_bytes`: largest read (and largest contiguous
     * write area) callers use. Allocation failure or nonsense sizes end the process. */
    TvoRingBuf(int size, int max_rw_num_bytes);
    ~TvoRingBuf();
    TvoRingBuf(const TvoRingBuf &) = delete;
    TvoRingBuf &operator=(const TvoRingBuf &) = delete;

    int NumBytesAvailToRead() const;
    int NumBytesAvailToWrite() const;

    /* Copies n bytes in; 0, or -1 (nothing copied) when fewer than n bytes are free. */
    int WriteBuffer(const uint8_t *src, int n);
    /* Any contiguous free area at the write position; -1 when there is none. */
    int GetFreeBufferArea(uint8_t **area, int *len);
    /* A contiguous free area of exactly n bytes (may move the write position to the start
     * of the ring); -1 and *len = 0 when there is none. */
    int GetFreeBufferArea(int n, uint8_t **area, int *len);
    /* Declares n bytes written into the area handed out above. */
    int CommitBuffer(uint8_t *area, int n);

    /* Contiguous read area of n bytes, not consumed. -1 when n > max_rw_num_bytes;
     * 0 with *len = 0 when fewer than n bytes are there; else 0 with *len = n. */
    int ReadBuffer(int n, uint8_t **area, int *len);
    /* As ReadBuffer without `len`: -1 and *area = null when fewer than n bytes are there. */
    int PeekBuffer(int n, uint8_t **area);
    /* Consumes n bytes after a read. */
    void ReadBufferDone(int n);

    void DebugDumpParams() const;

    /* Positions, for owners that report them and for tests. */
    const uint8_t *Buffer() const { return buf_; }
    int Size() const { return size_; }
    int AllocSize() const { return alloc_size_; }
    int ReadPos() const { return rd_; }
    int WritePos() const { return wr_; }
    int StartPos() const { return start_; }
    int EndPos() const { return end_; }
    int DataEndPos() const { return data_end_; }
    int MaxRwNumBytes() const { return max_rw_num_bytes_; }
    bool IsEmpty() const { return empty_ != 0; }

private:
    /* Bytes that may be written contiguously at wr right now. */
    int ContiguousFree() const;
    /* Makes the area [rd, rd + n) contiguous (copying a wrapping tail into the margin). */
    void MakeReadAreaContiguous(int n);

    uint8_t *buf_;
    int size_;
    int alloc_size_;
    int rd_;
    int wr_;
    int start_;
    int end_;
    int data_end_;
    int max_rw_num_bytes_;
    int empty_;
};

int tvo_ring_buf_write_buffer(TvoRingBuf *ring, const uint8_t *src, int n);

#endif
