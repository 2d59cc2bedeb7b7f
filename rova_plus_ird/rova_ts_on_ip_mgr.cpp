#include "rova_ts_on_ip_mgr.h"

#include "tvo_log.h"
#include "tvo_msgq.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define IRD_CAT "com.telvo.rova.rova_ird"

namespace {

/* 90 kHz PTS ticks a millisecond. */
constexpr uint64_t kTicksPerMs = 90;
/* Elementary-stream queue of one track: 409,600 bytes of units, each up to the parser's largest. */
constexpr int kEsQueueBytes = 409600;

} // namespace

RovaTsOnIpMgr::RovaTsOnIpMgr(int num_pids, int *pids, AudioPipe *pipe, int ts_port, int clock_port, int dec_type,
                             int num_audio_channels, int rovabus_enabled, int rovabus_pid)
{
    cmd_port_ = clock_port;
    source_ = new TsUDPSource(ts_port);
    if (!source_->Usable())
        TVO_LOG(IRD_CAT, 0, "RovaTsOnIpMgr: the TS port %d cannot be bound: no programme audio arrives over IP",
                ts_port);

    max_num_pids_ = std::min(num_audio_channels / 2, (int)kMaxTracks);
    if (num_pids > max_num_pids_) {
        TVO_LOG(IRD_CAT, 300, "RovaTsOnIpMgr: Num audio pids more than max_num_pids_ [%d %d]", num_pids,
                max_num_pids_);
        num_pids = max_num_pids_;
    }
    num_pids = std::max(num_pids, 0);

    PidIntf table[kMaxTracks + 1] = {};
    int n = 0;
    for (int i = 0; i < max_num_pids_; i++) {
        queues_[i] = new AudioSinkSourceInterface<EsInfo>(kEsQueueBytes);
        /* a slot without a configured PID waits for "set_aud_pids": -1 never occurs */
        table[n++] = PidIntf{i < num_pids ? pids[i] : -1, kTsPidAudio, queues_[i], nullptr};
    }
    if (rovabus_enabled) {
        bus_sink_ = RovabusSink::Create();
        if (!bus_sink_) {
            fflush(nullptr);
            exit(-1);
        }
        table[n++] = PidIntf{rovabus_pid, kTsPidBus, nullptr, bus_sink_};
    }
    parser_ = new TsParser(source_, table, n);
    clock_ = new RovaIrdClock();
    GenericTelvoSource<EsInfo> *sources[kMaxTracks] = {};
    for (int i = 0; i < max_num_pids_; i++)
        sources[i] = queues_[i];
    decoder_ = new AudioDecoder(num_pids, sources, clock_, pipe, dec_type, max_num_pids_);

    source_->Start();
    parser_->Start();
    decoder_->Start();
}

void *RovaTsOnIpMgr::ThreadEntryFunc(void *self)
{
    static_cast<RovaTsOnIpMgr *>(self)->RovaIrdIntfTask();
    return nullptr;
}

void RovaTsOnIpMgr::RovaIrdIntfTask()
{
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        perror("cannot create socket\n");
        bound_cmd_port_ = -1;
        return;
    }
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons((uint16_t)cmd_port_);
    if (bind(sock, (struct sockaddr *)&addr, sizeof addr) != 0) {
        perror("bind failed");
        close(sock);
        bound_cmd_port_ = -1;
        return;
    }
    socklen_t alen = sizeof addr;
    getsockname(sock, (struct sockaddr *)&addr, &alen);
    bound_cmd_port_ = ntohs(addr.sin_port);

    char buf[kCmdBytes];
    for (;;) {
        memset(buf, 0, sizeof buf);
        /* one byte short of the buffer: a full-length datagram still ends in a NUL */
        ssize_t len = recv(sock, buf, sizeof buf - 1, 0);
        if (len > 0)
            HandleInpUdpCommand(buf, (int)len);
        else if (len < 0 && errno != EINTR)
            usleep(10000);
    }
}

void RovaTsOnIpMgr::HandleInpUdpCommand(char *text, int len)
{
    if (len <= 0)
        return;
    if (strncmp(text, "v_pts", 5) == 0) {
        const char *num = strnlen(text, 6) == 6 ? text + 6 : "";
        char *end = nullptr;
        errno = 0;
        uint64_t ticks = strtoull(num, &end, 0);
        /* a datagram without a number, or with one beyond 64 bits (a cut datagram), carries no
         * time: it is neither PTS 0 nor the largest PTS */
        if (end != num && errno != ERANGE)
            clock_->SetNewPts(ticks / kTicksPerMs);
    } else if (strncmp(text, "set_aud_pids", 12) == 0) {
        SetAudPids(text);
    }
}

void RovaTsOnIpMgr::SetAudPids(const char *text)
{
    /* The text is remembered whole to ignore a repeat; one too long to remember is not
     * applied (no list of at most 16 PIDs needs it). */
    if (strlen(text) >= sizeof last_pids_text_) {
        TVO_LOG(IRD_CAT, 300, "RovaTsOnIpMgr: set_aud_pids of %zu characters ignored (at most %zu)", strlen(text),
                sizeof last_pids_text_ - 1);
        return;
    }
    if (strcmp(text, last_pids_text_) == 0)
        return;
    snprintf(last_pids_text_, sizeof last_pids_text_, "%s", text);

    _TsParseMsg msg = {};
    msg.type = kTsParseMsgResetAudioPids;
    char copy[kPidsTextBytes];
    snprintf(copy, sizeof copy, "%s", text);
    char *save = nullptr;
    strtok_r(copy, " \t\r\n", &save); /* the command word */
    const int most = std::min(max_num_pids_, kTsParseMsgMaxEntries);
    for (char *w = strtok_r(nullptr, " \t\r\n", &save); w && msg.count < most; w = strtok_r(nullptr, " \t\r\n", &save)) {
        int pid = atoi(w);
        msg.entries[msg.count] = PidIntf{pid, kTsPidAudio, queues_[msg.count], nullptr};
        msg.count++;
        TVO_LOG(IRD_CAT, 600, "Set Aud Pid: %d", pid);
    }
    parser_->PostMsg(msg);
    parser_->WaitForResetComplete();
    TVO_LOG(IRD_CAT, 600, "Ts Parser Reset of Pids Completed");

    char cmd[64];
    int n = snprintf(cmd, sizeof cmd, "adec_reset_tracks %d", msg.count);
    SendMsgToAudDecoder(cmd, n + 1);
}

bool RovaTsOnIpMgr::SendMsgToAudDecoder(const char *text, int len)
{
    int rc = tvo_mq_post(ROVA_IRD_ADEC_MSGQ, O_WRONLY | O_CLOEXEC, text, len, 0);
    if (rc == TVO_MQ_POST_NO_QUEUE)
        TVO_LOG(IRD_CAT, 300, "RovaTsOnIpMgr: cannot open %s: %s; \"%s\" not sent", ROVA_IRD_ADEC_MSGQ,
                strerror(errno), text);
    else if (rc == TVO_MQ_POST_NOT_SENT)
        TVO_LOG(IRD_CAT, 300, "RovaTsOnIpMgr: \"%s\" not sent to %s: %s", text, ROVA_IRD_ADEC_MSGQ, strerror(errno));
    return rc == 0;
}
