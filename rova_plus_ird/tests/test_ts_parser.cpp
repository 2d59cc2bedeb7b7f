#include "ts_parser.h"

#include "ts_test_support.h"
#include "ts_udp_source.h"
#include "tvo_log_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

using namespace ts_test;

namespace {

constexpr int kAudPid = 0x101;
constexpr int kAudPid2 = 0x102;
constexpr int kBusPid = 0x1FF;
using Queue = AudioSinkSourceInterface<EsInfo>;

/* pts in 90 kHz ticks of unit i */
uint64_t Pts(int i) { return 900000 + (uint64_t)i * 1920; }
uint64_t Ms(uint64_t ticks) { return ticks / 90; }

class TsParserTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(tvo_log_init(), 0); }

    std::vector<PidIntf> Table()
    {
        return {{kAudPid, kTsPidAudio, &q1, nullptr},
                {kAudPid2, kTsPidAudio, &q2, nullptr},
                {kBusPid, kTsPidBus, nullptr, &bus}};
    }

    Queue q1, q2;
    RecordingSink bus;
};

/* Per case: a stream on one audio PID, the units that must come out (by PTS), and a line that
 * must be logged. */
struct StreamCase {
    const char *name;
    std::function<Bytes()> make;
    std::vector<int> units; /* indexes i of Pts(i) committed, in order */
    const char *log;        /* or nullptr */
    const char *no_log;     /* must not be logged, or nullptr */
};

/* Sets packet `k`'s continuity counter. */
void SetCc(Bytes &s, int k, int cc) { s[188 * k + 3] = (uint8_t)((s[188 * k + 3] & 0xF0) | cc); }

