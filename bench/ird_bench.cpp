/* TS-over-UDP input: TS packets a second through the UDP source's ring and the TS parser into
 * the elementary-stream queues, fed directly and over 127.0.0.1 in 7-packet datagrams, and
 * FFmpeg demultiplexing the same TS (-map 0 -c copy -f null) for comparison. The TS (10 min, two
 * AAC tracks of 128 kbit/s on PIDs 0x101 and 0x102) is made by ffmpeg at start. */
#include "audio_sink_source_interface.h"
#include "ts_parser.h"
#include "ts_udp_source.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kDatagramBytes = 1316; /* 7 packets, as senders send them */
using Queue = AudioSinkSourceInterface<EsInfo>;

struct Setup {
    std::string dir, ts;
    std::vector<uint8_t> file;
    bool ok = false;
    Setup()
    {
        char tmpl[] = "/tmp/ird_bench_XXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "/tmp";
        const std::string one = dir + "/one.ts";
        ts = dir + "/x.ts";
        std::string cmd = "ffmpeg -v error -y -f lavfi -i sine=f=440:r=48000 -f lavfi -i sine=f=880:r=48000 "
                          "-map 0 -map 1 -c:a aac -b:a 128k -streamid 0:0x101 -streamid 1:0x102 -t 60 -f mpegts '" +
                          one + "' && ffmpeg -v error -y -stream_loop 9 -i '" + one + "' -map 0 -c copy -streamid 0:0x101 -streamid 1:0x102 -f mpegts '" +
                          ts + "'";
        ok = system(cmd.c_str()) == 0;
        std::ifstream f(ts, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        file.resize(file.size() - file.size() % 188);
        ok = ok && file.size() > 188 * 1000;
    }
    ~Setup() { system(("rm -rf '" + dir + "'").c_str()); }
};

Setup &setup()
{
    static Setup s;
    return s;
}

int drain(Queue &q)
{
    return DrainUnits(q, [](unsigned char *, int, const EsInfo &) {});
}

/* Datagrams put into the ring the way the receiver does after recvfrom; a parser turn whenever
 * a turn's worth waits. One thread: the work of both, without the socket. */
void BM_RingAndParser(benchmark::State &state)
{
    Setup &s = setup();
    if (!s.ok) {
        state.SkipWithError("ffmpeg could not make the TS");
        return;
    }
    TsUDPSource src(0, INADDR_LOOPBACK);
    Queue q1, q2;
    PidIntf table[] = {{0x101, kTsPidAudio, &q1, nullptr}, {0x102, kTsPidAudio, &q2, nullptr}};
    TsParser parser(&src, table, 2);
    long units = 0;
    auto turn = [&] {
        unsigned char *d = nullptr;
        int len = 0;
        src.GetFilledBuffer(&d, &len);
        if (len > 0) {
            parser.ParseBuffer(d, len);
            src.ReturnEmptyBuffer(d, len);
        }
        units += drain(q1) + drain(q2);
        return len;
    };
    for (auto _ : state) {
        for (size_t off = 0; off < s.file.size(); off += kDatagramBytes) {
            int n = (int)std::min<size_t>(kDatagramBytes, s.file.size() - off);
            src.PutDatagram(s.file.data() + off, n);
            if (src.BytesQueued() >= TsUDPSource::kMaxTurnBytes)
                turn();
        }
        while (src.BytesQueued() > 0)
            turn();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)(s.file.size() / 188));
    state.counters["units"] = (double)units / (double)state.iterations();
    state.counters["dropped"] = (double)src.DatagramsDropped();
}
BENCHMARK(BM_RingAndParser)->Unit(benchmark::kMillisecond)->UseRealTime();

/* The whole path with its threads: datagrams over 127.0.0.1 to the receiver thread, the parser
 * thread, a reader of the queues. The sender keeps at most 64 datagrams in flight so the socket
 * never drops. */
void BM_UdpReceiverAndParserThreads(benchmark::State &state)
{
    Setup &s = setup();
    if (!s.ok) {
        state.SkipWithError("ffmpeg could not make the TS");
        return;
    }
    TsUDPSource src(0, INADDR_LOOPBACK);
    Queue q1, q2;
    PidIntf table[] = {{0x101, kTsPidAudio, &q1, nullptr}, {0x102, kTsPidAudio, &q2, nullptr}};
    TsParser parser(&src, table, 2);
    src.Start();
    parser.Start();
    std::atomic<bool> stop{false};
    std::atomic<long> units{0};
    std::thread reader([&] {
        while (!stop) {
            int n = drain(q1) + drain(q2);
            if (n)
                units += n;
            else
                std::this_thread::yield();
        }
    });
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons((uint16_t)src.Port());
    uint64_t sent = src.DatagramsReceived();
    for (auto _ : state) {
        for (size_t off = 0; off < s.file.size(); off += kDatagramBytes) {
            size_t n = std::min<size_t>(kDatagramBytes, s.file.size() - off);
            sendto(sock, s.file.data() + off, n, 0, (const sockaddr *)&to, sizeof to);
            sent++;
            while (sent - src.DatagramsReceived() > 64)
                std::this_thread::yield();
        }
        while (src.DatagramsReceived() < sent || src.BytesQueued() > 0)
            std::this_thread::yield();
    }
    close(sock);
    parser.Stop();
    src.Stop();
    stop = true;
    reader.join();
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)(s.file.size() / 188));
    state.counters["units"] = (double)units / (double)state.iterations();
    state.counters["dropped"] = (double)src.DatagramsDropped();
}
BENCHMARK(BM_UdpReceiverAndParserThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

/* FFmpeg demultiplexing the same TS into the null muxer (its start-up included). */
void BM_FfmpegDemux(benchmark::State &state)
{
    Setup &s = setup();
    if (!s.ok) {
        state.SkipWithError("ffmpeg could not make the TS");
        return;
    }
    const std::string cmd = "ffmpeg -v error -i '" + s.ts + "' -map 0 -c copy -f null -";
    for (auto _ : state) {
        if (system(cmd.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)(s.file.size() / 188));
}
BENCHMARK(BM_FfmpegDemux)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
