#include "dvb_reader.h"

#include "tvo_log.h"
#include "tvo_path.h"

#include <cinttypes>
#include <sys/types.h>

namespace {

uint64_t be(const uint8_t *p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; i++)
        v = (v << 8) | p[i];
    return v;
}

/* File time in milliseconds of a 27 MHz record time: PTS = time / 300, ms = PTS / 90. */
int64_t file_ms(uint64_t pts) { return (int64_t)(pts / 90); }

} // namespace

bool dvb_asset_id_is_safe(const std::string &id)
{
    if (id.empty() || id.find('/') != std::string::npos || id.find("..") != std::string::npos)
        return false;
    for (unsigned char c : id)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

TvoDvbToPes::TvoDvbToPes(const std::string &asset_id, const std::string &language, const std::string &resolution,
                         int64_t start_ms, const std::string &folder, int32_t page_id)
    : asset_id_(asset_id), language_(language), resolution_(resolution), start_ms_(start_ms), folder_(folder),
      page_id_(page_id)
{
}

TvoDvbToPes::~TvoDvbToPes() { Reset(); }

std::string TvoDvbToPes::FileName(const std::string &asset_id) const
{
    return folder_ + "/sub_" + language_ + "_" + resolution_ + "_" + asset_id + ".dvb";
}

void TvoDvbToPes::CloseFile()
{
    if (file_) {
        fclose(file_);
        file_ = nullptr;
    }
}

int TvoDvbToPes::Reset()
{
    int rc = 0;
    if (file_) {
        rc = fclose(file_);
        file_ = nullptr;
    }
    return rc;
}

int TvoDvbToPes::ReadPktLenAndPts(uint32_t *len, uint64_t *pts, bool report)
{
    uint8_t h[12];
    size_t got = fread(h, 1, 4, file_);
    if (got != 4) {
        TVO_LOG(DVB_TO_PES_CAT, LOG4C_PRIORITY_ERROR, "Bytes read: %d of %d", (int)got, 4);
        goto fail;
    }
    got = fread(h + 4, 1, 8, file_);
    if (got != 8) {
        TVO_LOG(DVB_TO_PES_CAT, LOG4C_PRIORITY_ERROR, "Bytes read: %d of %d", (int)got, 8);
        goto fail;
    }
    *len = (uint32_t)be(h, 4);
    *pts = be(h + 4, 8) / 300;
    if (*len < 12)
        goto fail;
    return 0;
fail:
    if (report)
        TVO_LOG(DVB_TO_PES_CAT, LOG4C_PRIORITY_INFO, "Encountered some error while seeking. Exiting seek.");
    return -1;
}

int TvoDvbToPes::SkipSubtitlingDescriptor()
{
    uint8_t d[2];
    if (fread(d, 1, 2, file_) != 2)
        return -1;
    if (d[0] != 0x59) {
        TVO_LOG(DVB_TO_PES_CAT, LOG4C_PRIORITY_ERROR, "Subtitling Descriptor not found in DVB file %s",
                asset_id_.c_str());
        return -1;
    }
    TVO_LOG(DVB_TO_PES_CAT, LOG4C_PRIORITY_INFO, "In %s: Subtitling Descriptor length = %d",
            "SkipSubtitlingDescriptor", d[1]);
    return fseeko(file_, d[1], SEEK_CUR) == 0 ? 0 : -1;
}

int TvoDvbToPes::Seek(int64_t target_ms)
{
    for (;;) {
        uint32_t len;
        uint64_t pts;
        if (ReadPktLenAndPts(&len, &pts, true) != 0)
            return -1;
        if (file_ms(pts) < target_ms) {
            if (fseeko(file_, (off_t)len - 12, SEEK_CUR) != 0)
                return -1;
            continue;
        }
        if (fseeko(file_, -12, SEEK_CUR) != 0)
            return -1;
        TVO_LOG(DVB_TO_PES_CAT, LOG4C_PRIORITY_INFO, "Subtitle Play Startpts:%lld firstSubtitlePTS:%lld",
                (long long)target_ms, (long long)pts);
        return 0;
    }
}

int TvoDvbToPes::StartNewDvbSubtitleRead(const std::string &asset_id, uint64_t timestamp_ms, uint64_t offset_ms,
                                         int32_t duration_ms)
{
    Reset();
    /* the id becomes part of a path: refuse one that could leave the folder or garble it */
    if (!dvb_asset_id_is_safe(asset_id)) {
        TVO_LOG(DVB_TO_PES_CAT, LOG4C_PRIORITY_ERROR, "unsafe asset id refused, NO subtitles to play");
        return -1;
    }
    const int64_t target = start_ms_ + (int64_t)offset_ms;
    time_offset_ms_ = (int64_t)timestamp_ms - target;
    duration_ms_ = duration_ms;
    offset_ms_ = (int32_t)(uint32_t)offset_ms;
    asset_id_ = asset_id;

    const std::string name = FileName(asset_id);
    file_ = fopen(tvo::path(name).c_str(), "rb");
    if (!file_) {
        TVO_LOG(DVB_TO_PES_CAT, LOG4C_PRIORITY_ERROR, "unable to open file %s NO subtitles to play", name.c_str());
        return -1;
    }
    TVO_LOG(DVB_TO_PES_CAT, LOG4C_PRIORITY_INFO, "Opened %s subtitle file", name.c_str());
    if (SkipSubtitlingDescriptor() != 0 || Seek(target) != 0) {
        CloseFile();
        return -1;
    }
    return 0;
}

void TvoDvbToPes::RewritePageIds(uint8_t *p, int len) const
{
    int off = 2; /* after data_identifier and subtitle_stream_id */
    while (off < len && p[off] == 0x0F) {
        if (off + 6 > len)
            break;
        /* low byte first, as the PMT's subtitling descriptor carries it */
        p[off + 2] = (uint8_t)page_id_;
        p[off + 3] = (uint8_t)(page_id_ >> 8);
        off += 6 + (int)be(p + off + 4, 2);
    }
}

int TvoDvbToPes::DvbtoPes(TvoDvbToPesBuf *buf, uint32_t payload_len)
{
    const uint32_t room = buf->capacity < DVB_MAX_PES_PAYLOAD ? (uint32_t)(buf->capacity < 0 ? 0 : buf->capacity)
                                                              : (uint32_t)DVB_MAX_PES_PAYLOAD;
    if (payload_len > room) {
        TVO_LOG(DVB_TO_PES_CAT, LOG4C_PRIORITY_ERROR, "%s:%d Avail To Write: %d payload_len: %d. Aborting...",
                "DvbtoPes", __LINE__, (int)room, (int)payload_len);
        /* pass the payload over, so that the next read starts at the next record */
        if (fseeko(file_, (off_t)payload_len, SEEK_CUR) != 0) {
            CloseFile();
            return kEnd;
        }
        return kSkipped;
    }
    const size_t got = fread(buf->data, 1, payload_len, file_);
    if (got != payload_len) {
        TVO_LOG(DVB_TO_PES_CAT, LOG4C_PRIORITY_ERROR, "%s:%d Bytes read: %d payload_len: %d", "DvbtoPes", __LINE__,
                (int)got, (int)payload_len);
        CloseFile();
        return kEnd;
    }
    return kRead;
}

int TvoDvbToPes::ReadNextPes(TvoDvbToPesBuf *buf)
{
    buf->count = 0;
    buf->time = DVB_PES_NO_TIME;
    if (!file_)
        return kEnd;
    uint32_t len;
    uint64_t pts;
    if (ReadPktLenAndPts(&len, &pts, false) != 0) {
        /* at the end of the file, or a record that cannot be framed: nothing after it is usable */
        CloseFile();
        return kEnd;
    }
    const uint32_t payload_len = len - 12;
    const int rc = DvbtoPes(buf, payload_len);
    if (rc != kRead)
        return rc;
    RewritePageIds(buf->data, (int)payload_len);

    const int64_t ms = file_ms(pts);
    const int64_t end = start_ms_ + duration_ms_ + offset_ms_;
    if (ms < start_ms_) {
        TVO_LOG(DVB_TO_PES_CAT, LOG4C_PRIORITY_ERROR, "%s: PesPts:(%lld * 90)  is less than StartPts:(%d)",
                "ReadNextPes", (long long)ms, (int)start_ms_);
        CloseFile();
        return kEnd;
    }
    if (ms > end) {
        TVO_LOG(DVB_TO_PES_CAT, LOG4C_PRIORITY_INFO, "DVB_PES:Subtitle Completed. PesPts:%lld EndPts:%d",
                (long long)ms, (int)end);
        CloseFile();
        return kEnd;
    }
    buf->count = (int32_t)payload_len;
    buf->time = ms + time_offset_ms_;
    return kRead;
}
