/* The TS-over-UDP input of the loop player: owns the chain that turns a transport stream
 * received over UDP into the programme audio of the audio loop,
 *   TsUDPSource -> TsParser -> one elementary-stream queue per audio PID -> AudioDecoder
 *   -> the IP audio pipe (with the IRD clock timing every buffer),
 * and, with the bus on, the parser's bus sink (the FIFO the bus bridge reads).
 *
 * Its command thread takes UDP datagrams at the clock port: "v_pts <90 kHz ticks>" feeds the
 * IRD clock, "set_aud_pids <pid> ..." selects the audio PIDs. Built once at start-up; it
 * lives until the process ends. Log lines go to "com.telvo.rova.rova_ird". */
#ifndef ROVA_TS_ON_IP_MGR_H
#define ROVA_TS_ON_IP_MGR_H

#include "audio_decoder.h"
#include "audio_pipe.h"
#include "audio_sink_source_interface.h"
#include "rova_ird_clock.h"
#include "rovabus_manager.h"
#include "ts_parser.h"
#include "ts_udp_source.h"

#include <pthread.h>

#include <atomic>

class RovaTsOnIpMgr {
public:
    static constexpr int kMaxTracks = 16;
    /* A datagram of the command port: at most this many characters are taken. */
    static constexpr int kCmdBytes = 256;
    /* The last "set_aud_pids" text is remembered in this many bytes, its NUL included. */
    static constexpr int kPidsTextBytes = 200;

    /* Builds and starts the chain (receiver, parser and decoder threads). The start-up starts
     * the command thread itself (ThreadEntryFunc). With the bus on, a bus FIFO that cannot be
     * made private to this program ends the process with status 255. */
    RovaTsOnIpMgr(int num_pids, int *pids, AudioPipe *pipe, int ts_port, int clock_port, int dec_type,
                  int num_audio_channels, int rovabus_enabled, int rovabus_pid);
    RovaTsOnIpMgr(const RovaTsOnIpMgr &) = delete;
    RovaTsOnIpMgr &operator=(const RovaTsOnIpMgr &) = delete;

    static void *ThreadEntryFunc(void *self);
    void RovaIrdIntfTask();
    /* Executes one command datagram (`len` bytes, NUL-terminated within kCmdBytes). */
    void HandleInpUdpCommand(char *text, int len);
    /* Sends `len` bytes to the decoder's queue with priority 0; false when it was not taken. */
    bool SendMsgToAudDecoder(const char *text, int len);

    /* The command port as bound (the one chosen when 0 was asked for); 0 until bound, -1 when
     * the command thread could not bind. */
    int BoundCmdPort() const { return bound_cmd_port_.load(); }
    int MaxNumPids() const { return max_num_pids_; }
    TsUDPSource *Source() { return source_; }
    TsParser *Parser() { return parser_; }
    RovaIrdClock *Clock() { return clock_; }
    AudioDecoder *Decoder() { return decoder_; }
    RovabusSink *BusSink() { return bus_sink_; }

private:
    void SetAudPids(const char *text);

    TsUDPSource *source_ = nullptr;
    TsParser *parser_ = nullptr;
    AudioSinkSourceInterface<EsInfo> *queues_[kMaxTracks] = {};
    RovaIrdClock *clock_ = nullptr;
    AudioDecoder *decoder_ = nullptr;
    pthread_t thread_{};
    int cmd_port_ = 0;
    int max_num_pids_ = 0;
    RovabusSink *bus_sink_ = nullptr;
    char last_pids_text_[kPidsTextBytes] = {};
    std::atomic<int> bound_cmd_port_{0};
};

#endif
