#include "ts_udp_source.h"

#include "tvo_log.h"
#include "tvo_time.h"

#include <arpa/inet.h>
#include <errno.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#define ROVA_IRD_CAT "com.telvo.rova.rova_ird"

namespace {
/* A wait in recvfrom longer than this is worth a line: the sender paused. */
constexpr uint64_t kLongWaitMs = 500;
/* After a failed receive, before the next: keeps a lasting socket fault from spinning. */
constexpr int kRecvErrorPauseUs = 10000;
/* Dropped datagrams, and failed receives in a row, are logged at the first and then every
 * this many. */
constexpr uint64_t kDropLogEvery = 1000;
} // namespace

TsUDPSource::TsUDPSource(int port, uint32_t bind_addr)
    : port_(-1), addr_{}, sock_(-1), thread_{}, own_thread_(false), ring_(kRingBytes, kMaxTurnBytes),
      stop_(false), datagrams_(0), dropped_(0), trimmed_(0), recv_errors_(0)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        TVO_LOG(ROVA_IRD_CAT, LOG4C_PRIORITY_ERROR, "TsUDPSource: socket failed (%s)", strerror(errno));
        return;
    }
    addr_.sin_family = AF_INET;
    addr_.sin_addr.s_addr = htonl(bind_addr);
    addr_.sin_port = htons((uint16_t)port);
    if (bind(s, (struct sockaddr *)&addr_, sizeof(addr_)) < 0) {
        int err = errno;
        perror("bind failed\n");
        TVO_LOG(ROVA_IRD_CAT, LOG4C_PRIORITY_ERROR, "TsUDPSource: bind to port %d failed (%s)", port,
                strerror(err));
        close(s);
        return;
    }
    socklen_t alen = sizeof(addr_);
    getsockname(s, (struct sockaddr *)&addr_, &alen);
    port_ = ntohs(addr_.sin_port);
    sock_ = s;
}

TsUDPSource::~TsUDPSource()
{
    Stop();
    if (sock_ >= 0)
        close(sock_);
}

void *TsUDPSource::ThreadEntryFunc(void *arg)
{
    static_cast<TsUDPSource *>(arg)->TsUdpSourceTask();
    return nullptr;
}

int TsUDPSource::Start()
{
    if (own_thread_)
        return 0;
    int rc = pthread_create(&thread_, nullptr, ThreadEntryFunc, this);
    if (rc == 0)
        own_thread_ = true;
    return rc;
}

void TsUDPSource::Stop()
{
    stop_ = true;
    /* Wakes a receiver blocked in recvfrom. */
    if (sock_ >= 0)
        shutdown(sock_, SHUT_RDWR);
    if (own_thread_) {
        pthread_join(thread_, nullptr);
        own_thread_ = false;
    }
    filled_.notify_all();
}

void TsUDPSource::CountDrop(const char *why)
{
    uint64_t n = ++dropped_;
    if (n == 1 || n % kDropLogEvery == 0)
        TVO_LOG(ROVA_IRD_CAT, LOG4C_PRIORITY_ERROR, "TsUdpSourceTask: %s, datagram dropped (%llu dropped)", why,
                (unsigned long long)n);
}

void TsUDPSource::CommitDatagram(uint8_t *area, int len)
{
    datagrams_++;
    int whole = len - len % kTsPacketBytes;
    if (whole != len) {
        /* Only whole packets go in, so the packet grid never shifts. */
        trimmed_ += (uint64_t)(len - whole);
        TVO_LOG(ROVA_IRD_CAT, LOG4C_PRIORITY_ERROR,
                "TsUdpSourceTask: datagram of %d bytes is not whole TS packets, last %d bytes dropped", len,
                len - whole);
    }
    if (whole == 0)
        return;
    {
        std::lock_guard<std::mutex> g(lock_);
        ring_.CommitBuffer(area, whole);
    }
    filled_.notify_one();
}

