#include "tvo_ring_buf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <vector>

namespace {

/* Writes n bytes of a running counter into the ring through an area of exactly n bytes. */
struct Producer {
    uint8_t next = 1;
    std::vector<uint8_t> bytes(int n)
    {
        std::vector<uint8_t> v(n);
        for (auto &b : v)
            b = next++;
        return v;
    }
};

void expect_geometry(const TvoRingBuf &r, int rd, int wr, int data_end)
{
    EXPECT_EQ(r.ReadPos(), rd);
    EXPECT_EQ(r.WritePos(), wr);
    EXPECT_EQ(r.DataEndPos(), data_end);
}

} // namespace

TEST(TvoRingBuf, GeometryOfNewRings)
{
    struct Case {
        int size, max_rw, alloc, start;
    } cases[] = {
        {100, 10, 150, 30},
        {3750000, 75000, 4125000, 225000}, /* subtitle ES queue */
        {768000, 6144, 798720, 18432},     /* two-channel audio pipe */
    };
    for (const Case &c : cases) {
        TvoRingBuf r(c.size, c.max_rw);
        EXPECT_EQ(r.AllocSize(), c.alloc);
        EXPECT_EQ(r.StartPos(), c.start);
        EXPECT_EQ(r.EndPos(), c.start + c.size);
        EXPECT_EQ(r.NumBytesAvailToRead(), 0);
        EXPECT_EQ(r.NumBytesAvailToWrite(), c.size);
        EXPECT_TRUE(r.IsEmpty());
        expect_geometry(r, c.start, c.start, c.start + c.size);
    }
}

TEST(TvoRingBuf, CopyingWriteFillsAndRefuses)
{
    TvoRingBuf r(100, 10);
    Producer p;
    auto d = p.bytes(100);
    ASSERT_EQ(r.WriteBuffer(d.data(), 100), 0);
    EXPECT_EQ(r.NumBytesAvailToWrite(), 0);
    EXPECT_EQ(r.NumBytesAvailToRead(), 100);
    EXPECT_EQ(r.ReadPos(), r.WritePos());
    EXPECT_FALSE(r.IsEmpty());
    uint8_t one = 0;
    EXPECT_EQ(r.WriteBuffer(&one, 1), -1);
    EXPECT_EQ(tvo_ring_buf_write_buffer(&r, &one, 1), -1);
    EXPECT_EQ(r.NumBytesAvailToRead(), 100);
}

TEST(TvoRingBuf, ShortReadAndOversizedRead)
{
    TvoRingBuf r(100, 10);
    Producer p;
    auto d = p.bytes(9);
    ASSERT_EQ(r.WriteBuffer(d.data(), 9), 0);
    uint8_t *area = nullptr;
    int len = -5;
    EXPECT_EQ(r.ReadBuffer(10, &area, &len), 0);
    EXPECT_EQ(len, 0);
    expect_geometry(r, 30, 39, 130);
    EXPECT_EQ(r.NumBytesAvailToRead(), 9);

    len = -5;
    area = nullptr;
    ASSERT_EQ(r.WriteBuffer(p.bytes(50).data(), 50), 0);
    EXPECT_EQ(r.ReadBuffer(11, &area, &len), -1);
    EXPECT_EQ(len, -5);
    EXPECT_EQ(area, nullptr);
}

TEST(TvoRingBuf, WrappingReadIsMadeContiguousInFrontOfStart)
{
    TvoRingBuf r(100, 10);
    Producer p;
    ASSERT_EQ(r.WriteBuffer(p.bytes(95).data(), 95), 0);
    uint8_t *area;
    int len;
    for (int i = 0; i < 9; i++) {
        ASSERT_EQ(r.ReadBuffer(10, &area, &len), 0);
        r.ReadBufferDone(len);
    }
    ASSERT_EQ(r.ReadBuffer(5, &area, &len), 0);
    r.ReadBufferDone(5);
    ASSERT_EQ(r.ReadPos(), 125);
    auto tail = p.bytes(10); /* 5 bytes at 125..129, 5 at 30..34 */
    ASSERT_EQ(r.WriteBuffer(tail.data(), 10), 0);
    expect_geometry(r, 125, 35, 130);

    ASSERT_EQ(r.ReadBuffer(10, &area, &len), 0);
    ASSERT_EQ(len, 10);
    EXPECT_EQ(area, r.Buffer() + 25);
    EXPECT_EQ(0, memcmp(area, tail.data(), 10));
    r.ReadBufferDone(10);
    EXPECT_EQ(r.ReadPos(), 35);
    EXPECT_EQ(r.NumBytesAvailToRead(), 0);
    EXPECT_TRUE(r.IsEmpty());
}

