/* End to end with the TS-over-UDP input: `splicer` takes its programme audio from a transport
 * stream that tvo_ts_sender paces to 127.0.0.1, with "v_pts" announcements on the clock port.
 * The stream is made by ffmpeg from a sox programme: a stereo pair of tones per track, in
 * 200 ms bursts once a second. What went to air is read from the SDI output's recording:
 * which tone each channel carries, and when each burst aired against the time "v_pts" gave
 * its PTS plus the loop delay. With the bus on, the real rbus_fifo_dr runs beside it. */
#include "e2e_audio.h"

#include "app/fifo_dr/tests/fifo_dr_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>

#include <numeric>

using namespace e2e;

namespace {

const Mode k1080i50{"1080i50", 1920, 1080, 40.0};
constexpr int kDelayFrames = 25; /* 1 s */
constexpr double kDelayMs = 1000.0;
constexpr int kSeconds = 10;
constexpr int kBusPid = 8176;
/* Track t carries left_hz(t) on its left channel and left_hz(t) + 200 on its right. */
int left_hz(int t) { return 400 + 400 * t; }

int free_udp_port()
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (struct sockaddr *)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, (struct sockaddr *)&a, &len);
    close(s);
    return ntohs(a.sin_port);
}

void send_datagram(int port, const std::string &text)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    sendto(s, text.data(), text.size(), 0, (struct sockaddr *)&a, sizeof a);
    close(s);
}

/* The programme as a TS: `tracks` stereo tracks on PIDs 257, 258, ... (aac or mp2). */
bool make_ts(const std::string &root, const std::string &codec, int tracks)
{
    std::string wav = root + "/prog.wav", ts = root + "/prog.ts";
    std::string cmd = "sox -n -r 48000 -b 16 -c " + std::to_string(2 * tracks) + " '" + wav + "' synth 0.2";
    for (int t = 0; t < tracks; t++)
        cmd += " sine " + std::to_string(left_hz(t)) + " sine " + std::to_string(left_hz(t) + 200);
    cmd += " vol 0.5 pad 0 0.8 repeat " + std::to_string(kSeconds - 1);
    int st = -1;
    std::string out = sh(cmd, &st);
    if (st != 0) {
        ADD_FAILURE() << cmd << "\n" << out;
        return false;
    }
    std::string graph = "[0:a]asplit=" + std::to_string(tracks);
    for (int t = 0; t < tracks; t++)
        graph += "[s" + std::to_string(t) + "]";
    cmd = "ffmpeg -v error -y -i '" + wav + "' -filter_complex '" + graph;
    std::string maps;
    for (int t = 0; t < tracks; t++) {
        cmd += ";[s" + std::to_string(t) + "]pan=stereo|c0=c" + std::to_string(2 * t) + "|c1=c" +
               std::to_string(2 * t + 1) + "[t" + std::to_string(t) + "]";
        maps += " -map '[t" + std::to_string(t) + "]' -streamid " + std::to_string(t) + ":" + std::to_string(257 + t);
    }
    cmd += "'" + maps + (codec == "aac" ? " -c:a aac -b:a 128k" : " -c:a mp2 -b:a 192k") + " -f mpegts '" + ts + "'";
    out = sh(cmd, &st);
    if (st != 0)
        ADD_FAILURE() << cmd << "\n" << out;
    return st == 0;
}

/* "<monotonic ms> <pts ticks>" of every "v_pts" the sender sent: where a PTS lies on the clock. */
struct VptsLog {
    std::vector<std::pair<int64_t, uint64_t>> lines;
    explicit VptsLog(const std::string &path)
    {
        std::istringstream in(read_file(path));
        long long ms;
        unsigned long long ticks;
        while (in >> ms >> ticks)
            lines.emplace_back(ms, ticks);
    }
    /* The local time of PTS pts_ms by the newest announcement at or before it; NAN without. */
    double at(double pts_ms) const
    {
        double best = NAN, best_d = 0;
        for (auto &l : lines) {
            double d = pts_ms - (double)(l.second / 90);
            if (d >= 0 && d <= 60000 && (std::isnan(best) || d < best_d)) {
                best = (double)l.first + d;
                best_d = d;
            }
        }
        return best;
    }
};