int TsUDPSource::PutDatagram(const uint8_t *data, int len)
{
    if (len > kMaxDatagramBytes)
        len = kMaxDatagramBytes;
    uint8_t *area = nullptr;
    int n = 0;
    int rc;
    {
        std::lock_guard<std::mutex> g(lock_);
        rc = ring_.GetFreeBufferArea(kMaxDatagramBytes, &area, &n);
    }
    if (rc != 0) {
        datagrams_++;
        CountDrop("ring full");
        return -1;
    }
    memcpy(area, data, len);
    CommitDatagram(area, len);
    return 0;
}

void TsUDPSource::TsUdpSourceTask()
{
    prctl(PR_SET_NAME, "tsudp-task", 0, 0, 0);
    if (sock_ < 0) {
        TVO_LOG(ROVA_IRD_CAT, LOG4C_PRIORITY_ERROR, "TsUdpSourceTask: no socket, receiver not running");
        return;
    }
    uint64_t errors_in_a_row = 0;
    while (!stop_) {
        uint8_t *area = nullptr;
        int n = 0;
        int rc;
        {
            std::lock_guard<std::mutex> g(lock_);
            rc = ring_.GetFreeBufferArea(kMaxDatagramBytes, &area, &n);
        }
        /* With no room the datagram is still taken off the socket, and dropped. */
        bool full = rc != 0;
        uint8_t *dst = full ? scratch_ : area;
        uint64_t before = tvo_monotonic_ms();
        ssize_t got = recvfrom(sock_, dst, kMaxDatagramBytes, 0, nullptr, nullptr);
        uint64_t waited = tvo_monotonic_ms() - before;
        if (stop_)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            recv_errors_++;
            if (++errors_in_a_row == 1 || errors_in_a_row % kDropLogEvery == 0)
                TVO_LOG(ROVA_IRD_CAT, LOG4C_PRIORITY_ERROR, "%s: Recvfrom Failed(%d) (%llu in a row)",
                        "TsUdpSourceTask", err, (unsigned long long)errors_in_a_row);
            usleep(kRecvErrorPauseUs);
            continue;
        }
        errors_in_a_row = 0;
        if (waited > kLongWaitMs)
            TVO_LOG(ROVA_IRD_CAT, LOG4C_PRIORITY_ERROR, "TsUdpSourceTask Long Wait in recvfrom %d", (int)waited);
        if (full) {
            /* The parser may have made room while we waited. */
            std::unique_lock<std::mutex> g(lock_);
            if (ring_.GetFreeBufferArea(kMaxDatagramBytes, &area, &n) != 0) {
                g.unlock();
                datagrams_++;
                CountDrop("ring full");
                continue;
            }
            g.unlock();
            memcpy(area, scratch_, (size_t)got);
        }
        CommitDatagram(area, (int)got);
    }
}

int TsUDPSource::GetFilledBuffer(unsigned char **data, int *len)
{
    *data = nullptr;
    *len = 0;
    std::unique_lock<std::mutex> g(lock_);
    if (ring_.NumBytesAvailToRead() < kTsPacketBytes) {
        filled_.wait_for(g, std::chrono::milliseconds(kFillWaitMs),
                         [this] { return stop_ || ring_.NumBytesAvailToRead() >= kTsPacketBytes; });
    }
    int avail = ring_.NumBytesAvailToRead();
    int want = avail - avail % kTsPacketBytes;
    if (want > kMaxTurnBytes)
        want = kMaxTurnBytes;
    if (want <= 0)
        return 0;
    uint8_t *area = nullptr;
    int n = 0;
    if (ring_.ReadBuffer(want, &area, &n) != 0 || n != want)
        return 0;
    *data = area;
    *len = n;
    return 0;
}

int TsUDPSource::ReturnEmptyBuffer(unsigned char *data, int len)
{
    std::lock_guard<std::mutex> g(lock_);
    ring_.ReadBufferDone(len);
    return 0;
}

int TsUDPSource::BytesQueued()
{
    std::lock_guard<std::mutex> g(lock_);
    return ring_.NumBytesAvailToRead();
}

int TsUDPSource::ReadBuffer(unsigned char *data, int len)
{
    return 0;
}