TEST(TvoRingBuf, ExactAreaWrapsToStartWhenTheEndIsTooShort)
{
    TvoRingBuf r(100, 10);
    Producer p;
    ASSERT_EQ(r.WriteBuffer(p.bytes(95).data(), 95), 0);
    uint8_t *area;
    int len;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(r.ReadBuffer(10, &area, &len), 0);
        r.ReadBufferDone(10);
    }
    ASSERT_EQ(r.ReadPos(), 60);
    ASSERT_EQ(r.GetFreeBufferArea(8, &area, &len), 0);
    EXPECT_EQ(len, 8);
    EXPECT_EQ(area, r.Buffer() + 30);
    expect_geometry(r, 60, 30, 125);

    /* Nothing bigger than the gap up to the reader. */
    ASSERT_EQ(r.CommitBuffer(area, 8), 0);
    EXPECT_EQ(r.GetFreeBufferArea(23, &area, &len), -1);
    EXPECT_EQ(len, 0);
}

TEST(TvoRingBuf, ZeroByteWriteAndCommitChangeNothing)
{
    TvoRingBuf r(100, 10);
    Producer p;
    ASSERT_EQ(r.WriteBuffer(p.bytes(20).data(), 20), 0);
    uint8_t *area;
    int len;
    ASSERT_EQ(r.GetFreeBufferArea(&area, &len), 0);
    EXPECT_EQ(r.WriteBuffer(nullptr, 0), 0);
    EXPECT_EQ(r.CommitBuffer(area, 0), 0);
    expect_geometry(r, 30, 50, 130);
    EXPECT_EQ(r.NumBytesAvailToRead(), 20);
    r.ReadBufferDone(0);
    EXPECT_EQ(r.NumBytesAvailToRead(), 20);
}

TEST(TvoRingBuf, CommitOutsideTheRingOrBeyondTheAreaIsRefused)
{
    TvoRingBuf r(100, 10);
    uint8_t *area;
    int len;
    ASSERT_EQ(r.GetFreeBufferArea(&area, &len), 0);
    uint8_t *margin = const_cast<uint8_t *>(r.Buffer()) + 5;
    uint8_t *past_end = const_cast<uint8_t *>(r.Buffer()) + r.EndPos();
    EXPECT_EQ(r.CommitBuffer(margin, 4), -1);
    EXPECT_EQ(r.CommitBuffer(past_end, 4), -1);
    EXPECT_EQ(r.CommitBuffer(area, len + 1), -1);
    EXPECT_EQ(r.NumBytesAvailToRead(), 0);
    EXPECT_TRUE(r.IsEmpty());
}

/* The ring filled to exactly its end while the reader stands at the start must read back
 * as full and, once drained, as empty: never the old bytes again. Covered for a single
 * whole-ring commit, exact areas, and drains whose last read wraps with or without a tail. */
