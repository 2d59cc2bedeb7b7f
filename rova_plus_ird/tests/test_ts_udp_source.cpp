#include "ts_udp_source.h"

#include "ts_test_support.h"
#include "tvo_log_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace ts_test;

namespace {

constexpr auto kPatience = std::chrono::seconds(10);

/* `n` packets numbered from `first` (the number in bytes 4-7). */
Bytes Packets(int n, int first)
{
    Bytes out;
    for (int i = 0; i < n; i++) {
        Bytes p(188, 0);
        p[0] = 0x47;
        p[1] = 0x01;
        p[2] = 0x01;
        p[3] = 0x10;
        uint32_t v = (uint32_t)(first + i);
        memcpy(&p[4], &v, 4);
        for (int k = 8; k < 188; k++)
            p[k] = (uint8_t)(first + i + k);
        Append(out, p);
    }
    return out;
}

class TsUdpSourceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(tvo_log_init(), 0); }

    /* Takes turns until `bytes` bytes came (or time runs out); returns them. */
    static Bytes Collect(TsUDPSource &src, size_t bytes, std::vector<int> *turns = nullptr)
    {
        Bytes got;
        auto until = std::chrono::steady_clock::now() + kPatience;
        while (got.size() < bytes && std::chrono::steady_clock::now() < until) {
            unsigned char *d = nullptr;
            int len = 0;
            src.GetFilledBuffer(&d, &len);
            if (len > 0) {
                EXPECT_EQ(len % 188, 0);
                got.insert(got.end(), d, d + len);
                if (turns)
                    turns->push_back(len);
                src.ReturnEmptyBuffer(d, len);
            }
        }
        return got;
    }
};

/* Datagrams over 127.0.0.1: whole packets are kept, a tail short of a packet is dropped and
 * logged, and the packets after it stay on the grid. */
TEST_F(TsUdpSourceTest, KeepsWholePacketsOfEachDatagram)
{
    struct Case {
        const char *name;
        int packets;
        int extra; /* bytes past the whole packets */
    };
    const Case cases[] = {
        {"7 packets (1,316 bytes)", 7, 0},
        {"25 packets (4,700 bytes)", 25, 0},
        {"7 packets and 1 byte", 7, 1},
        {"1 packet and 187 bytes", 1, 187},
        {"less than a packet", 0, 100},
    };
    TvoLogCapture log("com.telvo.rova.rova_ird");
    TsUDPSource src(0, INADDR_LOOPBACK);
    ASSERT_TRUE(src.Usable());
    ASSERT_EQ(src.Start(), 0);
    UdpSender tx(src.Port());
    int first = 0;
    for (const auto &c : cases) {
        Bytes dg = Packets(c.packets, first);
        dg.resize(dg.size() + c.extra, 0x47);
        Bytes marker = Packets(1, 10000 + first); /* the next datagram must land on the grid */
        ASSERT_TRUE(tx.Send(dg));
        ASSERT_TRUE(tx.Send(marker));
        Bytes expect = Packets(c.packets, first);
        Append(expect, marker);
        EXPECT_EQ(Collect(src, expect.size()), expect) << c.name;
        if (c.extra) {
            EXPECT_TRUE(log.Has(LOG4C_PRIORITY_ERROR, "is not whole TS packets")) << c.name;
        }
        first += 100;
    }
    EXPECT_EQ(src.BytesTrimmed(), 1u + 187u + 100u);
}

/* One 1,316-byte datagram is one turn of 7 packets. */
TEST_F(TsUdpSourceTest, OneDatagramOneTurn)
{
    TsUDPSource src(0, INADDR_LOOPBACK);
    ASSERT_EQ(src.Start(), 0);
    UdpSender tx(src.Port());
    ASSERT_TRUE(tx.Send(Packets(7, 0)));
    std::vector<int> turns;
    Collect(src, 1316, &turns);
    EXPECT_EQ(turns, std::vector<int>{1316});
}

/* With the ring full a datagram is taken off the socket and dropped (counted, logged); the
 * receiver goes on, and once the parser made room datagrams are kept again. A turn never
 * hands more than 500 packets. */
