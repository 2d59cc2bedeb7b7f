/* libFuzzer target: arbitrary bytes through the TS parser, the way its thread hands it the
 * turns of the UDP source. Input: byte 0 picks the turn length (whole input, or a few packets
 * off the packet grid by up to 3 bytes) and whether, and to what, the audio PIDs are reset
 * after the first turn (byte 1 then gives the message's count, which may lie); the rest is TS.
 * Audio PIDs 0x101 and 0x102 go to elementary-stream queues that are drained and read whole
 * after every turn; PID 0x1FF is the bus, whose packets are read whole too. */
#include "audio_sink_source_interface.h"
#include "ts_parser.h"

#include <log4c.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

void touch(const uint8_t *p, int n)
{
    volatile uint8_t sink = 0;
    for (int i = 0; i < n; i++)
        sink ^= p[i];
    (void)sink;
}

class TouchingSink : public TelvoSink {
public:
    int GetWritableBuffer(int, unsigned char **, int *len) override
    {
        *len = 0;
        return -1;
    }
    int CommitWritableBuffer(unsigned char *, int) override { return -1; }
    int WriteBuffer(unsigned char *data, int len) override
    {
        touch(data, len);
        return 0;
    }
};

using Queue = AudioSinkSourceInterface<EsInfo>;

void drain(Queue &q)
{
    DrainUnits(q, [](unsigned char *d, int len, const EsInfo &) { touch(d, len); });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    /* Keep the parser's lines about bad input out of the run. */
    log4c_init();
    log4c_category_set_priority(log4c_category_get("com.telvo.rova"), LOG4C_PRIORITY_FATAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t ctrl = data[0];
    const int sel = ctrl & 7;
    const int turn = sel == 0 ? (int)size : sel * 188 * 3 + (ctrl >> 6);
    const bool reset = ctrl & 8;
    const int reset_pids = (ctrl >> 4) & 3;
    const int msg_count = (int8_t)data[1];

    /* The parser writes into the input's copy: a turn lies in the UDP ring, writable. */
    std::vector<uint8_t> ts(data + 2, data + size);
    /* Drained after every turn, so they can serve every input. */
    static Queue q1, q2;
    TouchingSink bus;
    PidIntf table[] = {{0x101, kTsPidAudio, &q1, nullptr},
                       {0x102, kTsPidAudio, &q2, nullptr},
                       {0x1FF, kTsPidBus, nullptr, &bus}};
    TsParser parser(nullptr, table, 3);
    size_t off = 0;
    bool first = true;
    while (off < ts.size()) {
        int n = (int)std::min<size_t>(turn, ts.size() - off);
        parser.ParseBuffer(ts.data() + off, n);
        off += n;
        drain(q1);
        drain(q2);
        if (first && reset) {
            _TsParseMsg msg{};
            msg.type = kTsParseMsgResetAudioPids;
            const int pids[] = {0x101, 0x102, 0x1FF, 0x200};
            for (int i = 0; i < kTsParseMsgMaxEntries; i++)
                msg.entries[i] = {pids[(reset_pids + i) & 3], kTsPidAudio, (i & 1) ? &q2 : &q1, nullptr};
            msg.count = msg_count;
            parser.PostMsg(msg);
            parser.HandleMessages();
            parser.WaitForResetComplete();
        }
        first = false;
    }
    return 0;
}