/* The sender, run to its end. */
class Sender {
public:
    Sender(const std::vector<std::string> &args)
    {
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(TS_SENDER_BIN));
        for (auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, TS_SENDER_BIN, nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
    }
    ~Sender()
    {
        if (pid_ > 0 && !Done(0)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Done(unsigned ms)
    {
        if (pid_ <= 0 || exited_)
            return true;
        uint64_t until = now_ms() + ms;
        do {
            int st;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                exited_ = true;
                status_ = st;
                return true;
            }
            usleep(10000);
        } while (now_ms() < until);
        return false;
    }
    int Status() const { return status_; }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = -1;
};

class SplicerIp : public ::testing::Test {
protected:
    /* A board whose audio comes from the TS input: 2 tracks, 4 channels, PIDs 257 and 258. */
    void Prepare(Board &board, const std::string &codec, int tracks)
    {
        ASSERT_TRUE(make_ts(board.root, codec, tracks));
        ts_port_ = free_udp_port();
        clock_port_ = free_udp_port();
        board.config["splicer_frame_delay"] = std::to_string(kDelayFrames);
        board.config["splicer_audio_on"] = "1";
        board.config["splicer_audio_delay"] = "0";
        board.config["splicer_num_audio_channels"] = "4";
        board.config["ts_ip_input_flag"] = "1";
        board.config["dec_type"] = codec == "aac" ? "1" : "2";
        board.config["splicer_ts_port"] = std::to_string(ts_port_);
        board.config["clock_port"] = std::to_string(clock_port_);
        board.config["splicer_audio_pids"] = "257,258";
        board.config["relay"] = "0";
    }
    /* The input listens once the audio loop has started on its pipe. */
    bool WaitForInput(Board &board)
    {
        return wait_for([&] { return !board.Running() || contains(board.Stderr(), "AC3 Enabled:0 num_channels:4"); },
                        15000) &&
               board.Running();
    }
    std::vector<std::string> SenderArgs(Board &board, bool vpts = true)
    {
        std::vector<std::string> a = {"-i", board.root + "/prog.ts", "-p", std::to_string(ts_port_)};
        if (vpts)
            a.insert(a.end(), {"-c", std::to_string(clock_port_), "-n", "200", "-o", board.root + "/out/vpts.log"});
        return a;
    }
    /* Stops the program once what was sent has aired. */
    void Finish(Board &board)
    {
        wait_for([&] { return !board.Running(); }, (unsigned)kDelayMs + 1500);
        ASSERT_TRUE(board.Running()) << board.Stderr();
        board.Signal(SIGTERM);
        int st = board.Wait(5000);
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st << "\n" << board.Stderr();
    }
    /* For every burst of track 0 in the TS: when it aired, minus the time its PTS has on the
     * clock by the sender's "v_pts", minus the loop delay. */
    std::vector<double> BurstErrors(Board &board)
    {
        VptsLog vpts(board.root + "/out/vpts.log");
        Clock air(board.root + "/out/air.wav.times");
        std::vector<double> air_ms;
        for (double a : onsets(board.root + "/out/air.wav")) {
            double t = air.at(a * kRate);
            if (!std::isnan(t))
                air_ms.push_back(t);
        }
        std::vector<double> errors;
        for (double pts_s : onsets(board.root + "/prog.ts", "-copyts", "-map 0:a:0")) {
            double due = vpts.at(pts_s * 1000.0) + kDelayMs;
            if (std::isnan(due) || air_ms.empty())
                continue;
            double best = *std::min_element(air_ms.begin(), air_ms.end(), [&](double x, double y) {
                return std::fabs(x - due) < std::fabs(y - due);
            });
            if (std::fabs(best - due) < 400) /* the same burst */
                errors.push_back(best - due);
        }
        return errors;
    }

    int ts_port_ = 0;
    int clock_port_ = 0;
};

} // namespace

/* Two tracks, four channels: each output channel carries the track and side the decoder's
 * interleave puts there (left channels first), and each burst airs at its PTS's time plus the
 * loop delay. */
