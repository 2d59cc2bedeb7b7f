/* Reader of one language's prepared DVB subtitles of an asset: a ".dvb" file (a subtitling
 * descriptor, then records of a 4-byte length, an 8-byte 27 MHz time and one subtitle PES
 * payload), handed out one payload at a time with the monotonic time at which it is shown.
 *
 * File name: folder + "/sub_" + language + "_" + resolution + "_" + asset id + ".dvb", taken
 * through the path seam. Only the factory thread uses a reader. */
#ifndef DVB_READER_H
#define DVB_READER_H

#include <cstdint>
#include <cstdio>
#include <string>

#define DVB_TO_PES_CAT "com.telvo_classes.dvb_to_pes"

/* Largest payload a record may carry: its PES packet (payload + 8 header bytes after the
 * length field) must fit PES_packet_length's 16 bits. */
#define DVB_MAX_PES_PAYLOAD 65527

/* Display time of a failed read. */
#define DVB_PES_NO_TIME 0x0000FFFFFFFFFFFFll

struct TvoDvbToPesBuf {
    uint8_t *data;  /* where the payload goes (caller) */
    int32_t count;  /* payload bytes written (reader) */
    int32_t capacity; /* room at data (caller) */
    int64_t time;   /* display time, monotonic milliseconds (reader) */
};

/* True when an asset id may become part of a file name: not empty, no "/", no "..", no
 * control characters. */
bool dvb_asset_id_is_safe(const std::string &id);

class TvoDvbToPes {
public:
    /* ReadNextPes results. */
    enum { kRead = 0, kEnd = -1, kSkipped = 1 };

    TvoDvbToPes(const std::string &asset_id, const std::string &language, const std::string &resolution,
                int64_t start_ms, const std::string &folder, int32_t page_id);
    ~TvoDvbToPes();
    TvoDvbToPes(const TvoDvbToPes &) = delete;
    TvoDvbToPes &operator=(const TvoDvbToPes &) = delete;

    /* Opens the asset's file and positions it at the first record of the window that starts
     * at start time + offset. 0, or -1 (no file afterwards). An unsafe asset id is refused
     * (logged) without touching the file system. */
    int StartNewDvbSubtitleRead(const std::string &asset_id, uint64_t timestamp_ms, uint64_t offset_ms,
                                int32_t duration_ms);
    /* The next record into `buf`: kRead; kSkipped when the record's payload does not fit the
     * room handed in (or a PES packet): it is passed over, and the next read starts at the
     * record after it; kEnd at the end of the window or the file, on a read or format error
     * (the file is closed), or without a file. */
    int ReadNextPes(TvoDvbToPesBuf *buf);
    int Reset();

    bool HasFile() const { return file_ != nullptr; }
    std::string FileName(const std::string &asset_id) const;
    const std::string &Language() const { return language_; }

private:
    int ReadPktLenAndPts(uint32_t *len, uint64_t *pts, bool report);
    int DvbtoPes(TvoDvbToPesBuf *buf, uint32_t payload_len);
    int SkipSubtitlingDescriptor();
    int Seek(int64_t target_ms);
    void RewritePageIds(uint8_t *p, int len) const;
    void CloseFile();

    std::string asset_id_;
    std::string language_;
    std::string resolution_;
    int64_t start_ms_;
    std::string folder_;
    int32_t page_id_;
    FILE *file_ = nullptr;
    int64_t time_offset_ms_ = 0;
    int32_t duration_ms_ = 0;
    int32_t offset_ms_ = 0;
};

#endif
