/* Elementary-stream units of a clip, cut by the TS demultiplexer as the TS parse cuts them; for
 * the decoder clients' tests. */
#ifndef TVO_TEST_ES_UNITS_H
#define TVO_TEST_ES_UNITS_H

#include "mpeg2ts_demux.h"
#include "spotd_bufq.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace es_units {

struct Unit {
    std::vector<uint8_t> data;
    uint32_t pts_ms = 0;
};

/* Every unit of `pid` (the last, unfinished at the file's end, too), in file order; `kind` as
 * the TS parse gives it (1 video, 2 audio), `cap` bytes of buffer a unit. */
inline std::vector<Unit> Cut(const std::string &path, int pid, int kind, int cap)
{
    struct Pool {
        int cap;
        std::map<uint8_t *, std::unique_ptr<std::vector<uint8_t>>> bufs;
        static uint8_t *Cb(void *arg, int, int *got)
        {
            auto *p = static_cast<Pool *>(arg);
            auto v = std::make_unique<std::vector<uint8_t>>((size_t)p->cap);
            uint8_t *d = v->data();
            *got = p->cap;
            p->bufs[d] = std::move(v);
            return d;
        }
    } pool{cap, {}};
    std::vector<Unit> out;
    mpeg2ts_demux_t *d = mpeg2ts_demux_init();
    mpeg2ts_demux_newfile_info_t info{};
    snprintf(info.path, sizeof info.path, "%s", path.c_str());
    info.cb = Pool::Cb;
    info.cb_arg = &pool;
    info.num_pids = 1;
    info.pids[0].pid = pid;
    info.pids[0].kind = kind;
    EXPECT_EQ(mpeg2ts_demux_start_demux_newfile(d, &info), 0);
    mpeg2ts_pes_t u;
    auto take = [&](const mpeg2ts_pes_t &x) {
        Unit t;
        t.data.assign(x.data, x.data + x.length);
        t.pts_ms = x.pts_ms;
        out.push_back(std::move(t));
    };
    while (mpeg2ts_get_new_es_unit(d, &u) == MPEG2TS_UNIT)
        take(u);
    memset(&u, 0, sizeof u);
    if (mpeg2ts_get_last_es_buf(d, pid, &u) == 0 && u.data && u.length > 0)
        take(u);
    mpeg2ts_demux_end_demux_currfile(d);
    mpeg2ts_demux_deinit(d);
    return out;
}

/* Fills the empty buffers of the decoder's input queue `q` as the TS parse does: the units from
 * `*next` on, then the file's end marker (no bytes, eos set; `*marker` then). True when a
 * buffer went in. */
inline bool Feed(uintptr_t q, const std::vector<Unit> &units, size_t *next, bool *marker)
{
    bool moved = false;
    spotd_buf_t b;
    while (!*marker && spotd_bufq_get_empty_buf(q, &b) == 0) {
        if (*next < units.size()) {
            const Unit &u = units[*next];
            memcpy(b.data, u.data.data(), u.data.size());
            b.filled_len = (int32_t)u.data.size();
            b.time_ms = (int32_t)u.pts_ms;
            b.eos = 0;
            ++*next;
        } else {
            b.filled_len = 0;
            b.eos = 1;
            *marker = true;
        }
        spotd_bufq_put_filled_buf(q, &b);
        moved = true;
    }
    return moved;
}

} // namespace es_units

#endif
