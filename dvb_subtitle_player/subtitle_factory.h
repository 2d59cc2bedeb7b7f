/* The subtitle factory: one reader and one elementary-stream queue per language, the program
 * store the multiplexer reads, and the thread that takes play commands on
 * "/com.telvo.rova.subtitle" and moves each asset's subtitle units, stamped with their
 * monotonic display time, into the queues.
 *
 * The play command: "cmd=play_subtitle, asset_id=%s, timestamp_ms=%u, offset=%d, dur=%d"
 * (tuples split at "," and "=", blanks around names and values ignored; omitted tuples keep
 * the last command's values). */
#ifndef DVB_SUBTITLE_FACTORY_H
#define DVB_SUBTITLE_FACTORY_H

#include "dvb_reader.h"
#include "program_es_store.h"

#include <atomic>
#include <cstdint>
#include <mqueue.h>
#include <string>
#include <vector>

#define DVB_CMD_QUEUE "/com.telvo.rova.subtitle"
#define DVB_CMD_QUEUE_MODE 0660
#define DVB_CMD_QUEUE_DEPTH 8
#define DVB_CMD_MSG_SIZE 255
#define DVB_CMD_MAX_TUPLES 128

/* Elementary-stream queue of a language: ring bytes and its largest read or write. */
#define DVB_ES_RING_BYTES 3750000
#define DVB_ES_MAX_RW_BYTES 75000
/* Room asked of a queue for one unit: the most a PES packet can carry. */
#define DVB_ES_UNIT_ROOM DVB_MAX_PES_PAYLOAD
/* Longest single wait for room in a full queue; the loop keeps its keepalive and commands
 * going between waits. */
#define DVB_ES_WAIT_SLICE_MS 15
/* The loop's pause each turn. */
#define DVB_FACTORY_TURN_MS 15

#define DVB_SUBTITLE_STREAM_TYPE 6

/* A 32-bit timestamp (as the renderer writes it) taken to the 64-bit monotonic time nearest
 * `now_ms` at or after it; a value that does not fit 32 bits is taken as it is. */
int64_t dvb_unwrap_timestamp_ms(int64_t ts, int64_t now_ms);

class DvbSubtitleFactory {
public:
    enum State { kIdle = 0, kStartRequested = 1, kReading = 2 };

    /* Builds the readers, queues and the program store and opens the command queue; any
     * failure (mismatched lists, a language not three characters long, more languages than the
     * store holds, no command queue) is logged and ends the process. */
    DvbSubtitleFactory(const std::string &languages, int32_t start_ms, const std::string &folder, int32_t bit_rate,
                       int32_t pmt_pid, int32_t pcr_pid, const std::string &pids, int32_t page_id,
                       const std::string &resolutions, int32_t delay_ms);
    /* The factory thread must have been stopped and joined first. */
    ~DvbSubtitleFactory();
    DvbSubtitleFactory(const DvbSubtitleFactory &) = delete;
    DvbSubtitleFactory &operator=(const DvbSubtitleFactory &) = delete;

    static void *ThreadEntryFunc(void *factory);
    /* The loop: until Stop(). */
    void DvbSubtitleFactoryTask();
    /* Asks the loop to end; it does within one turn (plus a wait slice). */
    void Stop() { stop_ = true; }
    /* One turn of the loop without its pause: keepalive, one command, one state step. */
    void Turn();

    void ProcessMqMsg(const char *text, int len);
    void StartNewDvbSubtitle();
    /* 0 while some reader produced a unit, waits for room or passed over a record; -1 when
     * every reader has ended. */
    int ReadNextPes();
    static char *trim(char *text);

    int GetState() const { return state_; }
    const std::string &AssetId() const { return asset_id_; }
    int64_t Timestamp() const { return timestamp_; }
    int64_t Offset() const { return offset_; }
    int32_t Duration() const { return duration_; }
    int LanguageCount() const { return num_languages_; }
    ProgramEsStore *Store() { return store_; }
    DvbEsQueue *EsQueue(int i) { return es_queues_[i]; }
    TvoDvbToPes *Reader(int i) { return readers_[i]; }
    mqd_t CommandQueue() const { return cmd_q_; }
    int32_t BitRate() const { return bit_rate_; }
    int32_t PmtPid() const { return pmt_pid_; }
    int32_t PcrPid() const { return pcr_pid_; }
    int32_t PageId() const { return page_id_; }

private:
    std::string languages_;
    int32_t start_ms_;
    std::string folder_;
    int32_t bit_rate_;
    int32_t pmt_pid_;
    int32_t pcr_pid_;
    std::string pids_;
    std::vector<TvoDvbToPes *> readers_;
    std::vector<DvbEsQueue *> es_queues_;
    int32_t num_languages_ = 0;
    int32_t page_id_;
    std::string resolutions_;
    int32_t delay_ms_;
    mqd_t cmd_q_ = (mqd_t)-1;
    std::atomic<int> state_{kIdle};
    char rx_[DVB_CMD_MSG_SIZE + 1];
    const char *tuples_[DVB_CMD_MAX_TUPLES][2] = {};
    ProgramEsStore *store_ = nullptr;
    std::string asset_id_ = "testsubtitle";
    int64_t timestamp_ = 0;
    int64_t offset_ = 0;
    int32_t duration_ = 0;
    int64_t last_pts_ = 0; /* display time of the unit queued last, any language */
    std::atomic<bool> stop_{false};
};

#endif