TEST(TvoRingBuf, FilledExactlyToTheEndThenDrainedIsEmpty)
{
    struct Case {
        const char *name;
        int chunk; /* 0: one area of whatever is free */
        int read;
    } cases[] = {{"whole area, reads of 10", 0, 10},
                 {"areas of 10, reads of 10", 10, 10},
                 {"areas of 10, reads of 7", 10, 7},
                 {"areas of 25, reads of 3", 25, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TvoRingBuf r(100, 10);
        Producer p;
        std::vector<uint8_t> written;
        while ((int)written.size() < 100) {
            uint8_t *area;
            int len;
            if (c.chunk == 0)
                ASSERT_EQ(r.GetFreeBufferArea(&area, &len), 0);
            else
                ASSERT_EQ(r.GetFreeBufferArea(c.chunk, &area, &len), 0);
            auto d = p.bytes(len);
            memcpy(area, d.data(), len);
            ASSERT_EQ(r.CommitBuffer(area, len), 0);
            written.insert(written.end(), d.begin(), d.end());
        }
        ASSERT_EQ(r.NumBytesAvailToRead(), 100);
        ASSERT_EQ(r.NumBytesAvailToWrite(), 0);

        std::vector<uint8_t> got;
        while (r.NumBytesAvailToRead() > 0 && got.size() < 300) {
            int n = std::min(c.read, r.NumBytesAvailToRead());
            uint8_t *area;
            int len;
            ASSERT_EQ(r.ReadBuffer(n, &area, &len), 0);
            ASSERT_EQ(len, n);
            got.insert(got.end(), area, area + len);
            r.ReadBufferDone(len);
        }
        EXPECT_EQ(got, written);
        EXPECT_EQ(r.NumBytesAvailToRead(), 0);
        EXPECT_EQ(r.NumBytesAvailToWrite(), 100);
        EXPECT_TRUE(r.IsEmpty());
        uint8_t *area = nullptr;
        int len = -1;
        EXPECT_EQ(r.ReadBuffer(1, &area, &len), 0);
        EXPECT_EQ(len, 0);
        EXPECT_EQ(r.PeekBuffer(1, &area), -1);

        /* New data after the drain comes back, not the old. */
        auto fresh = p.bytes(30);
        ASSERT_EQ(r.WriteBuffer(fresh.data(), 30), 0);
        std::vector<uint8_t> again;
        while (r.NumBytesAvailToRead() > 0 && again.size() < 100) {
            ASSERT_EQ(r.ReadBuffer(std::min(10, r.NumBytesAvailToRead()), &area, &len), 0);
            again.insert(again.end(), area, area + len);
            r.ReadBufferDone(len);
        }
        EXPECT_EQ(again, fresh);
    }
}

/* A writer committing up to the end while a wrapping read sits in the front margin. */
TEST(TvoRingBuf, CommitToTheEndDuringAWrappingRead)
{
    TvoRingBuf r(100, 10);
    Producer p;
    std::deque<uint8_t> model;
    auto push = [&](const std::vector<uint8_t> &d) { model.insert(model.end(), d.begin(), d.end()); };
    auto first = p.bytes(95);
    ASSERT_EQ(r.WriteBuffer(first.data(), 95), 0);
    push(first);
    uint8_t *area;
    int len;
    for (int i = 0; i < 19; i++) {
        ASSERT_EQ(r.ReadBuffer(5, &area, &len), 0);
        r.ReadBufferDone(5);
        model.erase(model.begin(), model.begin() + 5);
    }
    auto wrap = p.bytes(10);
    ASSERT_EQ(r.WriteBuffer(wrap.data(), 10), 0);
    push(wrap);
    expect_geometry(r, 125, 35, 130);

    uint8_t *rarea;
    int rlen;
    ASSERT_EQ(r.ReadBuffer(10, &rarea, &rlen), 0);
    ASSERT_EQ(r.ReadPos(), 25);
    ASSERT_EQ(r.GetFreeBufferArea(&area, &len), 0);
    ASSERT_EQ(len, 95);
    auto fill = p.bytes(95);
    memcpy(area, fill.data(), 95);
    ASSERT_EQ(r.CommitBuffer(area, 95), 0);
    push(fill);
    EXPECT_EQ(0, memcmp(rarea, wrap.data(), 10)); /* the read area is untouched */
    r.ReadBufferDone(10);
    model.erase(model.begin(), model.begin() + 10);
    EXPECT_EQ(r.NumBytesAvailToRead(), 95);

    std::vector<uint8_t> got;
    while (r.NumBytesAvailToRead() > 0 && got.size() < 300) {
        ASSERT_EQ(r.ReadBuffer(std::min(10, r.NumBytesAvailToRead()), &area, &len), 0);
        got.insert(got.end(), area, area + len);
        r.ReadBufferDone(len);
    }
    EXPECT_EQ(got, std::vector<uint8_t>(model.begin(), model.end()));
    EXPECT_EQ(r.NumBytesAvailToRead(), 0);
    EXPECT_EQ(r.NumBytesAvailToWrite(), 100);
}

TEST(TvoRingBuf, LargeExactAreaOnAnEmptyRingRestartsAtTheStart)
{
    TvoRingBuf r(100, 10);
    Producer p;
    ASSERT_EQ(r.WriteBuffer(p.bytes(50).data(), 50), 0);
    uint8_t *area;
    int len;
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(r.ReadBuffer(10, &area, &len), 0);
        r.ReadBufferDone(10);
    }
    ASSERT_TRUE(r.IsEmpty());
    ASSERT_EQ(r.GetFreeBufferArea(60, &area, &len), 0);
    EXPECT_EQ(area, r.Buffer() + 30);
    EXPECT_EQ(r.GetFreeBufferArea(101, &area, &len), -1);
    EXPECT_EQ(len, 0);
}

