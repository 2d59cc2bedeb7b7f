/* libFuzzer target: an arbitrary file through the clip path of the TS parse: the video probes
 * on the file, the demultiplexer with its PES header parse over the wanted PIDs, deciphering of
 * the marked units and the MBAFF probe on the video units, and the units still gathering at the
 * end. Byte 0 of the input picks the unit buffers' capacity (so that units overrun it) and the
 * start offset; the rest is the file. Every buffer is exactly its capacity long, so a byte
 * written past it is a heap overflow the address sanitizer reports. */
#include "mpeg2ts_demux.h"
#include "spotd_tea.h"
#include "spotd_video_probe.h"
#include "tvo_fuzz_log.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

namespace {

const int kPids[] = {480, 481, 482};

struct Buffers {
    int capacity;
    std::vector<uint8_t *> all;
    ~Buffers()
    {
        for (uint8_t *b : all)
            free(b);
    }
};

uint8_t *give_buffer(void *arg, int, int *capacity)
{
    Buffers *b = static_cast<Buffers *>(arg);
    if (b->all.size() > 4096)
        return nullptr; /* a unit then passes uncollected */
    uint8_t *p = static_cast<uint8_t *>(malloc((size_t)b->capacity));
    b->all.push_back(p);
    *capacity = b->capacity;
    return p;
}

char g_path[64];
mpeg2ts_demux_t *g_demux;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    tvo_fuzz_discard_logs("com.telvo.rova.player3.spotd");
    tea_set_key_text("00112233445566778899AABBCCDDEEFF");
    snprintf(g_path, sizeof g_path, "/tmp/ts_demux_fuzz.%d.ts", (int)getpid());
    g_demux = mpeg2ts_demux_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const int kCapacities[] = {1, 7, 64, 184, 500, 4096};
    Buffers bufs;
    bufs.capacity = kCapacities[data[0] % 6];
    const int64_t start = (data[0] >> 4) % 3 == 1 ? 188 : (data[0] >> 4) % 3 == 2 ? 1 : 0;
    int fd = open(g_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, data + 1, size - 1) != (ssize_t)(size - 1))
        abort();
    close(fd);

    (void)is_field_encoded(g_path, kPids[0]);

    mpeg2ts_demux_newfile_info_t info;
    memset(&info, 0, sizeof info);
    snprintf(info.path, sizeof info.path, "%s", g_path);
    info.cb = give_buffer;
    info.cb_arg = &bufs;
    info.start_offset = start;
    for (int pid : kPids) {
        info.pids[info.num_pids].pid = pid;
        info.pids[info.num_pids++].kind = pid == kPids[0] ? 1 : 2;
    }
    if (mpeg2ts_demux_start_demux_newfile(g_demux, &info) == 0) {
        mpeg2ts_pes_t u;
        while (mpeg2ts_get_new_es_unit(g_demux, &u) == MPEG2TS_UNIT) {
            if (u.length < 0 || u.length > bufs.capacity)
                __builtin_trap();
            if (u.scrambling == 1)
                tea_decrypt(u.data, u.length);
            if (u.pid == kPids[0]) {
                int flag = 0;
                is_mbaff(u.data, u.length, &flag);
            }
        }
        for (int pid : kPids)
            if (mpeg2ts_get_last_es_buf(g_demux, pid, &u) == 0 && u.data && u.length > bufs.capacity)
                __builtin_trap();
        mpeg2ts_demux_end_demux_currfile(g_demux);
    }
    unlink(g_path);
    return 0;
}
