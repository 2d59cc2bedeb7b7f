#include "tvo_auddec_fault.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

struct BoardFault {
    std::mutex lock;
    tvo_auddec_fault fault = TVO_AUDDEC_OK;
    int count = -1; /* frames still to fault; < 0: every one */
    int delay_ms = 0;
};

BoardFault &board_fault()
{
    static BoardFault f;
    return f;
}

} // namespace

extern "C" void tvo_auddec_set_fault(enum tvo_auddec_fault fault, int count, int delay_ms)
{
    BoardFault &f = board_fault();
    std::lock_guard<std::mutex> g(f.lock);
    f.fault = fault;
    f.count = fault == TVO_AUDDEC_OK ? -1 : count;
    f.delay_ms = fault == TVO_AUDDEC_DELAY ? delay_ms : 0;
}

extern "C" int tvo_auddec_set_fault_text(const char *text)
{
    char kind[32] = "";
    int a = -1, b = -1;
    int n = text ? sscanf(text, " %31s %d %d", kind, &a, &b) : 0;
    if (n < 1)
        return -EINVAL;
    if (strcmp(kind, "delay") == 0) {
        if (n < 2 || a < 0 || (n == 3 && b < 0))
            return -EINVAL;
        tvo_auddec_set_fault(TVO_AUDDEC_DELAY, n == 3 ? b : -1, a);
        return 0;
    }
    if (n == 3 || (n == 2 && a < 0))
        return -EINVAL;
    if (strcmp(kind, "empty") == 0)
        tvo_auddec_set_fault(TVO_AUDDEC_EMPTY, a, 0);
    else if (strcmp(kind, "error") == 0)
        tvo_auddec_set_fault(TVO_AUDDEC_ERROR, a, 0);
    else if (strcmp(kind, "none") == 0 && n == 1)
        tvo_auddec_set_fault(TVO_AUDDEC_OK, -1, 0);
    else
        return -EINVAL;
    return 0;
}

extern "C" enum tvo_auddec_fault tvo_auddec_take_fault(int *delay_ms)
{
    BoardFault &f = board_fault();
    std::lock_guard<std::mutex> g(f.lock);
    if (f.fault == TVO_AUDDEC_OK || f.count == 0)
        return TVO_AUDDEC_OK;
    tvo_auddec_fault kind = f.fault;
    if (delay_ms)
        *delay_ms = f.delay_ms;
    if (f.count > 0 && --f.count == 0)
        f.fault = TVO_AUDDEC_OK;
    return kind;
}