class SplicerIpCodec : public SplicerIp, public ::testing::WithParamInterface<const char *> {};

TEST_P(SplicerIpCodec, TracksAirInTheirChannelsAtTheirTime)
{
    const std::string codec = GetParam();
    Board board(k1080i50);
    Prepare(board, codec, 2);
    board.Start();
    ASSERT_TRUE(WaitForInput(board)) << board.Stderr();
    Sender sender(SenderArgs(board));
    ASSERT_TRUE(sender.Done((kSeconds + 5) * 1000));
    ASSERT_TRUE(WIFEXITED(sender.Status()) && WEXITSTATUS(sender.Status()) == 0);
    Finish(board);

    const int want[4] = {left_hz(0), left_hz(1), left_hz(0) + 200, left_hz(1) + 200};
    for (int ch = 0; ch < 4; ch++)
        EXPECT_NEAR(channel_hz(board.root + "/out/air.wav", ch), want[ch], 10.0) << "channel " << ch;

    std::vector<double> e = BurstErrors(board);
    ASSERT_GE(e.size(), (size_t)kSeconds - 2) << board.Stderr();
    auto [lo, hi] = std::minmax_element(e.begin(), e.end());
    std::printf("%s: %zu bursts, on air %+.1f .. %+.1f ms from their PTS's time plus the delay\n", codec.c_str(),
                e.size(), *lo, *hi);
    EXPECT_GE(*lo, -20.0);
    EXPECT_LE(*hi, 20.0);
    EXPECT_FALSE(contains(board.Stderr(), "ABORTING"));
}

