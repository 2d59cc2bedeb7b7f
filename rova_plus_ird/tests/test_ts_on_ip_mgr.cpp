/* The TS-over-UDP input's manager and its command port: datagrams sent over 127.0.0.1 to the
 * port it bound, and what they change in the clock, the parser's PIDs and the decoder; the
 * PID slots it builds from the settings; the bus FIFO it refuses to share. */
#include "rova_ts_on_ip_mgr.h"

#include "bridge_test_util.h"
#include "omx_il.h"
#include "tvo_log.h"
#include "tvo_log_capture.h"
#include "tvo_time.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>

using bridge_test::Root;
using bridge_test::wait_for;

namespace {

const char kIrdCat[] = "com.telvo.rova.rova_ird";
const int kBusPid = 0x1FF0;

void send_datagram(int port, const std::string &bytes)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    sendto(s, bytes.data(), bytes.size(), 0, (struct sockaddr *)&a, sizeof a);
    close(s);
}

/* One input for the whole suite: its decoder's command queue has a fixed name, and the input
 * never ends. 4 channels (two PID slots), one PID configured, the bus on. */
class IpInput : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tvo_log_init();
        OMX_Init();
        root_ = new Root();
        capture_ = new TvoLogCapture(kIrdCat);
        int pids[1] = {101};
        AudioAes3ToAes3Pipe *pipe = new AudioAes3ToAes3Pipe(4, 4000);
        mgr_ = new RovaTsOnIpMgr(1, pids, pipe, 0, 0, 1, 4, 1, kBusPid);
        pthread_t t;
        pthread_create(&t, nullptr, RovaTsOnIpMgr::ThreadEntryFunc, mgr_);
        pthread_detach(t);
        wait_for([] { return mgr_->BoundCmdPort() != 0; });
    }

    /* Sends a command and waits until the decoder has taken `resets` resets in all. */
    static bool Command(const std::string &text, int resets)
    {
        send_datagram(mgr_->BoundCmdPort(), text);
        return wait_for([&] { return Resets() == resets; });
    }
    static int Resets()
    {
        int n = 0;
        for (auto &l : capture_->Lines())
            n += l.second.rfind("AudioDecoder::HandleMsg IP Decoder rcvd_msg:adec_reset_tracks", 0) == 0;
        return n;
    }
    static std::string LastReset()
    {
        std::string last;
        for (auto &l : capture_->Lines())
            if (l.second.rfind("AudioDecoder::HandleMsg IP Decoder rcvd_msg:adec_reset_tracks", 0) == 0)
                last = l.second.substr(l.second.find("adec_reset_tracks"));
        return last;
    }
    static std::map<int, int> Pids() { return mgr_->Parser()->Pids(); }

    static Root *root_;
    static TvoLogCapture *capture_;
    static RovaTsOnIpMgr *mgr_;
};

Root *IpInput::root_;
TvoLogCapture *IpInput::capture_;
RovaTsOnIpMgr *IpInput::mgr_;

