/* Receiver of the TS-over-UDP input: a thread takes UDP datagrams of 188-byte TS packets
 * straight into a byte ring; the parser reads whole packets from the ring in place. */
#ifndef TS_UDP_SOURCE_H
#define TS_UDP_SOURCE_H

#include "telvo_source_sink.h"
#include "tvo_ring_buf.h"

#include <netinet/in.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class TsUDPSource : public TelvoSource {
public:
    static constexpr int kTsPacketBytes = 188;
    /* Received bytes the ring holds. */
    static constexpr int kRingBytes = 40000000;
    /* Largest read the ring grants: 500 packets, so at most that many a parser turn. */
    static constexpr int kMaxTurnBytes = 94000;
    /* Largest datagram taken: 25 packets. */
    static constexpr int kMaxDatagramBytes = 4700;
    /* Longest wait of GetFilledBuffer, so that its caller sees its messages without data. */
    static constexpr int kFillWaitMs = 10;

    /* Socket bound at `port` (0: any free port, see Port()) on `bind_addr` (host order;
     * INADDR_ANY for the input, INADDR_LOOPBACK for tests) and the ring. A failed socket or
     * bind is logged; the source is then not Usable() and its thread ends at once. */
    explicit TsUDPSource(int port, uint32_t bind_addr = INADDR_ANY);
    ~TsUDPSource() override;
    TsUDPSource(const TsUDPSource &) = delete;
    TsUDPSource &operator=(const TsUDPSource &) = delete;

    bool Usable() const { return sock_ >= 0; }
    /* The bound port (the one chosen when 0 was asked for); -1 when not usable. */
    int Port() const { return port_; }
    /* The socket (tests set options on it to provoke receive errors); -1 when not usable. */
    int Socket() const { return sock_; }

    /* Receiver thread entry (arg: the source); runs TsUdpSourceTask. */
    static void *ThreadEntryFunc(void *arg);
    /* Starts ThreadEntryFunc on a thread of the source's own (joined by Stop). 0 or errno. */
    int Start();
    /* Ends the receiver thread (tests, benchmarks): the input itself never stops. */
    void Stop();

    /* Waits at most kFillWaitMs for a whole packet; then hands out, in place, the whole packets
     * waiting, at most kMaxTurnBytes. *len = 0 (and *data = nullptr) when none came. 0. */
    int GetFilledBuffer(unsigned char **data, int *len) override;
    /* Releases `len` bytes handed out by GetFilledBuffer. 0. */
    int ReturnEmptyBuffer(unsigned char *data, int len) override;
    /* Not used by the input: does nothing. 0. */
    int ReadBuffer(unsigned char *data, int len) override;

    /* What the receiver does with one datagram already in `area` (the ring's free area of
     * kMaxDatagramBytes): keeps its whole packets. Exposed for feeding the ring directly. */
    int PutDatagram(const uint8_t *data, int len);

    /* Counters, for logs, tests and benchmarks. */
    uint64_t DatagramsReceived() const { return datagrams_.load(); }
    uint64_t DatagramsDropped() const { return dropped_.load(); }
    uint64_t BytesTrimmed() const { return trimmed_.load(); }
    uint64_t ReceiveErrors() const { return recv_errors_.load(); }
    /* Bytes in the ring, also those of a turn not yet returned. */
    int BytesQueued();

private:
    void TsUdpSourceTask();
    /* Keeps the whole packets of a datagram of `len` bytes received into `area`. */
    void CommitDatagram(uint8_t *area, int len);
    void CountDrop(const char *why);

    int port_;
    struct sockaddr_in addr_;
    int sock_;
    pthread_t thread_;
    bool own_thread_;
    TvoRingBuf ring_;
    std::mutex lock_; /* every ring call */
    std::condition_variable filled_;
    std::atomic<bool> stop_;
    std::atomic<uint64_t> datagrams_;
    std::atomic<uint64_t> dropped_;
    std::atomic<uint64_t> trimmed_;
    std::atomic<uint64_t> recv_errors_;
    uint8_t scratch_[kMaxDatagramBytes]; /* a datagram with no room in the ring lands here */
};

#endif
