#include "program_es_store.h"

int ProgramEsStore::Add(const StreamInfo &info, DvbEsQueue *queue)
{
    if (count_ >= kMaxEntries)
        return -1;
    entries_[count_++] = Entry{info, queue, nullptr};
    return 0;
}

int ProgramEsStore::GetProgramInfo(int *count, StreamInfo *infos) const
{
    *count = count_;
    for (int i = 0; i < count_; i++)
        infos[i] = entries_[i].info;
    return 0;
}

int ProgramEsStore::GetMinPtsEsBuf(uint8_t **data, int *len, StreamInfo *info)
{
    int best = -1;
    uint8_t *best_data = nullptr;
    int best_len = 0;
    EsInfo best_es{};
    for (int i = 0; i < count_; i++) {
        uint8_t *d = nullptr;
        int n = 0;
        EsInfo es{};
        if (entries_[i].queue->GetFilledBuffer(&d, &n, es) != 0)
            continue;
        if (best < 0 || dvb_es_time(es) < dvb_es_time(best_es)) {
            best = i;
            best_data = d;
            best_len = n;
            best_es = es;
        }
    }
    if (best < 0)
        return -1;
    *data = best_data;
    *len = best_len;
    *info = entries_[best].info;
    info->time = dvb_es_time(best_es);
    info->extra = (int32_t)((uint32_t)best_es.next_pts_ms - (uint32_t)best_es.pts_ms);
    entries_[best].last_handed_out = best_data;
    return 0;
}

int ProgramEsStore::ReturnUnit(uint8_t *data, int len)
{
    for (int i = 0; i < count_; i++)
        if (entries_[i].last_handed_out == data) {
            entries_[i].last_handed_out = nullptr;
            return entries_[i].queue->ReturnEmptyBuffer(data, len);
        }
    return -1;
}
