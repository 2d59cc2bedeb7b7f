/* The media cores' trace configuration servers on the simulated board, and the board side of
 * the message queues (messageq.h): heaps, faults and the count of opens.
 *
 * The board boot (tvo_board.h) starts a server for each media core, a thread standing for the
 * core: "UIAConfigurationServerVpssM3" (processor 2) and "UIAConfigurationServerVideoM3"
 * (processor 1). Once up, a server creates its named queue and answers every message with the
 * same message, id 86, sent back to its reply queue. Each request is recorded as one line of
 * $TVO_ROOT/out/uia.log (nothing is recorded without a root):
 *   core <processor> id <message id> words <w0> <w1> <w2> heap <heap id> opens <n>
 * opens: how many times the host had tried to open the server's queue by then.
 * The heaps of the servers' messages, 4 (video core) and 5 (VPSS core), are registered.
 *
 * Board description keys:
 *   uia_vpss=<behaviour>, uia_video=<behaviour>: words of
 *     up                  up from the boot (default)
 *     up_after_ms <ms>    up that long after the boot
 *     up_after_opens <n>  up once the host has tried to open its queue n times
 *     never               never up
 *     answer <id>         answers with message id <id> in place of 86
 *   messageq_fault=<alloc|put|get> [n]: the host's next n such calls fail (without n: every
 *     one); one line per kind. */
#ifndef TVO_UIA_H
#define TVO_UIA_H

#include <string>

namespace tvo {

struct UiaServerConf {
    bool never = false;
    long up_after_ms = 0;
    long up_after_opens = 0;
    int answer_id = 86;
};

struct UiaBoard {
    UiaServerConf vpss, video;
    struct Fault {
        int count = 0; /* calls still to fail; < 0: every one */
    } alloc, put, get;
};

/* Takes a board description key of this model: 1 taken, 0 not ours, -EINVAL bad value. */
int uia_board_key(UiaBoard *b, const std::string &key, const std::string &value);
/* Registers the heaps, sets the faults and starts the servers (once per process). 0 or -errno. */
int uia_board_start(const UiaBoard &b);

} // namespace tvo

extern "C" {
/* Times the host has called MessageQ_open with this name. */
unsigned long tvo_messageq_open_count(const char *name);
/* Messages allocated and not freed, over every heap. */
long tvo_messageq_messages_out(void);
}

#endif
