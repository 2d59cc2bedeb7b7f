/* tvo_ts_sender against a receiver on the loopback: datagrams of 7 packets at the stream's
 * pace, v_pts announcements as logged, and the bus message carried whole between the stream's
 * packets (in place of null packets, or interleaved when there are none). */
#include "packet/rbus_packet_sender.h"
#include "tvo_shell.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const uint32_t kBusPid = 0x1FF0;

class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/ts_sender_XXXXXX";
        if (!mkdtemp(tmpl))
            abort();
        path_ = tmpl;
    }
    ~TempDir()
    {
        nftw(path_.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }, 16,
             FTW_DEPTH | FTW_PHYS);
    }
    std::string operator/(const std::string &n) const { return path_ + "/" + n; }

private:
    std::string path_;
};

std::string read_file(const std::string &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string run(const std::string &cmd) { return tvo_test::shell_output(cmd); }

int udp_socket(int *port)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    int big = 8 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (struct sockaddr *)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, (struct sockaddr *)&a, &len);
    *port = ntohs(a.sin_port);
    return s;
}

int pid_of(const std::string &p) { return ((p[1] & 0x1F) << 8) | (unsigned char)p[2]; }

struct Case {
    const char *name;
    const char *ffmpeg_extra; /* a mux rate makes null packets */
    bool nulls;
};

class TsSender : public ::testing::TestWithParam<Case> {};

