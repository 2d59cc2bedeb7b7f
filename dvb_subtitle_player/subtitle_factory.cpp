#include "subtitle_factory.h"

#include "dvb_config.h"
#include "dvb_keepalive.h"
#include "tvo_log.h"
#include "tvo_msgq.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

int64_t monotonic_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

[[noreturn]] void fail(const char *fmt, const char *arg = nullptr)
{
    TVO_LOG(DVB_MAIN_CAT, LOG4C_PRIORITY_ERROR, fmt, arg);
    abort();
}

/* The id as it can go into a log line: control characters shown as '?'. */
std::string printable(const std::string &s)
{
    std::string out = s;
    for (char &c : out)
        if ((unsigned char)c < 0x20 || (unsigned char)c == 0x7F)
            c = '?';
    return out;
}

} // namespace

int64_t dvb_unwrap_timestamp_ms(int64_t ts, int64_t now_ms)
{
    const int64_t wrap = (int64_t)1 << 32;
    if (ts < 0 || ts >= wrap || now_ms < wrap)
        return ts;
    /* the 32-bit value plus whole wraps, nearest to now, never below the value itself */
    int64_t k = (now_ms - ts + wrap / 2) / wrap;
    if (k < 0)
        k = 0;
    return ts + k * wrap;
}

DvbSubtitleFactory::DvbSubtitleFactory(const std::string &languages, int32_t start_ms, const std::string &folder,
                                       int32_t bit_rate, int32_t pmt_pid, int32_t pcr_pid, const std::string &pids,
                                       int32_t page_id, const std::string &resolutions, int32_t delay_ms)
    : languages_(languages), start_ms_(start_ms), folder_(folder), bit_rate_(bit_rate), pmt_pid_(pmt_pid),
      pcr_pid_(pcr_pid), pids_(pids), page_id_(page_id), resolutions_(resolutions), delay_ms_(delay_ms)
{
    store_ = new ProgramEsStore();
    std::string langs[ProgramEsStore::kMaxEntries + 1], pid_list[ProgramEsStore::kMaxEntries + 1],
        res_list[ProgramEsStore::kMaxEntries + 1];
    const int nl = dvb_split_list(languages, langs, ProgramEsStore::kMaxEntries + 1);
    const int np = dvb_split_list(pids, pid_list, ProgramEsStore::kMaxEntries + 1);
    const int nr = dvb_split_list(resolutions, res_list, ProgramEsStore::kMaxEntries + 1);
    if (nl > ProgramEsStore::kMaxEntries)
        fail("\n More than 32 subtitle languages configured\n");
    for (int i = 0; i < nl; i++) {
        TVO_LOG(DVB_MAIN_CAT, LOG4C_PRIORITY_INFO, "LANG:: %s", langs[i].c_str());
        if (i >= np)
            fail("\n No of languages and pids are not same\n");
        if (i >= nr)
            fail("\n No of languages and resolution are not same\n");
        if (langs[i].size() != 3)
            fail("Language should be 3 char only.It is %s \n", langs[i].c_str());
        readers_.push_back(new TvoDvbToPes("", langs[i], res_list[i], (int64_t)start_ms, folder, page_id));
        DvbEsQueue *q = new DvbEsQueue(DVB_ES_RING_BYTES, DVB_ES_MAX_RW_BYTES);
        es_queues_.push_back(q);
        ProgramEsStore::StreamInfo si{};
        si.kind = ProgramEsStore::kSubtitle;
        si.stream_type = DVB_SUBTITLE_STREAM_TYPE;
        si.pid = (int32_t)strtol(pid_list[i].c_str(), nullptr, 10);
        memcpy(si.lang, langs[i].c_str(), 3);
        store_->Add(si, q);
    }
    num_languages_ = (int32_t)readers_.size();

    /* created for the renderer and this daemon only: not world-writable */
    struct mq_attr attr {};
    attr.mq_maxmsg = DVB_CMD_QUEUE_DEPTH;
    attr.mq_msgsize = DVB_CMD_MSG_SIZE;
    cmd_q_ = tvo_mq_create(DVB_CMD_QUEUE, O_NONBLOCK, DVB_CMD_QUEUE_MODE, &attr);
    if (cmd_q_ == (mqd_t)-1)
        fail("Failed to create mq");
}

DvbSubtitleFactory::~DvbSubtitleFactory()
{
    if (cmd_q_ != (mqd_t)-1)
        mq_close(cmd_q_);
    for (DvbEsQueue *q : es_queues_)
        delete q;
    for (TvoDvbToPes *r : readers_)
        delete r;
    delete store_;
}

void *DvbSubtitleFactory::ThreadEntryFunc(void *factory)
{
    static_cast<DvbSubtitleFactory *>(factory)->DvbSubtitleFactoryTask();
    return nullptr;
}

void DvbSubtitleFactory::DvbSubtitleFactoryTask()
{
    while (!stop_) {
        dvb_relayKeepalive();
        usleep(DVB_FACTORY_TURN_MS * 1000);
        if (stop_)
            break;
        Turn();
    }
}

void DvbSubtitleFactory::Turn()
{
    char buf[DVB_CMD_MSG_SIZE + 1];
    const ssize_t n = mq_receive(cmd_q_, buf, sizeof buf, nullptr);
    if (n > 0)
        ProcessMqMsg(buf, (int)n);
    switch (state_) {
    case kStartRequested:
        StartNewDvbSubtitle();
        break;
    case kReading:
        if (ReadNextPes() != 0)
            state_ = kIdle;
        break;
    default:
        break;
    }
}