INSTANTIATE_TEST_SUITE_P(Codecs, SplicerIpCodec, ::testing::Values("aac", "mp2"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

/* Without "v_pts" no PTS has a time: everything decoded is discarded, nothing airs. */
TEST_F(SplicerIp, WithoutVptsNothingAirs)
{
    Board board(k1080i50);
    Prepare(board, "aac", 2);
    board.Start();
    ASSERT_TRUE(WaitForInput(board)) << board.Stderr();
    {
        /* three seconds of the stream: about 140 buffers a track */
        Sender sender(SenderArgs(board, false));
        ASSERT_TRUE(wait_for(
            [&] {
                std::string err = board.Stderr();
                size_t n = 0;
                for (size_t at = 0; (at = err.find("Discarding decoded audio", at)) != std::string::npos; at++)
                    n++;
                return n >= 140;
            },
            8000))
            << board.Stderr();
    }
    Finish(board);
    /* the loop never had a buffer to start on, or only silence went out */
    const std::string wav = board.root + "/out/air.wav";
    if (Clock(wav + ".times").last_frame() > 0) {
        for (int ch = 0; ch < 4; ch++)
            EXPECT_EQ(channel_hz(wav, ch), 0.0) << "channel " << ch << " carries sound";
    }
}

/* "set_aud_pids" to the other two PIDs of a four-track stream changes the sound on air; the
 * same command again changes nothing. */
TEST_F(SplicerIp, SetAudPidsChangesTheSound)
{
    Board board(k1080i50);
    Prepare(board, "aac", 4);
    board.Start();
    ASSERT_TRUE(WaitForInput(board)) << board.Stderr();
    Sender sender(SenderArgs(board));
    ASSERT_TRUE(wait_for([&] { return Clock(board.root + "/out/air.wav.times").last_frame() >= 4 * kRate; }, 10000));
    const int64_t switched = (int64_t)now_ms();
    send_datagram(clock_port_, "set_aud_pids 259 260");
    send_datagram(clock_port_, "set_aud_pids 259 260");
    ASSERT_TRUE(sender.Done((kSeconds + 5) * 1000));
    Finish(board);

    /* the recording's second of the switch: before it the first two tracks, a delay and a
     * burst after it the other two */
    Clock air(board.root + "/out/air.wav.times");
    double switch_s = -1;
    for (auto &l : air.lines)
        if (switch_s < 0 && l.second >= switched)
            switch_s = (double)l.first / kRate;
    ASSERT_GT(switch_s, 0);
    const int before[4] = {left_hz(0), left_hz(1), left_hz(0) + 200, left_hz(1) + 200};
    const int after[4] = {left_hz(2), left_hz(3), left_hz(2) + 200, left_hz(3) + 200};
    const std::string wav = board.root + "/out/air.wav";
    for (int ch = 0; ch < 4; ch++) {
        EXPECT_NEAR(channel_hz(wav, ch, 0, switch_s), before[ch], 10.0) << "channel " << ch << " before";
        EXPECT_NEAR(channel_hz(wav, ch, switch_s + kDelayMs / 1000 + 1.2), after[ch], 10.0)
            << "channel " << ch << " after";
    }
    std::string err = board.Stderr();
    size_t resets = 0;
    for (size_t at = 0; (at = err.find("rcvd_msg:adec_reset_tracks 2", at)) != std::string::npos; at++)
        resets++;
    EXPECT_EQ(resets, 1u) << "the repeated command was applied again";
}

/* The bus: a file posted on the bus PID lands in rbus_fifo_dr's inbox byte for byte and is
 * acknowledged; then the driver stops while the stream goes on carrying a large file: the
 * bus packets are dropped, the sound stays on air at its time. */
TEST_F(SplicerIp, BusFileLandsAndAStoppedDriverCostsNoSound)
{
    fifo_dr_test::Box box;
    box.start();
    ASSERT_TRUE(wait_for(
        [&] {
            struct stat st;
            return stat(box.path("dr.fifo").c_str(), &st) == 0 || box.poll_exit();
        },
        10000))
        << box.log();
    std::string small(20000, '\0'), big(400000, '\0');
    for (size_t i = 0; i < small.size(); i++)
        small[i] = (char)(i * 7 + 3);
    for (size_t i = 0; i < big.size(); i++)
        big[i] = (char)(i * 13 + 1);
    fifo_dr_test::write_file(box.path("small.bin"), small);
    fifo_dr_test::write_file(box.path("big.bin"), big);

    Board board(k1080i50);
    Prepare(board, "aac", 2);
    board.config["rovabus_enabled"] = "1";
    board.env = {
        {"ROVABUS_ROVA_MPEG_PKTS_TO_DR_FIFO", box.path("dr.fifo")},
        {"ROVABUS_RS_BANDWIDTH_BPS", "2000000"},
        {"ROVABUS_PACKET_BUFFER_NUM", "1000"},
        {"ROVABUS_PROCESS_MULTIPACKET_NUM", "7"},
        {"ROVABUS_OPS_ROVA_PATH_CREATION_NOTF_FILE", box.path("notf.fifo")},
        {"ROVABUS_ROVA_PID_FILTER", std::to_string(kBusPid)},
        {"ROVABUS_OPS_LOGGER_FIFO_NAME", box.path("ops.fifo")},
    };
    board.Start();
    ASSERT_TRUE(WaitForInput(board)) << board.Stderr();
    std::vector<std::string> args = SenderArgs(board);
    for (const char *f : {"small.bin", "big.bin"}) {
        args.push_back("-b");
        args.push_back(box.path(f) + "," + std::to_string(kBusPid) + ",/box/42/in/" + f);
    }
    args.push_back("-e");
    args.push_back("1");
    Sender sender(args);

    ASSERT_TRUE(wait_for([&] { return fifo_dr_test::read_file(box.path("inbox/small.bin")).size() >= small.size(); },
                         8000))
        << box.log() << board.Stderr();
    EXPECT_TRUE(fifo_dr_test::read_file(box.path("inbox/small.bin")) == small)
        << "the file in the inbox differs from the one posted";
    const std::string ack = "rp_svl\\=" + std::to_string(small.size());
    EXPECT_TRUE(wait_for(
        [&] {
            for (auto &l : box.opsLines())
                if (l.find("rova_dr_cmd\\=rp_rcvd") != std::string::npos && l.find(ack) != std::string::npos)
                    return true;
            return false;
        },
        5000))
        << box.opsRaw();

    ASSERT_EQ(kill(box.pid(), SIGSTOP), 0);
    ASSERT_TRUE(sender.Done((kSeconds + 5) * 1000));
    Finish(board);
    kill(box.pid(), SIGCONT);
    EXPECT_TRUE(contains(board.Stderr(), "bus FIFO full")) << "the stopped driver never filled the FIFO";
    std::vector<double> e = BurstErrors(board);
    ASSERT_GE(e.size(), (size_t)kSeconds - 2) << board.Stderr();
    auto [lo, hi] = std::minmax_element(e.begin(), e.end());
    EXPECT_GE(*lo, -20.0);
    EXPECT_LE(*hi, 20.0);
}

/* With the bus on, the start-up waits for the ops-logger FIFO's reader; a stop signal ends the
 * wait: status 0, the video loop's keepalive withdrawn. */
TEST_F(SplicerIp, StartupWaitingForTheOpsLoggerStopsOnSigterm)
{
    QueueReader bypassd("/com.telvo.rova.bypassd.keepalive", 128, 256);
    Board board(k1080i50);
    Prepare(board, "aac", 2);
    board.config["rovabus_enabled"] = "1";
    board.config["relay"] = "1";
    const std::string ops = board.root + "/ops.fifo";
    ASSERT_EQ(mkfifo(ops.c_str(), 0600), 0);
    board.env = {
        {"ROVABUS_ROVA_MPEG_PKTS_TO_DR_FIFO", board.root + "/dr.fifo"},
        {"ROVABUS_RS_BANDWIDTH_BPS", "2000000"},
        {"ROVABUS_PACKET_BUFFER_NUM", "1000"},
        {"ROVABUS_PROCESS_MULTIPACKET_NUM", "7"},
        {"ROVABUS_OPS_ROVA_PATH_CREATION_NOTF_FILE", "/dev/null"},
        {"ROVABUS_ROVA_PID_FILTER", std::to_string(kBusPid)},
        {"ROVABUS_OPS_LOGGER_FIFO_NAME", ops},
    };
    board.Start();
    /* the input is built (its decoders are up); the bridge waits for a reader that never comes */
    ASSERT_TRUE(wait_for([&] { return contains(board.Stderr(), "Aud Codec Type=AAC"); }, 15000)) << board.Stderr();
    usleep(300 * 1000);
    ASSERT_TRUE(board.Running()) << board.Stderr();
    EXPECT_FALSE(contains(board.Stderr(), "AC3 Enabled:")) << "the start-up went on without the reader";
    uint64_t t0 = now_ms();
    board.Signal(SIGTERM);
    int st = board.Wait(4000);
    ASSERT_TRUE(WIFEXITED(st)) << "still waiting for the ops-logger reader: status " << st;
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_LT(now_ms() - t0, 4000u);
    ASSERT_TRUE(bypassd.WaitFor("cmd=KEEPALIVE,keepaliveid=vloop,msecsvalid=-1", 1000));
}

/* Settings the input cannot run with end the start-up before anything airs, naming the keys. */
TEST_F(SplicerIp, SettingsTheInputCannotRunWithAreRefused)
{
    struct Case {
        const char *key, *value, *named;
    };
    const Case cases[] = {
        {"ac3_enabled", "1", "ts_ip_input_flag and ac3_enabled are both on"},
        {"splicer_num_audio_channels", "10", "splicer_num_audio_channels = 10 with ts_ip_input_flag"},
        {"splicer_num_audio_channels", "5", "splicer_num_audio_channels = 5 with ts_ip_input_flag"},
        {"dec_type", "3", "dec_type = 3 with ts_ip_input_flag"},
    };
    for (const Case &c : cases) {
        Board board(k1080i50);
        Prepare(board, "aac", 1);
        board.config[c.key] = c.value;
        board.Start();
        int st = board.Wait(10000);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGABRT) << c.key << "=" << c.value << ": status " << st;
        EXPECT_TRUE(contains(board.Stderr(), c.named)) << board.Stderr();
        EXPECT_EQ(Clock(board.root + "/out/air.wav.times").last_frame(), -1) << "sound went to air";
    }
}
