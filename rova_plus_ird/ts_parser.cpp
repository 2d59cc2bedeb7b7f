#include "ts_parser.h"

#include "tvo_log.h"

#include <sys/prctl.h>

#include <cstdlib>
#include <cstring>

#define ROVA_IRD_CAT "com.telvo.rova.rova_ird"

namespace {
constexpr uint8_t kSyncByte = 0x47;
constexpr uint8_t kNoCc = 255;
/* Bytes of a PES header up to and with PES_header_data_length. */
constexpr int kPesFixedHeaderBytes = 9;
/* Bytes of a PTS in the header data. */
constexpr int kPtsBytes = 5;

/* 33-bit PTS of the PES header at `h` (its PTS field at bytes 9-13), in milliseconds. */
uint64_t PtsMs(const unsigned char *h)
{
    uint64_t pts = (uint64_t)(h[9] & 0x0E) << 29 | (uint64_t)h[10] << 22 | (uint64_t)(h[11] >> 1) << 15 |
                   (uint64_t)h[12] << 7 | (uint64_t)(h[13] >> 1);
    return pts / 90;
}
/* Entries of the map are AudPidInfo for audio PIDs (PidIntf stays a plain record). */
void DeletePid(PidIntf *p)
{
    if (p->kind == kTsPidAudio)
        delete static_cast<TsParser::AudPidInfo *>(p);
    else
        delete p;
}
} // namespace

TsParser::TsParser(TelvoSource *source, const PidIntf *table, int count)
    : source_(source), thread_{}, own_thread_(false), stop_(false), buf_(nullptr), offset_(0), len_(0)
{
    if (semp_init(&reset_sem_, 0) != 0) {
        TVO_LOG(ROVA_IRD_CAT, LOG4C_PRIORITY_FATAL, "SemInit Failed in TsParse Constructor");
        abort();
    }
    for (int i = 0; i < count; i++)
        AddPid(table[i]);
}

TsParser::~TsParser()
{
    Stop();
    for (auto &p : pid_map_)
        DeletePid(p.second);
    semp_deinit(&reset_sem_);
}

void TsParser::AddPid(const PidIntf &e)
{
    PidIntf *p;
    if (e.kind == kTsPidAudio) {
        auto *a = new AudPidInfo{};
        static_cast<PidIntf &>(*a) = e;
        a->area = nullptr;
        a->size = 0;
        a->last_cc = kNoCc;
        a->discontinuity = 0;
        a->in_unit = false;
        p = a;
    } else {
        p = new PidIntf(e);
    }
    auto it = pid_map_.find(e.pid);
    if (it != pid_map_.end()) {
        DeletePid(it->second);
        it->second = p;
    } else {
        pid_map_[e.pid] = p;
    }
}

void *TsParser::ThreadEntryFunc(void *arg)
{
    static_cast<TsParser *>(arg)->TsParserTask();
    return nullptr;
}

int TsParser::Start()
{
    if (own_thread_)
        return 0;
    int rc = pthread_create(&thread_, nullptr, ThreadEntryFunc, this);
    if (rc == 0)
        own_thread_ = true;
    return rc;
}

void TsParser::Stop()
{
    stop_ = true;
    if (own_thread_) {
        pthread_join(thread_, nullptr);
        own_thread_ = false;
    }
}

void TsParser::PostMsg(const _TsParseMsg &msg)
{
    std::lock_guard<std::mutex> g(msg_lock_);
    msgs_.push_back(msg);
}

void TsParser::WaitForResetComplete()
{
    semp_pend(&reset_sem_);
}

void TsParser::HandleMessages()
{
    for (;;) {
        _TsParseMsg msg;
        {
            std::lock_guard<std::mutex> g(msg_lock_);
            if (msgs_.empty())
                return;
            msg = msgs_.front();
            msgs_.pop_front();
        }
        if (msg.type == kTsParseMsgResetAudioPids)
            ResetAudioPidInfo(msg);
        else
            TVO_LOG(ROVA_IRD_CAT, LOG4C_PRIORITY_ERROR, "TsParserTask: Unknown Message recvd %d", msg.type);
    }
}

void TsParser::ResetAudioPidInfo(_TsParseMsg &msg)
{
    {
        std::lock_guard<std::mutex> g(pid_lock_);
        for (auto it = pid_map_.begin(); it != pid_map_.end();) {
            if (it->second->kind == kTsPidAudio) {
                DeletePid(it->second);
                it = pid_map_.erase(it);
            } else {
                ++it;
            }
        }
        int count = msg.count;
        if (count > kTsParseMsgMaxEntries || count < 0) {
            TVO_LOG(ROVA_IRD_CAT, LOG4C_PRIORITY_ERROR, "TsParser::ResetAudioPidInfo: %d entries, %d taken",
                    count, count < 0 ? 0 : kTsParseMsgMaxEntries);
            count = count < 0 ? 0 : kTsParseMsgMaxEntries;
        }
        for (int i = 0; i < count; i++) {
            PidIntf e = msg.entries[i];
            e.kind = kTsPidAudio;
            AddPid(e);
            TVO_LOG(ROVA_IRD_CAT, LOG4C_PRIORITY_INFO, "TsParser::ResetAudioPidInfo pid=%d", e.pid);
        }
    }
    semp_post(&reset_sem_);
}