char *DvbSubtitleFactory::trim(char *text)
{
    while (*text && isspace((unsigned char)*text))
        text++;
    char *end = text + strlen(text);
    while (end > text && isspace((unsigned char)end[-1]))
        end--;
    *end = '\0';
    return text;
}

void DvbSubtitleFactory::ProcessMqMsg(const char *text, int len)
{
    if (len < 0)
        return;
    if (len > DVB_CMD_MSG_SIZE)
        len = DVB_CMD_MSG_SIZE;
    memcpy(rx_, text, len);
    rx_[len] = '\0';
    TVO_LOG(DVB_MAIN_CAT, LOG4C_PRIORITY_INFO, "DVB_RCVMSG : %s", printable(rx_).c_str());

    /* The command's values, applied only when the whole command is acceptable. */
    bool play = false, has_asset = false, has_ts = false, has_offset = false, has_dur = false;
    std::string asset;
    int64_t ts = 0, offset = 0;
    int32_t dur = 0;
    int stored = 0;
    memset(tuples_, 0, sizeof tuples_);

    char *piece = rx_;
    while (piece) {
        char *comma = strchr(piece, ',');
        if (comma)
            *comma = '\0';
        char *eq = strchr(piece, '=');
        if (eq && stored < DVB_CMD_MAX_TUPLES) {
            *eq = '\0';
            char *name = trim(piece);
            char *value = trim(eq + 1);
            if (*name && *value) {
                tuples_[stored][0] = name;
                tuples_[stored][1] = value;
                stored++;
                if (!strcmp(name, "cmd")) {
                    if (!strcmp(value, "play_subtitle"))
                        play = true;
                } else if (!strcmp(name, "asset_id")) {
                    asset = value;
                    has_asset = true;
                } else if (!strcmp(name, "timestamp_ms")) {
                    ts = strtoll(value, nullptr, 10);
                    has_ts = true;
                } else if (!strcmp(name, "offset")) {
                    offset = strtoll(value, nullptr, 10);
                    has_offset = true;
                } else if (!strcmp(name, "dur")) {
                    dur = (int32_t)strtol(value, nullptr, 10);
                    has_dur = true;
                }
            }
        }
        piece = comma ? comma + 1 : nullptr;
    }

    /* the id names a file: one that could leave the subtitle folder or garble the name is
     * refused, and the command with it */
    if (has_asset && !dvb_asset_id_is_safe(asset)) {
        TVO_LOG(DVB_MAIN_CAT, LOG4C_PRIORITY_ERROR, "DVB_RCVMSG: asset_id \"%s\" refused: command ignored",
                printable(asset).c_str());
        return;
    }
    if (has_asset)
        asset_id_ = asset;
    if (has_ts)
        timestamp_ = ts;
    if (has_offset)
        offset_ = offset;
    if (has_dur)
        duration_ = dur;
    if (play)
        state_ = kStartRequested;
}

void DvbSubtitleFactory::StartNewDvbSubtitle()
{
    const int64_t ts = dvb_unwrap_timestamp_ms(timestamp_, monotonic_ms());
    int started = 0;
    for (TvoDvbToPes *r : readers_) {
        if (r->StartNewDvbSubtitleRead(asset_id_, (uint64_t)ts, (uint64_t)offset_, duration_) != 0)
            TVO_LOG(DVB_MAIN_CAT, LOG4C_PRIORITY_ERROR, "Start of Subtitle failed for asst ID\n");
        else
            started++;
    }
    state_ = started ? kReading : kIdle;
}

int DvbSubtitleFactory::ReadNextPes()
{
    bool live = false;
    for (int i = 0; i < num_languages_; i++) {
        TvoDvbToPes *r = readers_[i];
        if (!r->HasFile())
            continue;
        uint8_t *area = nullptr;
        int room = 0;
        /* a full queue: wait one slice, then let the loop keep its keepalive and commands going */
        if (es_queues_[i]->TryGetWritableBuffer(DVB_ES_UNIT_ROOM, &area, &room, DVB_ES_WAIT_SLICE_MS) != 0 ||
            room == 0) {
            live = true;
            continue;
        }
        TvoDvbToPesBuf b{area, 0, room, 0};
        const int rc = r->ReadNextPes(&b);
        if (rc == TvoDvbToPes::kSkipped) {
            live = true;
            continue;
        }
        if (rc != TvoDvbToPes::kRead)
            continue;
        live = true;
        int64_t t = b.time + delay_ms_;
        if (t < 0) {
            TVO_LOG(DVB_MAIN_CAT, LOG4C_PRIORITY_WARN, "DVB_PES: Pts  is -ve Monot PTS:%lld Config Pts:%lld",
                    (long long)b.time, (long long)delay_ms_);
            t = 0;
        }
        if (last_pts_ != 0 && (uint64_t)last_pts_ > (uint64_t)t)
            TVO_LOG(DVB_MAIN_CAT, LOG4C_PRIORITY_WARN, "DVB_PES: Not in incceasing order PTS:%lld Last Pts:%lld",
                    (long long)t, (long long)last_pts_);
        last_pts_ = t;
        if (b.count > 0) {
            EsInfo info = dvb_es_info(t);
            es_queues_[i]->CommitWritableBuffer(area, b.count, info);
        } else {
            TVO_LOG(DVB_MAIN_CAT, LOG4C_PRIORITY_ERROR, "DVB_PES: Bytes Rcvd from Pes:%d", b.count);
        }
    }
    return live ? 0 : -1;
}
