#include "asi.h"

#include "tvo_log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#define ASI_CAT "com.telvo.j6.asi"

namespace {

const int kPrimeTries = 6;
const int kPrimeTimeoutMs = 1000;
const int kReturnTries = 3;
const int kReturnTimeoutMs = 200;
const int kStatusPeriodMs = 10000;
const int kTsPacket = 188;

int64_t monotonic_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

Asi::Asi(OutQueue *queue, int bit_rate)
    : out_q(queue), lib_mode{TPPSS_MODE_NORMAL, TPPSS_NO_LOOPBACK}, started(0), num_bufs(32), timed_output(1),
      null_insert(0), instance(0), buf_size(0), slot_size(0), commit_count(0), start_threshold(0), stop_request(0),
      thread(), thread_running(false), pkt_time_step(0), pkt_time(0), pmt_pid_known(0), pmt_parsed(0), pmt_pid(0),
      pcr_pid(0), sub_pid(0), bit_rate_measured(0), pkts_since_pcr(0), sub_stream_type(6), pat_count(0),
      pmt_count(0), pcr_count(0), sub_count(0), last_pcr(0), have_pcr(false), last_status_ms(0)
{
    slot_size = timed_output ? 192 : kTsPacket;
    buf_size = slot_size * 600;
    start_threshold = num_bufs < 16 ? num_bufs : 16;
    /* 27 MHz ticks of one 188-byte packet at the bit rate */
    if (timed_output && bit_rate > 0)
        pkt_time_step = (int32_t)(40608000000LL / bit_rate);
}

int Asi::AsiInit()
{
    if (tppss_init(&lib_mode) != 0) {
        /* no pool means no records: the multiplexer would never get a buffer */
        TVO_LOG(ASI_CAT, 300, "Error initializing tppss library\n");
        abort();
    }
    user_tso_buf_pool_setup setup{(uint32_t)num_bufs, (uint32_t)buf_size, 0};
    int rc = tsemit_create_buf_pool(instance, &setup);
    if (rc) {
        TVO_LOG(ASI_CAT, 300, "error creating buf pool %d Abort ...\n", rc);
        abort();
    }
    tsemit_cfg cfg;
    memset(&cfg, 0xFF, sizeof cfg);
    cfg.evt_id = TPPSS_I2TEVT_TSO0;
    cfg.evt_map = TPPSS_I2TEVTMAP_DEFAULT;
    cfg.packet_size = timed_output ? 192 : kTsPacket;
    cfg.timed_output_enable = timed_output ? 1 : 0;
    cfg.timebase_reset = timed_output ? 1 : 0;
    cfg.ctrl_reg.src = 1;
    cfg.ctrl_reg.tpp_num = 0;
    cfg.ctrl_reg.to_en = 0;
    cfg.ctrl_reg.ser = 1;
    cfg.ctrl_reg.lsb = 0;
    cfg.ctrl_reg.dclk_edge = 0;
    cfg.ctrl_reg.pval_pol = 0;
    cfg.ctrl_reg.bstrt_pol = 0;
    cfg.ctrl_reg.pacerr_pol = 0;
    cfg.ctrl_reg.ts_ins = 0;
    cfg.ctrl_reg.timed_out = timed_output ? 1 : 0;
    cfg.ctrl_reg.bstrt_len = 1;
    cfg.ctrl_reg.null_insert = null_insert ? 1 : 0;
    rc = tsemit_config(instance, &cfg);
    if (rc) {
        TVO_LOG(ASI_CAT, 300, "error configuring TSEMIT device %d \n", rc);
        abort();
    }
    for (int i = 0; i < num_bufs; i++) {
        user_tso_buf ubi;
        int tries = 0;
        do {
            memset(&ubi, 0, sizeof ubi);
            rc = tsemit_get_buf(instance, &ubi, kPrimeTimeoutMs);
        } while (rc != 0 && ++tries < kPrimeTries);
        if (rc != 0) {
            TVO_LOG(ASI_CAT, 300, "\n Get Buff Failed during Priming \n");
            abort();
        }
        TsMuxOutBufStruct rec{ubi.id, static_cast<uint8_t *>(ubi.mem_ptr), 0, (int32_t)ubi.max_size, 0};
        out_q->PutEmpty(&rec);
    }
    return 0;
}

int Asi::Start()
{
    int rc = pthread_create(&thread, nullptr, ThreadEntryFunc, this);
    thread_running = rc == 0;
    return rc;
}

void *Asi::ThreadEntryFunc(void *asi)
{
    static_cast<Asi *>(asi)->AsiTsoTask();
    return nullptr;
}

void Asi::GiveBack(const TsMuxOutBufStruct &rec, bool commit)
{
    user_tso_buf ubi{rec.buf_id, rec.data, (uint32_t)rec.size, commit ? (uint32_t)rec.used : 0u};
    int rc = commit ? tsemit_commit_buf(instance, &ubi) : tsemit_release_buf(instance, &ubi);
    if (rc != 0) {
        TVO_LOG(ASI_CAT, 300, "tsemit_commit_buf Failed.Abort..\n");
        abort();
    }
}

void Asi::AsiTsoTask()
{
    TVO_LOG(ASI_CAT, 600, "ASI:: START\n");
    while (!stop_request.load()) {
        if (started) {
            user_tso_buf ubi;
            for (int i = 0; i < kReturnTries; i++) {
                memset(&ubi, 0, sizeof ubi);
                if (tsemit_get_buf(instance, &ubi, kReturnTimeoutMs) == 0) {
                    TsMuxOutBufStruct rec{ubi.id, static_cast<uint8_t *>(ubi.mem_ptr), 0, (int32_t)ubi.max_size, 0};
                    out_q->PutEmpty(&rec);
                    break;
                }
            }
        }
        TsMuxOutBufStruct *rec = out_q->GetFilled();
        if (!rec) {
            /* before the start nothing paces this loop: give the producer the processor */
            if (!started)
                usleep(1000);
            continue;
        }
        if (rec->used == 0) {
            GiveBack(*rec, false);
        } else {
            if (timed_output) {
                for (int32_t s = 0; s < rec->used / slot_size; s++) {
                    uint8_t *slot = rec->data + (size_t)s * slot_size;
                    slot[0] = (uint8_t)(pkt_time >> 24);
                    slot[1] = (uint8_t)(pkt_time >> 16);
                    slot[2] = (uint8_t)(pkt_time >> 8);
                    slot[3] = (uint8_t)pkt_time;
                    Inspect(slot + 4);
                    pkt_time += (uint32_t)pkt_time_step;
                }
            }
            GiveBack(*rec, true);
        }
        if (!started && ++commit_count == start_threshold) {
            commit_count = 0;
            started = 1;
            int rc = tsemit_start(instance);
            if (rc != 0)
                TVO_LOG(ASI_CAT, 300, "error starting TSEMIT device %d", rc);
        }
    }
    TVO_LOG(ASI_CAT, 600, "ASI::EXIT");
}

void Asi::Inspect(const uint8_t *p)
{
    int pid = ((p[1] & 0x1f) << 8) | p[2];
    bool pusi = p[1] & 0x40;
    int afc = (p[3] >> 4) & 3;
    int off = 4;
    if (afc & 2)
        off = 5 + p[4];
    bool payload = (afc & 1) && off < kTsPacket;

    if (pid == 0 && !pmt_pid_known && payload) {
        int s = off + (pusi ? 1 + p[off] : 0);
        if (s + 8 <= kTsPacket) {
            int len = ((p[s + 1] & 0x0f) << 8) | p[s + 2];
            int end = s + 3 + len - 4; /* before the CRC */
            if (end > kTsPacket)
                end = kTsPacket;
            for (int e = s + 8; e + 4 <= end; e += 4) {
                int prog = (p[e] << 8) | p[e + 1];
                if (prog != 0) {
                    pmt_pid = ((p[e + 2] & 0x1f) << 8) | p[e + 3];
                    pmt_pid_known = 1;
                    TVO_LOG(ASI_CAT, 600, "PMT:%d", pmt_pid);
                    break;
                }
            }
        }
    }
    if (pmt_pid_known && !pmt_parsed && pid == pmt_pid && payload) {
        int s = off + (pusi ? 1 + p[off] : 0);
        if (s + 12 <= kTsPacket) {
            int len = ((p[s + 1] & 0x0f) << 8) | p[s + 2];
            int end = s + 3 + len - 4;
            if (end > kTsPacket)
                end = kTsPacket;
            pcr_pid = ((p[s + 8] & 0x1f) << 8) | p[s + 9];
            int info = ((p[s + 10] & 0x0f) << 8) | p[s + 11];
            for (int e = s + 12 + info; e + 5 <= end;) {
                int type = p[e];
                int epid = ((p[e + 1] & 0x1f) << 8) | p[e + 2];
                if (type == sub_stream_type)
                    sub_pid = epid;
                e += 5 + (((p[e + 3] & 0x0f) << 8) | p[e + 4]);
            }
            TVO_LOG(ASI_CAT, 600, "PCR:%d DataPid:%d", pcr_pid, sub_pid);
            pmt_parsed = 1;
        }
    }
    if (pmt_parsed && pid == pcr_pid && (afc & 2) && p[4] >= 7 && (p[5] & 0x10)) {
        int64_t base = ((int64_t)p[6] << 25) | (p[7] << 17) | (p[8] << 9) | (p[9] << 1) | (p[10] >> 7);
        int64_t pcr = base * 300 + (((p[10] & 1) << 8) | p[11]);
        /* a rate needs a previous PCR and time between the two */
        int64_t us = (pcr - last_pcr) / 27;
        if (have_pcr && pkts_since_pcr > 0 && us > 0)
            bit_rate_measured = (int32_t)((int64_t)pkts_since_pcr * 1504 * 1000000 / us);
        pkts_since_pcr = 0;
        last_pcr = pcr;
        have_pcr = true;
    }
    pkts_since_pcr++;
    if (pid == 0)
        pat_count++;
    if (pmt_parsed) {
        if (pid == pmt_pid)
            pmt_count++;
        else if (pid == pcr_pid)
            pcr_count++;
        else if (pid == sub_pid)
            sub_count++;
        int64_t now = monotonic_ms();
        if (now - last_status_ms > kStatusPeriodMs) {
            TVO_LOG(ASI_CAT, 600, "COUNT PAT:%lld PMT:%lld PCR:%lld Subtitle:%lld Bitrate:%d", (long long)pat_count,
                    (long long)pmt_count, (long long)pcr_count, (long long)sub_count, bit_rate_measured);
            last_status_ms = now;
        }
    }
}

int Asi::TsoStop()
{
    stop_request.store(1);
    if (thread_running) {
        /* the task's turn is bounded (three 200 ms waits at most): wait for it to end before
         * the device goes, so that no request of the task meets a torn-down device */
        struct timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += kJoinMs / 1000;
        int rc = pthread_timedjoin_np(thread, nullptr, &deadline);
        if (rc != 0) {
            TVO_LOG(ASI_CAT, 300, "the ASI task did not end (%d), the device stays", rc);
            return 1;
        }
        thread_running = false;
    }
    TVO_LOG(ASI_CAT, 600, "teardown the tso\n");
    int rc = tsemit_stop(instance);
    if (rc != 0) {
        TVO_LOG(ASI_CAT, 300, "error stopping TSEMIT device %d ", rc);
        return 1;
    }
    rc = tsemit_teardown(instance);
    if (rc != 0) {
        TVO_LOG(ASI_CAT, 300, "error destroying buffer pool device %d", rc);
        return 1;
    }
    return 0;
}