TEST_F(TsParserTest, StreamEdgeCases)
{
    const Bytes es300 = EsBytes(300, 1); /* 2 packets a PES */
    const StreamCase cases[] = {
        {"cc 14,15,0,1: no discontinuity",
         [&] {
             int cc = 14;
             Bytes s = PesPackets(kAudPid, cc, Pts(0), es300);
             Append(s, PesPackets(kAudPid, cc, Pts(1), es300));
             Append(s, PesPackets(kAudPid, cc, Pts(2), es300));
             return s;
         },
         {0, 1}, nullptr, "Discontinuity"},
        {"cc 14,0: the unit is dropped at the next start",
         [&] {
             int cc = 14;
             Bytes s = PesPackets(kAudPid, cc, Pts(0), es300);
             SetCc(s, 1, 0);
             cc = 1;
             Append(s, PesPackets(kAudPid, cc, Pts(1), es300));
             Append(s, PesPackets(kAudPid, cc, Pts(2), es300));
             return s;
         },
         {1}, "Dropping Audio pes due to Ts Discontinuity( 300) .......", nullptr},
        {"PES_packet_length 0 is never committed",
         [&] {
             int cc = 0;
             Bytes s = PesPackets(kAudPid, cc, Pts(0), es300, 0);
             Append(s, PesPackets(kAudPid, cc, Pts(1), es300));
             Append(s, PesPackets(kAudPid, cc, Pts(2), es300));
             return s;
         },
         {1}, "Dropping Audio pes. Buffer Size:300 Pes packet len:0 Header data len:5 ", nullptr},
        {"adaptation-only packet repeating the counter",
         [&] {
             int cc = 3;
             Bytes s = PesPackets(kAudPid, cc, Pts(0), es300);
             Bytes a = TsAdaptationOnly(kAudPid, 4);
             s.insert(s.begin() + 188, a.begin(), a.end());
             Append(s, PesPackets(kAudPid, cc, Pts(1), es300));
             return s;
         },
         {0}, nullptr, "Discontinuity"},
        {"scrambled packet: discarded, and its unit with it",
         [&] {
             int cc = 0;
             Bytes s = PesPackets(kAudPid, cc, Pts(0), es300);
             s[188 + 3] |= 0x80;
             Append(s, PesPackets(kAudPid, cc, Pts(1), es300));
             Append(s, PesPackets(kAudPid, cc, Pts(2), es300));
             return s;
         },
         {1}, "Discarding TS Audio Packet[PID:257] due to Scrambled[2]", nullptr},
        {"unit over 25,600 bytes: dropped, parsing goes on",
         [&] {
             int cc = 0;
             Bytes s = PesPackets(kAudPid, cc, Pts(0), EsBytes(26000, 3));
             Append(s, PesPackets(kAudPid, cc, Pts(1), es300));
             Append(s, PesPackets(kAudPid, cc, Pts(2), es300));
             return s;
         },
         {1}, "Dropping Audio pes: unit over 25600 bytes", nullptr},
        {"unit of exactly 25,600 bytes",
         [&] {
             int cc = 0;
             Bytes s = PesPackets(kAudPid, cc, Pts(0), EsBytes(25600, 3));
             Append(s, PesPackets(kAudPid, cc, Pts(1), es300));
             return s;
         },
         {0}, nullptr, "Dropping"},
        {"adaptation field past the packet",
         [&] {
             int cc = 0;
             Bytes s = PesPackets(kAudPid, cc, Pts(0), es300);
             s[188 + 3] = (uint8_t)((s[188 + 3] & 0x0F) | 0x30);
             s[188 + 4] = 190;
             Append(s, PesPackets(kAudPid, cc, Pts(1), es300));
             Append(s, PesPackets(kAudPid, cc, Pts(2), es300));
             return s;
         },
         {1}, "adaptation field of 190 bytes runs past the packet", nullptr},
        {"PES header past the packet",
         [&] {
             int cc = 0;
             Bytes s = PesPackets(kAudPid, cc, Pts(0), es300);
             /* A start whose stuffing leaves 5 bytes: too few for a PES header. */
             Bytes h = PesHeader(Pts(5), 300);
             Append(s, TsPacket(kAudPid, cc, true, Bytes(h.begin(), h.begin() + 5)));
             cc = (cc + 1) & 15;
             Append(s, PesPackets(kAudPid, cc, Pts(1), es300));
             Append(s, PesPackets(kAudPid, cc, Pts(2), es300));
             return s;
         },
         {1}, "PES header runs past the packet", nullptr},
        {"bytes off the packet grid: resync at the next sync byte",
         [&] {
             int cc = 0;
             Bytes s = PesPackets(kAudPid, cc, Pts(0), es300);
             s.insert(s.end(), 50, 0x00);
             Append(s, PesPackets(kAudPid, cc, Pts(1), es300));
             Append(s, PesPackets(kAudPid, cc, Pts(2), es300));
             return s;
         },
         {0, 1}, "Invalid Ts received", nullptr},
    };
    for (const auto &c : cases) {
        Queue q;
        TvoLogCapture log("com.telvo.rova.rova_ird");
        PidIntf table[] = {{kAudPid, kTsPidAudio, &q, nullptr}};
        TsParser parser(nullptr, table, 1);
        Bytes s = c.make();
        parser.ParseBuffer(s.data(), (int)s.size());
        std::vector<Unit> units = Drain(q);
        std::vector<uint64_t> got, want;
        for (const auto &u : units)
            got.push_back(u.pts_ms);
        for (int i : c.units)
            want.push_back(Ms(Pts(i)));
        EXPECT_EQ(got, want) << c.name;
        for (size_t k = 0; k < units.size() && k < c.units.size(); k++) {
            EXPECT_EQ(units[k].next_pts_ms, Ms(Pts(c.units[k] + 1))) << c.name;
            if (units[k].data.size() == 300) {
                EXPECT_EQ(units[k].data, es300) << c.name;
            }
        }
        if (c.log) {
            EXPECT_TRUE(log.Has(LOG4C_PRIORITY_INFO, c.log) || log.Has(LOG4C_PRIORITY_ERROR, c.log))
                << c.name << ": no line \"" << c.log << "\"";
        }
        if (c.no_log) {
            for (const auto &l : log.Lines())
                EXPECT_EQ(l.second.find(c.no_log), std::string::npos) << c.name << ": " << l.second;
        }
    }
}

/* Bus packets go to the bus sink byte for byte, even without a sync byte, between audio
 * packets of two PIDs; each audio unit's next PTS is the following unit's PTS. */
