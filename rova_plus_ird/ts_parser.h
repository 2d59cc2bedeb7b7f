/* TS parser of the TS-over-UDP input: walks received data in 188-byte packets, gathers the
 * PES packets of the selected audio PIDs into units for their elementary-stream queues, and
 * hands every packet of the bus PID unchanged to the bus sink. */
#ifndef TS_PARSER_H
#define TS_PARSER_H

#include "telvo_source_sink.h"
#include "tvo_semp.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <pthread.h>

enum TsPidKind {
    kTsPidAudio = 0, /* PES units go to aud_sink */
    kTsPidBus = 3,   /* whole packets go to bus_sink */
};

/* One registered PID. For a bus PID the sink's WriteBuffer must not block: it runs on the
 * parser's thread, and a blocked parser lets the UDP ring fill. */
struct PidIntf {
    int pid;
    int kind;                          /* TsPidKind */
    GenericTelvoSink<EsInfo> *aud_sink; /* kind kTsPidAudio */
    TelvoSink *bus_sink;               /* kind kTsPidBus */
};

/* Most PIDs one reset message carries. */
constexpr int kTsParseMsgMaxEntries = 8;

enum { kTsParseMsgResetAudioPids = 1 };

/* Message of the command thread to the parser. */
struct _TsParseMsg {
    int type; /* kTsParseMsgResetAudioPids */
    PidIntf entries[kTsParseMsgMaxEntries];
    int count; /* entries used; more than kTsParseMsgMaxEntries are not read */
};

class TsParser {
public:
    static constexpr int kTsPacketBytes = 188;
    /* Largest audio unit gathered (and the write area taken for each). */
    static constexpr int kMaxUnitBytes = 25600;

    /* Gathering state of one audio PID. */
    struct AudPidInfo : PidIntf {
        unsigned char *area;   /* write area; none until the first payload-unit start */
        int size;              /* bytes gathered */
        uint8_t last_cc;       /* 255: none yet */
        EsInfo info;           /* of the unit being gathered */
        int discontinuity;
        int pes_packet_length;
        int pes_header_data_length;
        bool in_unit; /* false after a unit was given up: its remaining packets are skipped */
    };

    /* `source`: where received data comes from (the UDP source); `table`: `count` PIDs.
     * A PID listed twice keeps its later entry. */
    TsParser(TelvoSource *source, const PidIntf *table, int count);
    ~TsParser();
    TsParser(const TsParser &) = delete;
    TsParser &operator=(const TsParser &) = delete;

    /* Parser thread entry (arg: the parser); runs TsParserTask. */
    static void *ThreadEntryFunc(void *arg);
    /* Starts ThreadEntryFunc on a thread of the parser's own (joined by Stop). 0 or errno. */
    int Start();
    /* Ends the parser thread (tests, benchmarks): the input itself never stops. */
    void Stop();

    /* Queues a message for the parser thread (command thread). */
    void PostMsg(const _TsParseMsg &msg);
    /* Waits until the parser has applied a reset message (command thread). */
    void WaitForResetComplete();
    /* Applies the queued messages (the parser thread does this between buffers). */
    void HandleMessages();

    /* Replaces every audio PID by the message's entries; bus PIDs stay. Posts the reset
     * semaphore. */
    void ResetAudioPidInfo(_TsParseMsg &msg);
    /* Parses the current buffer from its parse offset to its end. */
    void ParseTsBuffer();
    /* Parses `len` bytes of packets in place (the work of one turn, without a source). */
    void ParseBuffer(unsigned char *data, int len);
    void ParseAudioTsPkt(unsigned char *pkt, AudPidInfo *aud);
    void ParseRovabusPkt(unsigned char *pkt, PidIntf *pid);

    /* Registered PIDs and their kinds (tests). */
    std::map<int, int> Pids();

private:
    void TsParserTask();
    void AddPid(const PidIntf &e);
    void GiveUpUnit(AudPidInfo *aud);
    /* A fresh write area for `aud`; false (logged) when the queue refuses. */
    bool TakeArea(AudPidInfo *aud);

    TelvoSource *source_;
    pthread_t thread_;
    bool own_thread_;
    std::atomic<bool> stop_;
    std::mutex pid_lock_; /* the map, against Pids() of other threads */
    std::map<int, PidIntf *> pid_map_;
    unsigned char *buf_;
    int offset_;
    int len_;
    std::deque<_TsParseMsg> msgs_;
    std::mutex msg_lock_;
    semp reset_sem_;
};

#endif
