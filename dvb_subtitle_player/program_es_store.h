/* The program's streams as the multiplexer reads them: up to 32 entries, each a stream's
 * description and its elementary-stream queue. The factory fills it at construction; the
 * multiplexer picks the earliest unit over all queues and gives it back when it is sent. */
#ifndef DVB_PROGRAM_ES_STORE_H
#define DVB_PROGRAM_ES_STORE_H

#include "audio_sink_source_interface.h"

#include <cstdint>

typedef GenericBufQSinkSourceInterface<EsInfo> DvbEsQueue;

/* A subtitle unit's display time (signed monotonic milliseconds) lives in the first two words
 * of its EsInfo. */
inline int64_t dvb_es_time(const EsInfo &i) { return (int64_t)i.pts_ms; }
inline EsInfo dvb_es_info(int64_t time_ms)
{
    EsInfo i{};
    i.pts_ms = (uint64_t)time_ms;
    return i;
}

class ProgramEsStore {
public:
    static constexpr int kMaxEntries = 32;
    enum Kind { kVideo = 1, kAudio = 2, kSubtitle = 3 };

    struct StreamInfo {
        int32_t kind;
        int32_t stream_type;
        int32_t pid;
        int32_t reserved;
        int64_t time;  /* of the unit handed out, monotonic ms */
        int32_t extra; /* the unit's third EsInfo word minus the low word of its time */
        char lang[4];
    };

    /* 0, or -1 when the store is full. */
    int Add(const StreamInfo &info, DvbEsQueue *queue);
    int GetProgramInfo(int *count, StreamInfo *infos) const;
    /* The earliest ready unit over all queues (equal times: the earlier entry); 0, or -1
     * when no queue has one. */
    int GetMinPtsEsBuf(uint8_t **data, int *len, StreamInfo *info);
    /* Gives a sent unit back to the queue it came from (found by its data pointer); 0, -1
     * when no entry handed it out. */
    int ReturnUnit(uint8_t *data, int len);
    int Count() const { return count_; }
    DvbEsQueue *Queue(int i) const { return entries_[i].queue; }

private:
    struct Entry {
        StreamInfo info;
        DvbEsQueue *queue;
        uint8_t *last_handed_out;
    };
    Entry entries_[kMaxEntries] = {};
    int32_t count_ = 0;
};

#endif
