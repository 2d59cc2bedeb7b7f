/* Helpers of the TS-over-UDP input's tests: TS packets and PES made by hand, a scratch
 * folder, shell commands, and a drain of an elementary-stream queue. */
#ifndef TS_TEST_SUPPORT_H
#define TS_TEST_SUPPORT_H

#include "audio_sink_source_interface.h"
#include "telvo_source_sink.h"
#include "tvo_shell.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace ts_test {

using Bytes = std::vector<uint8_t>;

/* One 188-byte packet; a payload shorter than 184 bytes gets an adaptation field of stuffing
 * in front of it. `afc`: 1 payload only (default), 2 adaptation only, 3 both. */
inline Bytes TsPacket(int pid, int cc, bool pusi, const Bytes &payload, int scrambling = 0)
{
    Bytes p(188, 0xFF);
    p[0] = 0x47;
    p[1] = (uint8_t)((pusi ? 0x40 : 0) | ((pid >> 8) & 0x1F));
    p[2] = (uint8_t)(pid & 0xFF);
    size_t n = payload.size() > 184 ? 184 : payload.size();
    if (n == 184) {
        p[3] = (uint8_t)(scrambling << 6 | 0x10 | (cc & 0x0F));
        std::copy(payload.begin(), payload.begin() + 184, p.begin() + 4);
        return p;
    }
    p[3] = (uint8_t)(scrambling << 6 | 0x30 | (cc & 0x0F));
    int af_len = (int)(183 - n);
    p[4] = (uint8_t)af_len;
    if (af_len > 0)
        p[5] = 0x00;
    std::copy(payload.begin(), payload.begin() + n, p.begin() + 188 - n);
    return p;
}

/* Adaptation-only packet (no payload); its counter repeats the last one. */
inline Bytes TsAdaptationOnly(int pid, int cc)
{
    Bytes p(188, 0xFF);
    p[0] = 0x47;
    p[1] = (uint8_t)((pid >> 8) & 0x1F);
    p[2] = (uint8_t)(pid & 0xFF);
    p[3] = (uint8_t)(0x20 | (cc & 0x0F));
    p[4] = 183;
    p[5] = 0x00;
    return p;
}

/* PES header of an audio stream with a PTS (90 kHz ticks); PES_packet_length as given, or
 * computed from `es_bytes` when -1. */
inline Bytes PesHeader(uint64_t pts, int es_bytes, int pes_packet_length = -1)
{
    int len = pes_packet_length >= 0 ? pes_packet_length : es_bytes + 8;
    Bytes h = {0x00, 0x00, 0x01, 0xC0, (uint8_t)(len >> 8), (uint8_t)len, 0x80, 0x80, 0x05};
    h.push_back((uint8_t)(0x21 | ((pts >> 29) & 0x0E)));
    h.push_back((uint8_t)(pts >> 22));
    h.push_back((uint8_t)(0x01 | ((pts >> 14) & 0xFE)));
    h.push_back((uint8_t)(pts >> 7));
    h.push_back((uint8_t)(0x01 | ((pts << 1) & 0xFE)));
    return h;
}

/* Elementary-stream bytes of unit `seed`, recognisable. */
inline Bytes EsBytes(int n, int seed)
{
    Bytes b(n);
    for (int i = 0; i < n; i++)
        b[i] = (uint8_t)(seed * 31 + i * 7);
    return b;
}

/* One PES as packets; `cc` is advanced per packet. */
inline Bytes PesPackets(int pid, int &cc, uint64_t pts, const Bytes &es, int pes_packet_length = -1)
{
    Bytes pes = PesHeader(pts, (int)es.size(), pes_packet_length);
    pes.insert(pes.end(), es.begin(), es.end());
    Bytes out;
    for (size_t off = 0; off < pes.size(); off += 184) {
        size_t n = pes.size() - off < 184 ? pes.size() - off : 184;
        Bytes part(pes.begin() + off, pes.begin() + off + n);
        Bytes p = TsPacket(pid, cc, off == 0, part);
        cc = (cc + 1) & 0x0F;
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

inline void Append(Bytes &to, const Bytes &b) { to.insert(to.end(), b.begin(), b.end()); }

struct Unit {
    uint64_t pts_ms;
    uint64_t next_pts_ms;
    Bytes data;
};

/* Every unit queued, in order (returned to the queue). */
inline std::vector<Unit> Drain(AudioSinkSourceInterface<EsInfo> &q)
{
    std::vector<Unit> out;
    DrainUnits(q, [&](unsigned char *d, int len, const EsInfo &info) {
        out.push_back(Unit{info.pts_ms, info.next_pts_ms, Bytes(d, d + len)});
    });
    return out;
}

/* Bus sink that keeps what it is given. */
class RecordingSink : public TelvoSink {
public:
    int GetWritableBuffer(int, unsigned char **, int *len) override
    {
        *len = 0;
        return -1;
    }
    int CommitWritableBuffer(unsigned char *, int) override { return -1; }
    int WriteBuffer(unsigned char *data, int len) override
    {
        std::lock_guard<std::mutex> g(lock);
        packets.emplace_back(data, data + len);
        return 0;
    }
    std::mutex lock;
    std::vector<Bytes> packets;
};

inline int Run(const std::string &cmd) { return system(cmd.c_str()); }

inline std::string Output(const std::string &cmd) { return tvo_test::shell_output(cmd); }

inline Bytes ReadFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct ScratchDir {
    std::string path;
    ScratchDir()
    {
        char tmpl[] = "/tmp/rova_ird_XXXXXX";
        path = mkdtemp(tmpl) ? tmpl : "/tmp";
    }
    ~ScratchDir() { Run("rm -rf '" + path + "'"); }
    std::string file(const std::string &name) const { return path + "/" + name; }
};

/* Sends datagrams to 127.0.0.1:port. */
class UdpSender {
public:
    explicit UdpSender(int port) : sock_(socket(AF_INET, SOCK_DGRAM, 0))
    {
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to_.sin_port = htons((uint16_t)port);
    }
    ~UdpSender() { close(sock_); }
    bool Send(const uint8_t *d, size_t n)
    {
        return sendto(sock_, d, n, 0, (const sockaddr *)&to_, sizeof to_) == (ssize_t)n;
    }
    bool Send(const Bytes &b) { return Send(b.data(), b.size()); }

private:
    int sock_;
    sockaddr_in to_{};
};

} // namespace ts_test

#endif
