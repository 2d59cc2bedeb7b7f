#include "tvo_omx_deinit.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {
std::atomic<unsigned> g_result{0};
}

extern "C" void tvo_omx_set_deinit_result(unsigned result)
{
    g_result.store(result);
}

extern "C" int tvo_omx_set_deinit_result_text(const char *text)
{
    if (!text || !*text)
        return -EINVAL;
    char *end = nullptr;
    errno = 0;
    unsigned long v = strtoul(text, &end, 0);
    if (errno || *end || *text == '-' || v > 0xFFFFFFFFul)
        return -EINVAL;
    tvo_omx_set_deinit_result((unsigned)v);
    return 0;
}

extern "C" unsigned tvo_omx_deinit_result(void)
{
    return g_result.load();
}