TEST_F(TsParserTest, BusPacketsAndTwoAudioPids)
{
    auto table = Table();
    TsParser parser(nullptr, table.data(), (int)table.size());
    int cc1 = 0, cc2 = 5;
    Bytes s;
    std::vector<Bytes> bus_sent;
    for (int i = 0; i < 4; i++) {
        Append(s, PesPackets(kAudPid, cc1, Pts(i), EsBytes(400, i)));
        Bytes b = EsBytes(188, 100 + i);
        b[0] = (uint8_t)(i == 1 ? 0x12 : 0x47);
        b[1] = (uint8_t)(kBusPid >> 8);
        b[2] = (uint8_t)kBusPid;
        bus_sent.push_back(b);
        Append(s, b);
        Append(s, PesPackets(kAudPid2, cc2, Pts(10 + i), EsBytes(200, 50 + i)));
    }
    parser.ParseBuffer(s.data(), (int)s.size());
    EXPECT_EQ(bus.packets, bus_sent);
    auto u1 = Drain(q1), u2 = Drain(q2);
    ASSERT_EQ(u1.size(), 3u);
    ASSERT_EQ(u2.size(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(u1[i].pts_ms, Ms(Pts(i)));
        EXPECT_EQ(u1[i].next_pts_ms, Ms(Pts(i + 1)));
        EXPECT_EQ(u1[i].data, EsBytes(400, i));
        EXPECT_EQ(u2[i].pts_ms, Ms(Pts(10 + i)));
        EXPECT_EQ(u2[i].next_pts_ms, Ms(Pts(11 + i)));
        EXPECT_EQ(u2[i].data, EsBytes(200, 50 + i));
    }
}

TEST_F(TsParserTest, ResetMessages)
{
    Queue q3;
    struct Case {
        const char *name;
        std::vector<int> pids;
        int count; /* as the message says */
        std::map<int, int> expect;
    };
    const Case cases[] = {
        {"no entries: audio PIDs gone, bus PID stays", {}, 0, {{kBusPid, kTsPidBus}}},
        {"a PID listed twice", {0x200, 0x200}, 2, {{0x200, kTsPidAudio}, {kBusPid, kTsPidBus}}},
        {"a count past the message's 8 entries",
         {1, 2, 3, 4, 5, 6, 7, 8},
         50,
         {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {kBusPid, kTsPidBus}}},
    };
    for (const auto &c : cases) {
        auto table = Table();
        TsParser parser(nullptr, table.data(), (int)table.size());
        _TsParseMsg msg{};
        msg.type = kTsParseMsgResetAudioPids;
        for (size_t i = 0; i < c.pids.size(); i++)
            msg.entries[i] = {c.pids[i], kTsPidAudio, &q3, nullptr};
        msg.count = c.count;
        parser.PostMsg(msg);
        parser.HandleMessages();
        parser.WaitForResetComplete();
        EXPECT_EQ(parser.Pids(), c.expect) << c.name;
    }

    /* After a reset to nothing, audio packets go nowhere; bus packets still flow. */
    auto table = Table();
    TsParser parser(nullptr, table.data(), (int)table.size());
    _TsParseMsg msg{};
    msg.type = kTsParseMsgResetAudioPids;
    parser.PostMsg(msg);
    parser.HandleMessages();
    int cc = 0;
    Bytes s = PesPackets(kAudPid, cc, Pts(0), EsBytes(300, 1));
    Append(s, PesPackets(kAudPid, cc, Pts(1), EsBytes(300, 1)));
    Append(s, TsPacket(kBusPid, 0, false, EsBytes(184, 2)));
    parser.ParseBuffer(s.data(), (int)s.size());
    EXPECT_EQ(q1.NumUnits(), 0);
    EXPECT_EQ(bus.packets.size(), 1u);
}

/* The parser thread applies a reset while no TS arrives at all. */
TEST_F(TsParserTest, ResetCompletesWithoutData)
{
    TsUDPSource src(0, INADDR_LOOPBACK);
    ASSERT_TRUE(src.Usable());
    ASSERT_EQ(src.Start(), 0);
    auto table = Table();
    TsParser parser(&src, table.data(), (int)table.size());
    ASSERT_EQ(parser.Start(), 0);
    _TsParseMsg msg{};
    msg.type = kTsParseMsgResetAudioPids;
    msg.entries[0] = {0x300, kTsPidAudio, &q1, nullptr};
    msg.count = 1;
    parser.PostMsg(msg);
    auto done = std::async(std::launch::async, [&] { parser.WaitForResetComplete(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(parser.Pids(), (std::map<int, int>{{0x300, kTsPidAudio}, {kBusPid, kTsPidBus}}));
    parser.Stop();
    src.Stop();
}

/* (pts in ticks, size) of every packet of a stream, as ffprobe sees them. */
std::vector<std::pair<uint64_t, int>> Probe(const std::string &ts, int pid)
{
    std::istringstream in(Output("ffprobe -v error -select_streams i:" + std::to_string(pid) +
                                 " -show_entries packet=pts,size -of csv=p=0 '" + ts + "'"));
    std::vector<std::pair<uint64_t, int>> out;
    std::string line;
    while (std::getline(in, line)) {
        unsigned long long pts;
        int size;
        if (sscanf(line.c_str(), "%llu,%d", &pts, &size) == 2)
            out.emplace_back(pts, size);
    }
    return out;
}

/* A TS made by ffmpeg, sent over 127.0.0.1 in 7-packet datagrams through the receiver and the
 * parser threads: per PID the units and their PTS match ffprobe's packets (all but the last,
 * which no following header ends). */
class TsParserFfmpeg : public TsParserTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(TsParserFfmpeg, UnitsMatchFfprobe)
{
    ScratchDir dir;
    const std::string ts = dir.file("x.ts");
    ASSERT_EQ(ts_test::Run(std::string("ffmpeg -v error -y -f lavfi -i sine=f=440:r=48000 -f lavfi -i sine=f=880:r=48000 "
                              "-map 0 -map 1 -c:a ") +
                  GetParam() +
                  " -streamid 0:0x101 -streamid 1:0x102 -t 2 -pes_payload_size 0 -f mpegts '" + ts + "'"),
              0);
    const Bytes file = ReadFile(ts);
    ASSERT_EQ(file.size() % 188, 0u);
    auto p1 = Probe(ts, kAudPid), p2 = Probe(ts, kAudPid2);
    ASSERT_GT(p1.size(), 10u);
    ASSERT_GT(p2.size(), 10u);

    TsUDPSource src(0, INADDR_LOOPBACK);
    ASSERT_EQ(src.Start(), 0);
    auto table = Table();
    TsParser parser(&src, table.data(), (int)table.size());
    ASSERT_EQ(parser.Start(), 0);
    UdpSender tx(src.Port());
    uint64_t sent = 0;
    for (size_t off = 0; off < file.size(); off += 1316) {
        size_t n = std::min<size_t>(1316, file.size() - off);
        ASSERT_TRUE(tx.Send(file.data() + off, n));
        sent++;
        /* Stay within the socket's buffer. */
        while (sent - src.DatagramsReceived() > 64)
            std::this_thread::yield();
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((q1.NumUnits() < (int)p1.size() - 1 || q2.NumUnits() < (int)p2.size() - 1) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    parser.Stop();
    src.Stop();
    EXPECT_EQ(src.DatagramsReceived(), sent);
    EXPECT_EQ(src.DatagramsDropped(), 0u);

    for (auto [q, probe] : {std::make_pair(&q1, &p1), std::make_pair(&q2, &p2)}) {
        auto units = Drain(*q);
        ASSERT_EQ(units.size() + 1, probe->size());
        for (size_t i = 0; i < units.size(); i++) {
            EXPECT_EQ(units[i].pts_ms, (*probe)[i].first / 90) << i;
            EXPECT_EQ((int)units[i].data.size(), (*probe)[i].second) << i;
            EXPECT_EQ(units[i].next_pts_ms, (*probe)[i + 1].first / 90) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, TsParserFfmpeg, ::testing::Values("aac", "mp2"));

} // namespace