std::map<int, int> TsParser::Pids()
{
    std::lock_guard<std::mutex> g(pid_lock_);
    std::map<int, int> out;
    for (auto &p : pid_map_)
        out[p.first] = p.second->kind;
    return out;
}

void TsParser::TsParserTask()
{
    prctl(PR_SET_NAME, "tsparser-task", 0, 0, 0);
    while (!stop_) {
        HandleMessages();
        if (offset_ >= len_) {
            unsigned char *data = nullptr;
            int len = 0;
            /* Waits a short while at most, so that messages are seen without data too. */
            source_->GetFilledBuffer(&data, &len);
            if (len <= 0)
                continue;
            buf_ = data;
            len_ = len;
            offset_ = 0;
        }
        ParseTsBuffer();
        if (offset_ >= len_) {
            source_->ReturnEmptyBuffer(buf_, len_);
            buf_ = nullptr;
            len_ = offset_ = 0;
        }
    }
}

void TsParser::ParseBuffer(unsigned char *data, int len)
{
    buf_ = data;
    len_ = len;
    offset_ = 0;
    ParseTsBuffer();
    buf_ = nullptr;
    len_ = offset_ = 0;
}

void TsParser::ParseTsBuffer()
{
    std::lock_guard<std::mutex> g(pid_lock_);
    while (offset_ + kTsPacketBytes <= len_) {
        unsigned char *pkt = buf_ + offset_;
        int pid = ((pkt[1] << 8) & 0x1F00) | pkt[2];
        auto it = pid_map_.find(pid);
        PidIntf *p = it == pid_map_.end() ? nullptr : it->second;
        if (p && p->kind == kTsPidBus) {
            /* The bus takes its packets as they come, sync byte or not. */
            ParseRovabusPkt(pkt, p);
            offset_ += kTsPacketBytes;
            continue;
        }
        if (pkt[0] != kSyncByte) {
            /* Lost the packet grid: go on at the next sync byte that another one follows a
             * packet later (or that starts the buffer's last packet). */
            int from = offset_;
            int next = offset_ + 1;
            while (next + kTsPacketBytes <= len_ &&
                   !(buf_[next] == kSyncByte &&
                     (next + 2 * kTsPacketBytes > len_ || buf_[next + kTsPacketBytes] == kSyncByte)))
                next++;
            offset_ = next + kTsPacketBytes <= len_ ? next : len_;
            TVO_LOG(ROVA_IRD_CAT, LOG4C_PRIORITY_ERROR, "Invalid Ts received at offset %d, resync at %d", from,
                    offset_);
            continue;
        }
        if (!p || p->kind != kTsPidAudio) {
            offset_ += kTsPacketBytes;
            continue;
        }
        int scrambled = (pkt[3] >> 6) & 3;
        if (scrambled) {
            TVO_LOG(ROVA_IRD_CAT, LOG4C_PRIORITY_INFO, "Discarding TS Audio Packet[PID:%d] due to Scrambled[%d]",
                    pid, scrambled);
        } else {
            ParseAudioTsPkt(pkt, static_cast<AudPidInfo *>(p));
        }
        offset_ += kTsPacketBytes;
    }
    /* Bytes short of a packet at the end (only after a resync) are not parsed. */
    if (offset_ < len_)
        offset_ = len_;
}

void TsParser::ParseRovabusPkt(unsigned char *pkt, PidIntf *pid)
{
    if (pid->bus_sink)
        pid->bus_sink->WriteBuffer(pkt, kTsPacketBytes);
}

bool TsParser::TakeArea(AudPidInfo *aud)
{
    unsigned char *area = nullptr;
    int len = 0;
    if (!aud->aud_sink || aud->aud_sink->GetWritableBuffer(kMaxUnitBytes, &area, &len) != 0 ||
        len < kMaxUnitBytes) {
        TVO_LOG(ROVA_IRD_CAT, LOG4C_PRIORITY_ERROR, "%s:%d PID[%d] no unit area", "ParseAudioTsPkt", __LINE__,
                aud->pid);
        aud->area = nullptr;
        return false;
    }
    aud->area = area;
    return true;
}

void TsParser::GiveUpUnit(AudPidInfo *aud)
{
    aud->size = 0;
    aud->in_unit = false;
}

