/* The subtitle flavour of the elementary-stream queue and the program store over it. */
#include "program_es_store.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

void put(DvbEsQueue &q, int len, uint8_t fill, int64_t time)
{
    unsigned char *area = nullptr;
    int n = 0;
    ASSERT_EQ(q.GetWritableBuffer(len, &area, &n), 0);
    ASSERT_EQ(n, len);
    memset(area, fill, len);
    EsInfo info = dvb_es_info(time);
    ASSERT_EQ(q.CommitWritableBuffer(area, len, info), 0);
}

TEST(SubtitleEsQueue, EmptySaysSoAndAReturnReleasesTheWholeFrontUnit)
{
    DvbEsQueue q(1000, 300);
    unsigned char *data = reinterpret_cast<unsigned char *>(0x1);
    int len = -7;
    EsInfo info = dvb_es_info(42);
    EXPECT_EQ(q.GetFilledBuffer(&data, &len, info), -1);
    EXPECT_EQ(data, reinterpret_cast<unsigned char *>(0x1));
    EXPECT_EQ(len, -7);
    EXPECT_EQ(dvb_es_time(info), 42);

    put(q, 100, 0xA1, -5);
    put(q, 250, 0xB2, 1LL << 40);
    ASSERT_EQ(q.GetFilledBuffer(&data, &len, info), 0);
    EXPECT_EQ(len, 100);
    EXPECT_EQ(data[99], 0xA1);
    EXPECT_EQ(dvb_es_time(info), -5); /* signed 64-bit times survive */
    /* a caller's wrong length does not tear the next unit */
    EXPECT_EQ(q.ReturnEmptyBuffer(data, 1), 0);
    ASSERT_EQ(q.GetFilledBuffer(&data, &len, info), 0);
    EXPECT_EQ(len, 250);
    EXPECT_EQ(data[0], 0xB2);
    EXPECT_EQ(dvb_es_time(info), 1LL << 40);
    EXPECT_EQ(q.ReturnEmptyBuffer(data, 9999), 0);
    EXPECT_EQ(q.GetNumFilledAvail(), 0);
    EXPECT_EQ(q.GetFilledBuffer(&data, &len, info), -1);
}

TEST(SubtitleEsQueue, WaitForRoomEndsAfterItsSlice)
{
    DvbEsQueue q(1000, 300);
    put(q, 300, 1, 0);
    put(q, 300, 2, 0);
    put(q, 300, 3, 0);
    unsigned char *area = nullptr;
    int n = -1;
    EXPECT_EQ(q.TryGetWritableBuffer(300, &area, &n, 20), 1);
    EXPECT_EQ(n, 0);
    unsigned char *d = nullptr;
    int len = 0;
    EsInfo info{};
    ASSERT_EQ(q.GetFilledBuffer(&d, &len, info), 0);
    q.ReturnEmptyBuffer(d, len);
    EXPECT_EQ(q.TryGetWritableBuffer(300, &area, &n, 20), 0);
    EXPECT_EQ(n, 300);
}

TEST(ProgramStore, EarliestUnitOverAllQueuesAndItsReturn)
{
    DvbEsQueue a(1000, 300), b(1000, 300);
    ProgramEsStore store;
    ProgramEsStore::StreamInfo sa{3, 6, 150, 0, 0, 0, "eng"}, sb{3, 6, 151, 0, 0, 0, "deu"};
    ASSERT_EQ(store.Add(sa, &a), 0);
    ASSERT_EQ(store.Add(sb, &b), 0);
    uint8_t *data;
    int len;
    ProgramEsStore::StreamInfo info;
    EXPECT_EQ(store.GetMinPtsEsBuf(&data, &len, &info), -1);

    put(a, 10, 0xA, 300);
    put(b, 20, 0xB, 100);
    ASSERT_EQ(store.GetMinPtsEsBuf(&data, &len, &info), 0);
    EXPECT_EQ(info.pid, 151);
    EXPECT_EQ(info.time, 100);
    EXPECT_EQ(len, 20);
    EXPECT_STREQ(info.lang, "deu");
    EXPECT_EQ(store.ReturnUnit(data, len), 0);
    EXPECT_EQ(b.GetNumFilledAvail(), 0);
    EXPECT_EQ(a.GetNumFilledAvail(), 10);

    put(b, 20, 0xB, 300); /* equal times: the earlier entry */
    ASSERT_EQ(store.GetMinPtsEsBuf(&data, &len, &info), 0);
    EXPECT_EQ(info.pid, 150);
    EXPECT_EQ(store.ReturnUnit(data, len), 0);
    EXPECT_EQ(store.ReturnUnit(data, len), -1); /* not handed out any more */

    int count = 0;
    ProgramEsStore::StreamInfo all[ProgramEsStore::kMaxEntries];
    store.GetProgramInfo(&count, all);
    EXPECT_EQ(count, 2);
    for (int i = 2; i < ProgramEsStore::kMaxEntries; i++)
        ASSERT_EQ(store.Add(sa, &a), 0);
    EXPECT_EQ(store.Add(sa, &a), -1);
}

} // namespace
