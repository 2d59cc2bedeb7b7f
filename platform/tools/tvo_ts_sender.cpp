/* tvo_ts_sender: the outside sender of the TS-over-UDP input, for tests and the board.
 * Sends a transport-stream file to 127.0.0.1:<ts port> in datagrams of 7 packets at the
 * stream's own rate (by its PCR, or by the PTS of its first audio PID when it has no PCR),
 * announces the stream's clock (the PTS due now) as "v_pts <ticks>" to 127.0.0.1:<clock port>, and can carry
 * bus messages (files posted to a URI) in packets of a bus PID between the stream's packets:
 * in place of null packets when the file has them, else one after every few packets. */
#include "packet/rbus_packet_sender.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

const size_t kTs = 188;
const size_t kPerDatagram = 7;
const int kNullPid = 0x1FFF;

void usage(FILE *f)
{
    fprintf(f,
            "usage: tvo_ts_sender -i file.ts -p ts_port [-c clock_port] [-n vpts_ms] [-l loops] [-d seconds]\n"
            "                     [-o vpts_log] [-b file,pid,uri]... [-e every] [-a address]\n"
            "  -i file.ts   transport stream to send (its packets in datagrams of 7)\n"
            "  -p ts_port   UDP port of the stream\n"
            "  -c port      UDP port of the \"v_pts <ticks>\" datagrams (none without it)\n"
            "  -n ms        period of the v_pts datagrams (default 1000)\n"
            "  -l loops     times the file is sent, 0 without end (default 1)\n"
            "  -d seconds   stop after this long (default: when the loops are done)\n"
            "  -o file      log of the v_pts datagrams: \"<monotonic ms> <pts ticks>\" per line\n"
            "  -b f,pid,uri post file f to uri in packets of the bus PID (decimal or 0x), once\n"
            "               (session s<n> and transaction <n> for the n-th -b)\n"
            "  -e every     without null packets, one bus packet after every <every> packets (default 6)\n"
            "  -a address   destination address (default 127.0.0.1)\n");
}