/* The slots: the configured PID, an idle slot (-1), the bus PID; the bus FIFO private. */
TEST_F(IpInput, SlotsFromTheSettings)
{
    ASSERT_GT(mgr_->BoundCmdPort(), 0);
    EXPECT_EQ(mgr_->MaxNumPids(), 2);
    EXPECT_EQ(Pids(), (std::map<int, int>{{-1, kTsPidAudio}, {101, kTsPidAudio}, {kBusPid, kTsPidBus}}));
    EXPECT_EQ(mgr_->Decoder()->NumTracks(), 1);
    struct stat st = {};
    ASSERT_EQ(lstat(root_->fifo().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

/* "v_pts" gives the clock the PTS in milliseconds (90 kHz ticks, decimal, hexadecimal or octal);
 * one without a number, or a datagram that fills the port's buffer, records nothing. */
TEST_F(IpInput, VptsFeedsTheClock)
{
    struct Case {
        std::string text;
        bool records;
        uint64_t pts_ms;
    };
    const Case cases[] = {
        {"v_pts 900000", true, 10000},
        {"v_pts 0x15F90", true, 1000},
        {"v_pts 0110", true, 0}, /* octal: 72 ticks */
        {"v_pts", false, 0},
        {"v_pts " + std::string(400, '7'), false, 0}, /* longer than the port's buffer */
    };
    int i = 0;
    for (const Case &c : cases) {
        const int before = mgr_->Clock()->Count();
        const int64_t sent = (int64_t)tvo_monotonic_ms();
        send_datagram(mgr_->BoundCmdPort(), c.text);
        /* a probe of its own after it: once the probe is in, the case has been handled */
        const uint64_t probe_ms = 100000000ull + 1000000ull * (uint64_t)i++;
        send_datagram(mgr_->BoundCmdPort(), "v_pts " + std::to_string(probe_ms * 90));
        ASSERT_TRUE(wait_for([&] { return mgr_->Clock()->GetClockTsFromPts(probe_ms) >= 0; }))
            << c.text.substr(0, 20);
        EXPECT_EQ(mgr_->Clock()->Count() - before, c.records ? 2 : 1) << c.text.substr(0, 20);
        if (c.records) {
            int64_t t = mgr_->Clock()->GetClockTsFromPts(c.pts_ms);
            EXPECT_GE(t, sent) << c.text;
            EXPECT_LE(t, (int64_t)tvo_monotonic_ms()) << c.text;
        }
    }
}

/* "set_aud_pids": the parser takes the new PIDs (the bus PID stays) and the decoder resets to
 * their number; a repeat of the same text changes nothing; more PIDs than slots are cut to the
 * slots; none leaves no audio PID; a text too long to remember is not applied. */
TEST_F(IpInput, SetAudPids)
{
    const int base = Resets();
    ASSERT_TRUE(Command("set_aud_pids 201 202", base + 1));
    EXPECT_EQ(Pids(), (std::map<int, int>{{201, kTsPidAudio}, {202, kTsPidAudio}, {kBusPid, kTsPidBus}}));
    EXPECT_EQ(LastReset(), "adec_reset_tracks 2");
    EXPECT_TRUE(wait_for([] { return mgr_->Decoder()->NumTracks() == 2; }));
    EXPECT_TRUE(capture_->Has(600, "Set Aud Pid: 201"));
    EXPECT_TRUE(capture_->Has(600, "Ts Parser Reset of Pids Completed"));

    /* the repeat is ignored: the next command's reset is the second, not the third */
    send_datagram(mgr_->BoundCmdPort(), "set_aud_pids 201 202");
    ASSERT_TRUE(Command("set_aud_pids 301 302 303 304", base + 2));
    EXPECT_EQ(Pids(), (std::map<int, int>{{301, kTsPidAudio}, {302, kTsPidAudio}, {kBusPid, kTsPidBus}}));
    EXPECT_EQ(LastReset(), "adec_reset_tracks 2");

    ASSERT_TRUE(Command("set_aud_pids", base + 3));
    EXPECT_EQ(Pids(), (std::map<int, int>{{kBusPid, kTsPidBus}}));
    EXPECT_EQ(LastReset(), "adec_reset_tracks 0");
    EXPECT_TRUE(wait_for([] { return mgr_->Decoder()->NumTracks() == 0; }));

    /* the same PIDs spelled otherwise are another text: applied again */
    const std::string too_long = "set_aud_pids " + std::string(190, ' ') + "401";
    send_datagram(mgr_->BoundCmdPort(), too_long);
    ASSERT_TRUE(Command("set_aud_pids  301", base + 4));
    EXPECT_TRUE(capture_->Has(
        300, "RovaTsOnIpMgr: set_aud_pids of " + std::to_string(too_long.size()) + " characters ignored"));
    EXPECT_EQ(Pids(), (std::map<int, int>{{301, kTsPidAudio}, {kBusPid, kTsPidBus}}));
}

/* More PIDs configured than the channels hold: a warning, the first ones used. */
void more_pids_than_channels()
{
    tvo_log_init();
    OMX_Init();
    Root root;
    TvoLogCapture capture(kIrdCat);
    int pids[4] = {11, 12, 13, 14};
    RovaTsOnIpMgr mgr(4, pids, new AudioAes3ToAes3Pipe(6, 4000), 0, 0, 2, 6, 0, 0);
    const std::map<int, int> want = {{11, kTsPidAudio}, {12, kTsPidAudio}, {13, kTsPidAudio}};
    bool ok = mgr.Parser()->Pids() == want && mgr.Decoder()->NumTracks() == 3 &&
              capture.Has(300, "RovaTsOnIpMgr: Num audio pids more than max_num_pids_ [4 3]");
    fflush(nullptr);
    _exit(ok ? 0 : 1);
}

TEST(IpInputSettings, MorePidsThanChannels)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(more_pids_than_channels(), ::testing::ExitedWithCode(0), "");
}

/* Anything at the bus FIFO's path that is not a FIFO of this program's own ends the start-up
 * with status 255. */
void foreign_bus_fifo()
{
    tvo_log_init();
    OMX_Init();
    Root root;
    std::ofstream(root.fifo()) << "not a FIFO";
    int pids[1] = {101};
    RovaTsOnIpMgr mgr(1, pids, new AudioAes3ToAes3Pipe(2, 4000), 0, 0, 1, 2, 1, kBusPid);
    _exit(0);
}

TEST(IpInputSettings, ForeignBusFifoPathEndsWith255)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(foreign_bus_fifo(), ::testing::ExitedWithCode(255), "");
}

} // namespace