TEST_F(TsUdpSourceTest, FullRingDropsDatagramsAndTurnsStayWithinTheLargestRead)
{
    TvoLogCapture log("com.telvo.rova.rova_ird");
    TsUDPSource src(0, INADDR_LOOPBACK);
    ASSERT_TRUE(src.Usable());
    const Bytes dg = Packets(25, 0);
    int put = 0;
    while (src.PutDatagram(dg.data(), (int)dg.size()) == 0)
        put++;
    EXPECT_GE((long)put * 4700, (long)TsUDPSource::kRingBytes - 2 * 4700);
    uint64_t dropped = src.DatagramsDropped();
    EXPECT_EQ(dropped, 1u);

    ASSERT_EQ(src.Start(), 0);
    UdpSender tx(src.Port());
    ASSERT_TRUE(tx.Send(Packets(7, 500)));
    auto until = std::chrono::steady_clock::now() + kPatience;
    while (src.DatagramsDropped() == dropped && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_EQ(src.DatagramsDropped(), dropped + 1);
    EXPECT_TRUE(log.Has(LOG4C_PRIORITY_ERROR, "ring full"));

    /* Turns of at most 94,000 bytes (500 packets), in order, until room for a datagram. */
    unsigned char *d = nullptr;
    int len = 0;
    src.GetFilledBuffer(&d, &len);
    EXPECT_EQ(len, TsUDPSource::kMaxTurnBytes);
    EXPECT_EQ(Bytes(d, d + 4700), dg);
    src.ReturnEmptyBuffer(d, len);

    /* Still receiving: a new datagram is kept behind everything queued. */
    uint64_t received = src.DatagramsReceived();
    ASSERT_TRUE(tx.Send(Packets(7, 900)));
    until = std::chrono::steady_clock::now() + kPatience;
    while (src.DatagramsReceived() == received && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_EQ(src.DatagramsDropped(), dropped + 1);
    long left = (long)put * 4700 - TsUDPSource::kMaxTurnBytes + 1316;
    long seen = 0;
    Bytes last;
    while (seen < left) {
        src.GetFilledBuffer(&d, &len);
        ASSERT_GT(len, 0);
        ASSERT_LE(len, TsUDPSource::kMaxTurnBytes);
        seen += len;
        if (seen == left)
            last.assign(d + len - 1316, d + len);
        src.ReturnEmptyBuffer(d, len);
    }
    EXPECT_EQ(seen, left);
    EXPECT_EQ(last, Packets(7, 900));
}

/* A port already taken: the source says it is not usable, its thread ends at once, and the
 * parser's turns simply find nothing. */
TEST_F(TsUdpSourceTest, FailedBindLeavesAnUnusableSource)
{
    TsUDPSource first(0, INADDR_LOOPBACK);
    ASSERT_TRUE(first.Usable());
    TsUDPSource second(first.Port(), INADDR_LOOPBACK);
    EXPECT_FALSE(second.Usable());
    EXPECT_EQ(second.Port(), -1);
    ASSERT_EQ(second.Start(), 0);
    second.Stop(); /* joins: the thread has ended */
    unsigned char *d = nullptr;
    int len = -1;
    EXPECT_EQ(second.GetFilledBuffer(&d, &len), 0);
    EXPECT_EQ(len, 0);
}

} // namespace

namespace {

/* A failing receive (here: the socket's receive time-out) is logged, and the receiver goes on
 * to take the next datagram. */
TEST_F(TsUdpSourceTest, ReceiveErrorsAreLoggedAndSurvived)
{
    TvoLogCapture log("com.telvo.rova.rova_ird");
    TsUDPSource src(0, INADDR_LOOPBACK);
    ASSERT_TRUE(src.Usable());
    timeval tv{0, 20000};
    ASSERT_EQ(setsockopt(src.Socket(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
    ASSERT_EQ(src.Start(), 0);
    auto until = std::chrono::steady_clock::now() + kPatience;
    while (src.ReceiveErrors() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_GE(src.ReceiveErrors(), 2u);
    EXPECT_TRUE(log.Has(LOG4C_PRIORITY_ERROR, "TsUdpSourceTask: Recvfrom Failed(11)"));
    UdpSender tx(src.Port());
    ASSERT_TRUE(tx.Send(Packets(7, 0)));
    EXPECT_EQ(Collect(src, 1316), Packets(7, 0));
}

} // namespace