TEST_P(TsSender, PacesAnnouncesAndCarriesTheBusMessage)
{
    const Case &c = GetParam();
    TempDir dir;
    const std::string ts = dir / "in.ts";
    ASSERT_EQ(0, system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:duration=3 "
                         "-f lavfi -i sine=frequency=660:duration=3 -map 0 -map 1 -c:a aac -streamid 0:101 "
                         "-streamid 1:102 " +
                         std::string(c.ffmpeg_extra) + " -f mpegts " + ts)
                            .c_str()));
    const double duration = atof(run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + ts).c_str());
    ASSERT_GT(duration, 2.5);
    const std::string file = read_file(ts);
    std::vector<std::string> in_packets;
    int nulls = 0;
    long long first_pcr = -1; /* 90 kHz base */
    for (size_t o = 0; o + 188 <= file.size(); o += 188) {
        in_packets.push_back(file.substr(o, 188));
        nulls += pid_of(in_packets.back()) == 0x1FFF;
        const unsigned char *p = (const unsigned char *)in_packets.back().data();
        if (first_pcr < 0 && (p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10))
            first_pcr = ((long long)p[6] << 25) | (p[7] << 17) | (p[8] << 9) | (p[9] << 1) | (p[10] >> 7);
    }
    ASSERT_GE(first_pcr, 0);
    ASSERT_EQ(c.nulls, nulls > 40) << nulls;

    std::mt19937 gen(9);
    std::string content(6000, '\0');
    for (auto &ch : content)
        ch = (char)(gen() & 0xFF);
    {
        std::ofstream(dir / "post.bin", std::ios::binary) << content;
    }
    int ts_port = 0, clock_port = 0;
    int ts_sock = udp_socket(&ts_port), clock_sock = udp_socket(&clock_port);

    const std::string cmd = std::string(TVO_TS_SENDER_PATH) + " -i " + ts + " -p " + std::to_string(ts_port) +
                            " -c " + std::to_string(clock_port) + " -n 200 -o " + (dir / "vpts.log") + " -b " +
                            (dir / "post.bin") + ",0x1FF0,/box/42/in/post.bin";
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", (cmd + " > " + (dir / "out.txt")).c_str(), (char *)nullptr);
        _exit(127);
    }
    std::vector<std::string> datagrams, vpts;
    int status = 0;
    bool exited = false;
    for (;;) {
        struct pollfd p[2] = {{ts_sock, POLLIN, 0}, {clock_sock, POLLIN, 0}};
        int r = poll(p, 2, exited ? 0 : 10);
        if (r <= 0) {
            if (exited)
                break;
            if (waitpid(pid, &status, WNOHANG) == pid)
                exited = true;
            continue;
        }
        char buf[65536];
        for (int i = 0; i < 2; i++)
            if (p[i].revents & POLLIN) {
                ssize_t n = recv(p[i].fd, buf, sizeof buf, 0);
                if (n >= 0)
                    (i == 0 ? datagrams : vpts).emplace_back(buf, (size_t)n);
            }
    }
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(dir / "out.txt");
    close(ts_sock);
    close(clock_sock);

    /* datagrams of 7 packets, sent over the stream's own duration */
    ASSERT_FALSE(datagrams.empty());
    for (auto &d : datagrams)
        ASSERT_EQ(1316u, d.size());
    EXPECT_GE(elapsed, duration - 0.25) << "sent faster than the stream's rate";

    /* the bus packets re-assemble into the message as the encoder makes it; the stream's
     * own packets arrive unchanged and in order (null packets aside when replaced) */
    std::vector<std::string> bus, rest;
    for (auto &d : datagrams)
        for (size_t o = 0; o < d.size(); o += 188) {
            std::string p = d.substr(o, 188);
            (pid_of(p) == (int)kBusPid ? bus : rest).push_back(p);
        }
    RbusOutMessage m;
    m.method = ROVABUS_METHOD_POST;
    m.uri = "/box/42/in/post.bin";
    m.content = std::vector<unsigned char>(content.begin(), content.end());
    m.transaction_id = 1;
    m.session_name = "s1";
    std::vector<RbusTsPacket> expect;
    uint32_t cc = 0;
    ASSERT_EQ(0, rbus_encode_message_ts(m, kBusPid, cc, expect));
    ASSERT_EQ(expect.size(), bus.size());
    for (size_t i = 0; i < bus.size(); i++)
        ASSERT_EQ(std::string(expect[i].begin(), expect[i].end()), bus[i]) << "bus packet " << i;
    auto strip_nulls = [](std::vector<std::string> v) {
        std::vector<std::string> out;
        for (auto &p : v)
            if (pid_of(p) != 0x1FFF)
                out.push_back(p);
        return out;
    };
    EXPECT_TRUE(strip_nulls(in_packets) == strip_nulls(rest));
    if (c.nulls) {
        EXPECT_EQ((in_packets.size() + 6) / 7, datagrams.size()) << "bus packets took the place of null packets";
    }

    /* v_pts: what was logged was sent, never before its 200 ms step, with a PTS that only grows */
    std::istringstream log(read_file(dir / "vpts.log"));
    std::vector<long long> log_ms, log_pts;
    long long ms, pts;
    while (log >> ms >> pts) {
        log_ms.push_back(ms);
        log_pts.push_back(pts);
    }
    ASSERT_EQ(log_pts.size(), vpts.size());
    EXPECT_GE((int)vpts.size(), (int)(duration / 0.2) - 1);
    for (size_t i = 0; i < vpts.size(); i++) {
        EXPECT_EQ("v_pts " + std::to_string(log_pts[i]), vpts[i]);
        if (i > 0) {
            EXPECT_GT(log_pts[i], log_pts[i - 1]);
            EXPECT_GE(log_ms[i] - log_ms[0], 200 * (long long)i - 1) << "announced early";
        }
    }
    /* the stream's clock: from its first packet's (a little before the first PCR) on, with real
     * time (90 ticks a millisecond). The first value is taken when the sender gets to it, which
     * on a busy machine is a while after launch: it may run no further ahead of the first PCR
     * than the time since launch allows. */
    ASSERT_FALSE(log_pts.empty());
    const long long launch_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t0.time_since_epoch()).count();
    EXPECT_LE(log_pts[0], first_pcr + 90 * (log_ms[0] - launch_ms + 1));
    EXPECT_GE(log_pts[0], first_pcr - 9000);
    for (size_t i = 1; i < log_pts.size(); i++)
        EXPECT_NEAR((double)(log_pts[i] - log_pts[0]), 90.0 * (double)(log_ms[i] - log_ms[0]), 90.0 * 2) << i;
}

INSTANTIATE_TEST_SUITE_P(Modes, TsSender,
                         ::testing::Values(Case{"interleaved", "", false},
                                           Case{"in_place_of_nulls", "-muxrate 600k", true}),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

} // namespace
