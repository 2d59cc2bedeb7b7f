/* Test-only stand-in for the demultiplexer kit's two devices, enough for the library set-up:
 * both open, /dev/tppss_dmx takes register writes (kept in order) and can refuse one of them. */
#ifndef TPPSS_DMX_STANDIN_H
#define TPPSS_DMX_STANDIN_H

#include "tvo_dev.h"

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

class DmxStandIn {
public:
    DmxStandIn()
    {
        /* the answers outlive the stand-in: an open made now is closed after it has gone */
        static const tvo_dev_ops dmx_ops = {nullptr, nullptr, nullptr, nullptr, DmxIoctl, nullptr, nullptr};
        static const tvo_dev_ops io_ops = {};
        tvo_dev_register("/dev/tppss_dmx", &dmx_ops, this);
        tvo_dev_register("/dev/tppss_dmx_io", &io_ops, this);
    }
    ~DmxStandIn()
    {
        tvo_dev_unregister("/dev/tppss_dmx");
        tvo_dev_unregister("/dev/tppss_dmx_io");
    }
    DmxStandIn(const DmxStandIn &) = delete;
    DmxStandIn &operator=(const DmxStandIn &) = delete;

    std::vector<std::pair<uint32_t, uint32_t>> writes()
    {
        std::lock_guard<std::mutex> g(lock_);
        return writes_;
    }
    /* the n-th register write (from 0) answers -EIO */
    void fail_write(int n) { fail_at_ = n; }

private:
    static long DmxIoctl(tvo_dev_file *f, unsigned long cmd, void *arg)
    {
        auto *self = static_cast<DmxStandIn *>(f->model);
        if (cmd != 0x40084424u)
            return -ENOTTY;
        auto *w = static_cast<const uint32_t *>(arg);
        std::lock_guard<std::mutex> g(self->lock_);
        if ((int)self->seen_++ == self->fail_at_)
            return -EIO;
        self->writes_.emplace_back(w[0], w[1]);
        return 0;
    }

    std::mutex lock_;
    std::vector<std::pair<uint32_t, uint32_t>> writes_;
    unsigned seen_ = 0;
    int fail_at_ = -1;
};

#endif