/* Random producer and consumer against a byte-queue model, with areas held across the
 * other side's calls, as the audio pipes and ES queues do. */
TEST(TvoRingBuf, RandomTrafficMatchesAByteQueue)
{
    for (unsigned seed = 1; seed <= 20; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const int size = 200 + (int)(rng() % 300), max_rw = 8 + (int)(rng() % 40);
        TvoRingBuf r(size, max_rw);
        Producer p;
        std::deque<uint8_t> model;
        uint8_t *held = nullptr;
        int held_len = 0;
        for (int step = 0; step < 20000; step++) {
            int op = rng() % 6;
            if (op == 0 && !held) { /* one producer: copying writes only between areas */
                int n = rng() % (max_rw + 1);
                auto d = p.bytes(n);
                bool fits = n <= r.NumBytesAvailToWrite();
                int rc = r.WriteBuffer(d.data(), n);
                if (fits) {
                    ASSERT_EQ(rc, 0);
                    model.insert(model.end(), d.begin(), d.end());
                } else {
                    ASSERT_EQ(rc, -1);
                    p.next -= n;
                }
            } else if (op == 1 && !held) {
                int len = 0;
                int rc = (rng() % 2) ? r.GetFreeBufferArea(&held, &len)
                                     : r.GetFreeBufferArea(1 + (int)(rng() % max_rw), &held, &len);
                if (rc == 0 && len > 0)
                    held_len = len;
                else
                    held = nullptr;
            } else if (op == 2 && held) {
                int n = rng() % (held_len + 1);
                auto d = p.bytes(n);
                if (n > 0)
                    memcpy(held, d.data(), n);
                ASSERT_EQ(r.CommitBuffer(held, n), 0);
                model.insert(model.end(), d.begin(), d.end());
                held = nullptr;
            } else if (op >= 3) {
                int n = 1 + (int)(rng() % max_rw);
                uint8_t *area;
                int len = -1;
                ASSERT_EQ(r.ReadBuffer(n, &area, &len), 0);
                if ((int)model.size() < n) {
                    ASSERT_EQ(len, 0);
                    continue;
                }
                ASSERT_EQ(len, n);
                ASSERT_TRUE(std::equal(area, area + n, model.begin())) << "step " << step;
                if (!held && rng() % 3 == 0) { /* producer writes while the read area is out */
                    int w = rng() % (max_rw + 1);
                    auto d = p.bytes(w);
                    if (r.WriteBuffer(d.data(), w) == 0)
                        model.insert(model.end(), d.begin(), d.end());
                    else
                        p.next -= w;
                    ASSERT_TRUE(std::equal(area, area + n, model.begin())) << "step " << step;
                }
                r.ReadBufferDone(n);
                model.erase(model.begin(), model.begin() + n);
            }
            ASSERT_EQ(r.NumBytesAvailToRead(), (int)model.size()) << "step " << step;
            ASSERT_LE(r.NumBytesAvailToWrite() + (int)model.size(), size);
            ASSERT_EQ(r.IsEmpty() && r.ReadPos() == r.WritePos(), model.empty() && r.ReadPos() == r.WritePos());
        }
    }
}