int64_t now_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void sleep_until_ns(int64_t t)
{
    struct timespec ts = {(time_t)(t / 1000000000LL), (long)(t % 1000000000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

int pid_of(const unsigned char *p) { return ((p[1] & 0x1F) << 8) | p[2]; }

/* The PCR base (90 kHz) of a packet, or -1. */
int64_t pcr_of(const unsigned char *p)
{
    if (!(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10))
        return -1;
    return ((int64_t)p[6] << 25) | (p[7] << 17) | (p[8] << 9) | (p[9] << 1) | (p[10] >> 7);
}

/* The PTS of a PES header starting in this packet, or -1; *audio: its stream is audio. */
int64_t pts_of(const unsigned char *p, bool *audio)
{
    *audio = false;
    if (!(p[1] & 0x40) || !(p[3] & 0x10))
        return -1;
    size_t o = 4;
    if (p[3] & 0x20)
        o += 1 + p[4];
    if (o + 14 > kTs || p[o] != 0 || p[o + 1] != 0 || p[o + 2] != 1)
        return -1;
    unsigned sid = p[o + 3];
    *audio = (sid >= 0xC0 && sid <= 0xDF) || sid == 0xBD;
    if (!(p[o + 7] & 0x80))
        return -1;
    const unsigned char *t = p + o + 9;
    return ((int64_t)(t[0] & 0x0E) << 29) | (t[1] << 22) | ((t[2] & 0xFE) << 14) | (t[3] << 7) | (t[4] >> 1);
}

/* Fills the stamps of every packet from the known ones: linear between two known stamps,
 * the nearest rate before the first and after the last. False when fewer than two are known. */
bool interpolate(std::vector<int64_t> &v)
{
    std::vector<size_t> k;
    for (size_t i = 0; i < v.size(); i++)
        if (v[i] >= 0)
            k.push_back(i);
    if (k.size() < 2)
        return false;
    auto line = [&](size_t a, size_t b, size_t i) {
        return v[a] + (int64_t)((double)(v[b] - v[a]) * ((double)i - (double)a) / (double)(b - a));
    };
    std::vector<int64_t> out(v.size());
    size_t seg = 0;
    for (size_t i = 0; i < v.size(); i++) {
        while (seg + 2 < k.size() && i > k[seg + 1])
            seg++;
        out[i] = v[i] >= 0 ? v[i] : line(k[seg], k[seg + 1], i);
    }
    v.swap(out);
    return true;
}

struct BusPost {
    std::string file;
    uint32_t pid = 0;
    std::string uri;
};

bool parse_post(const char *arg, BusPost &b)
{
    std::string s(arg);
    size_t c1 = s.find(','), c2 = c1 == std::string::npos ? c1 : s.find(',', c1 + 1);
    if (c2 == std::string::npos)
        return false;
    b.file = s.substr(0, c1);
    char *end = nullptr;
    std::string pid = s.substr(c1 + 1, c2 - c1 - 1);
    unsigned long v = strtoul(pid.c_str(), &end, 0);
    if (pid.empty() || *end || v > 0x1FFE)
        return false;
    b.pid = (uint32_t)v;
    b.uri = s.substr(c2 + 1);
    return !b.file.empty() && !b.uri.empty();
}

} // namespace

int main(int argc, char **argv)
{
    std::string input, log_path, address = "127.0.0.1";
    int ts_port = -1, clock_port = -1, vpts_ms = 1000, loops = 1, every = 6;
    double duration_s = -1;
    std::vector<BusPost> posts;
    int opt;
    while ((opt = getopt(argc, argv, "i:p:c:n:l:d:o:b:e:a:h")) != -1) {
        switch (opt) {
        case 'i': input = optarg; break;
        case 'p': ts_port = atoi(optarg); break;
        case 'c': clock_port = atoi(optarg); break;
        case 'n': vpts_ms = atoi(optarg); break;
        case 'l': loops = atoi(optarg); break;
        case 'd': duration_s = atof(optarg); break;
        case 'o': log_path = optarg; break;
        case 'e': every = atoi(optarg); break;
        case 'a': address = optarg; break;
        case 'b': {
            BusPost b;
            if (!parse_post(optarg, b)) {
                fprintf(stderr, "tvo_ts_sender: -b wants file,pid,uri: %s\n", optarg);
                return 2;
            }
            posts.push_back(b);
            break;
        }
        case 'h': usage(stdout); return 0;
        default: usage(stderr); return 2;
        }
    }
    if (input.empty() || ts_port <= 0 || ts_port > 65535 || vpts_ms <= 0 || loops < 0 || every <= 0) {
        usage(stderr);
        return 2;
    }

    std::ifstream in(input, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t n = data.size() / kTs;
    if (!in.good() && !in.eof()) {
        fprintf(stderr, "tvo_ts_sender: cannot read %s\n", input.c_str());
        return 1;
    }
    const unsigned char *pk = reinterpret_cast<const unsigned char *>(data.data());
    for (size_t i = 0; i < n; i++)
        if (pk[i * kTs] != 0x47) {
            fprintf(stderr, "tvo_ts_sender: %s: lost sync at packet %zu\n", input.c_str(), i);
            return 1;
        }

    /* Stamps of every packet: pace (PCR, or audio PTS) and the audio PTS it carries. */
    std::vector<int64_t> pace(n, -1), pts(n, -1);
    int audio_pid = -1;
    for (size_t i = 0; i < n; i++) {
        const unsigned char *p = pk + i * kTs;
        pace[i] = pcr_of(p);
        bool audio;
        int64_t t = pts_of(p, &audio);
        if (t >= 0 && audio && (audio_pid < 0 || audio_pid == pid_of(p))) {
            audio_pid = pid_of(p);
            pts[i] = t;
        }
    }
    if (!interpolate(pts)) {
        fprintf(stderr, "tvo_ts_sender: %s: fewer than two audio PTS\n", input.c_str());
        return 1;
    }
    if (!interpolate(pace))
        pace = pts;

    /* The bus messages, in the order given. */
    /* Each message its own session and transaction (s1/1, s2/2, ...); one continuity counter
     * runs through all of them, as on one PID. */
    std::deque<RbusTsPacket> bus;
    uint32_t cc = 0;
    uint32_t txn = 0;
    for (auto &b : posts) {
        RbusOutMessage m;
        m.method = ROVABUS_METHOD_POST;
        m.uri = b.uri;
        m.content_file = b.file;
        m.transaction_id = ++txn;
        m.session_name = "s" + std::to_string(txn);
        std::vector<RbusTsPacket> out;
        if (rbus_encode_message_ts(m, b.pid, cc, out) != 0) {
            fprintf(stderr, "tvo_ts_sender: cannot encode %s\n", b.file.c_str());
            return 1;
        }
        bus.insert(bus.end(), out.begin(), out.end());
    }
    bool has_nulls = false;
    for (size_t i = 0; i < n && !has_nulls; i++)
        has_nulls = pid_of(pk + i * kTs) == kNullPid;

    FILE *log = nullptr;
    if (!log_path.empty() && !(log = fopen(log_path.c_str(), "w"))) {
        fprintf(stderr, "tvo_ts_sender: %s: %s\n", log_path.c_str(), strerror(errno));
        return 1;
    }
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in ts_addr = {}, clock_addr = {};
    ts_addr.sin_family = AF_INET;
    if (sock < 0 || inet_pton(AF_INET, address.c_str(), &ts_addr.sin_addr) != 1) {
        fprintf(stderr, "tvo_ts_sender: no socket for %s\n", address.c_str());
        return 1;
    }
    clock_addr = ts_addr;
    ts_addr.sin_port = htons((uint16_t)ts_port);
    clock_addr.sin_port = htons((uint16_t)(clock_port > 0 ? clock_port : 0));

    const int64_t t0 = now_ns();
    const int64_t end_ns = duration_s >= 0 ? t0 + (int64_t)(duration_s * 1e9) : INT64_MAX;
    /* a loop lasts its span of stamps plus one datagram's worth */
    const int64_t span_ticks = pace[n - 1] - pace[0] + (n > 1 ? (pace[n - 1] - pace[0]) * (int64_t)kPerDatagram / (int64_t)(n - 1) : 0);
    int64_t next_vpts = t0;
    bool first_vpts = true;
    unsigned char dgram[kTs * kPerDatagram];
    size_t fill = 0;
    int64_t dgram_pace = -1, dgram_off = 0;
    unsigned long long datagrams = 0, bus_sent = 0;

    /* "v_pts" is the stream's clock at that moment, as a receiver's decoder has it: the 90 kHz
     * clock the pacing follows (the PCR), so the PTS due on screen now. It runs with real
     * time; on a repeat loop it jumps back with the file's own stamps. */
    auto stream_clock = [&](int64_t at_ns) {
        int64_t elapsed = (at_ns - t0) * 9 / 100000;
        if (span_ticks > 0)
            elapsed %= span_ticks;
        return pace[0] + elapsed;
    };
    auto announce_due = [&](int64_t until) {
        while (clock_port > 0 && next_vpts <= until && next_vpts < end_ns) {
            sleep_until_ns(next_vpts);
            /* the log names the instant the value was taken at, not when the line was written */
            const int64_t at = now_ns();
            const long long now_clock = (long long)stream_clock(at);
            char text[64];
            int len = snprintf(text, sizeof text, "v_pts %lld", now_clock);
            sendto(sock, text, (size_t)len, 0, (struct sockaddr *)&clock_addr, sizeof clock_addr);
            if (log) {
                fprintf(log, "%lld %lld\n", (long long)(at / 1000000), now_clock);
                fflush(log);
            }
            /* the period runs from the first announcement as it went out (a busy machine may
             * send that one late), so that none follows another sooner than the period */
            if (first_vpts) {
                next_vpts = at;
                first_vpts = false;
            }
            next_vpts += (int64_t)vpts_ms * 1000000;
        }
    };
    /* Sends the datagram when its first packet's time has come. */
    auto flush = [&]() {
        int64_t due = t0 + (dgram_pace - pace[0] + dgram_off) * 100000 / 9;
        announce_due(due);
        if (due >= end_ns)
            return false;
        sleep_until_ns(due);
        sendto(sock, dgram, fill * kTs, 0, (struct sockaddr *)&ts_addr, sizeof ts_addr);
        datagrams++;
        fill = 0;
        dgram_pace = -1;
        return true;
    };
    auto add = [&](const unsigned char *p, int64_t pace_ticks, int64_t off) {
        if (fill == 0) {
            dgram_pace = pace_ticks;
            dgram_off = off;
        }
        memcpy(dgram + fill * kTs, p, kTs);
        if (++fill == kPerDatagram)
            return flush();
        return true;
    };

    bool go = true;
    for (int loop = 0; go && (loops == 0 || loop < loops); loop++) {
        const int64_t off = span_ticks * loop;
        size_t since_bus = 0;
        for (size_t i = 0; go && i < n; i++) {
            const unsigned char *p = pk + i * kTs;
            if (!bus.empty() && has_nulls && pid_of(p) == kNullPid) {
                go = add(bus.front().data(), pace[i], off);
                bus.pop_front();
                bus_sent++;
                continue;
            }
            go = add(p, pace[i], off);
            if (go && !bus.empty() && !has_nulls && ++since_bus == (size_t)every) {
                since_bus = 0;
                go = add(bus.front().data(), pace[i], off);
                bus.pop_front();
                bus_sent++;
            }
        }
        /* What is left of the bus messages goes out after the file's last packet. */
        while (go && !bus.empty() && (loops != 0 && loop + 1 == loops)) {
            go = add(bus.front().data(), pace[n - 1], off);
            bus.pop_front();
            bus_sent++;
        }
        if (go && fill > 0 && (loops != 0 && loop + 1 == loops)) {
            /* keep datagrams of 7: null packets after the last one */
            unsigned char null_pkt[kTs];
            memset(null_pkt, 0xFF, sizeof null_pkt);
            null_pkt[0] = 0x47;
            null_pkt[1] = 0x1F;
            null_pkt[2] = 0xFF;
            null_pkt[3] = 0x10;
            while (go && fill > 0)
                go = add(null_pkt, dgram_pace, off);
        }
    }
    if (log)
        fclose(log);
    close(sock);
    printf("tvo_ts_sender: %llu datagrams, %llu bus packets, %.3f s\n", datagrams, bus_sent,
           (double)(now_ns() - t0) / 1e9);
    return 0;
}