void TsParser::ParseAudioTsPkt(unsigned char *pkt, AudPidInfo *aud)
{
    if (pkt[0] != kSyncByte) {
        TVO_LOG(ROVA_IRD_CAT, LOG4C_PRIORITY_ERROR, "Invalid Ts received");
        return;
    }
    const int afc = (pkt[3] >> 4) & 3;
    const bool has_payload = afc & 1;
    /* Continuity: the counter steps only in packets with payload. */
    if (has_payload) {
        uint8_t cc = pkt[3] & 0x0F;
        if (aud->last_cc != kNoCc && cc != ((aud->last_cc + 1) & 0x0F)) {
            TVO_LOG(ROVA_IRD_CAT, LOG4C_PRIORITY_ERROR, "PID[%d] Audio Ts Discontinuity(cc,last_cc) [%d %d]",
                    aud->pid, cc, aud->last_cc);
            aud->discontinuity = 1;
        }
        aud->last_cc = cc;
    }

    int start = kTsPacketBytes;
    if (afc == 1) {
        start = 4;
    } else if (afc == 3) {
        start = 5 + pkt[4];
        if (start > kTsPacketBytes) {
            TVO_LOG(ROVA_IRD_CAT, LOG4C_PRIORITY_ERROR,
                    "PID[%d] adaptation field of %d bytes runs past the packet: packet and unit dropped", aud->pid,
                    pkt[4]);
            GiveUpUnit(aud);
            return;
        }
    }

    const bool pusi = pkt[1] & 0x40;
    if (pusi && has_payload) {
        const unsigned char *h = pkt + start;
        const int room = kTsPacketBytes - start;
        bool header_ok = room >= kPesFixedHeaderBytes;
        int hdr_len = 0;
        bool has_pts = false;
        if (header_ok) {
            hdr_len = h[8];
            has_pts = h[7] & 0x80;
            header_ok = kPesFixedHeaderBytes + hdr_len <= room && (!has_pts || hdr_len >= kPtsBytes);
        }
        if (!header_ok) {
            TVO_LOG(ROVA_IRD_CAT, LOG4C_PRIORITY_ERROR,
                    "PID[%d] PES header runs past the packet: unit of %d bytes and the new one dropped", aud->pid,
                    aud->in_unit ? aud->size : 0);
            aud->discontinuity = 0;
            GiveUpUnit(aud);
            return;
        }
        if (aud->area) {
            if (aud->discontinuity) {
                aud->discontinuity = 0;
                if (aud->in_unit)
                    TVO_LOG(ROVA_IRD_CAT, LOG4C_PRIORITY_INFO,
                            "Dropping Audio pes due to Ts Discontinuity( %d) .......", aud->size);
            } else if (aud->in_unit) {
                int expected = aud->pes_packet_length - 3 - aud->pes_header_data_length;
                if (aud->size == expected) {
                    /* A header without PTS gives the unit no known end: it ends where it starts. */
                    aud->info.next_pts_ms = has_pts ? PtsMs(h) : aud->info.pts_ms;
                    if (aud->aud_sink->CommitWritableBuffer(aud->area, aud->size, aud->info) != 0)
                        TVO_LOG(ROVA_IRD_CAT, LOG4C_PRIORITY_ERROR, "%s:%d PID[%d] unit of %d bytes not queued",
                                "ParseAudioTsPkt", __LINE__, aud->pid, aud->size);
                    aud->area = nullptr;
                } else {
                    TVO_LOG(ROVA_IRD_CAT, LOG4C_PRIORITY_INFO,
                            "Dropping Audio pes. Buffer Size:%d Pes packet len:%d Header data len:%d ", aud->size,
                            aud->pes_packet_length, aud->pes_header_data_length);
                }
            }
        } else {
            aud->discontinuity = 0;
        }
        if (!aud->area && !TakeArea(aud)) {
            GiveUpUnit(aud);
            return;
        }
        aud->size = 0;
        aud->in_unit = true;
        if (has_pts) {
            aud->info.pts_ms = PtsMs(h);
            aud->info.reserved = 0;
        }
        aud->pes_packet_length = h[4] << 8 | h[5];
        aud->pes_header_data_length = hdr_len;
        start += kPesFixedHeaderBytes + hdr_len;
    } else if (!aud->area || !aud->in_unit) {
        return;
    }

    int n = kTsPacketBytes - start;
    if (n <= 0)
        return;
    if (aud->size + n > kMaxUnitBytes) {
        TVO_LOG(ROVA_IRD_CAT, LOG4C_PRIORITY_ERROR, "PID[%d] Dropping Audio pes: unit over %d bytes", aud->pid,
                kMaxUnitBytes);
        GiveUpUnit(aud);
        return;
    }
    memcpy(aud->area + aud->size, pkt + start, n);
    aud->size += n;
}
