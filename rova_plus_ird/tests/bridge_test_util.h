/* Shared by the bridge tests: a board root of its own and the bridge's environment. */
#ifndef ROVA_BRIDGE_TEST_UTIL_H
#define ROVA_BRIDGE_TEST_UTIL_H

#include <chrono>
#include <cstdlib>
#include <ftw.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace bridge_test {

/* A temporary board root with its tmp/ folder; TVO_ROOT points at it while it lives. */
class Root {
public:
    Root()
    {
        char tmpl[] = "/tmp/rovabus_bridge_XXXXXX";
        if (!mkdtemp(tmpl))
            abort();
        path_ = tmpl;
        mkdir((path_ + "/tmp").c_str(), 0700);
        setenv("TVO_ROOT", path_.c_str(), 1);
    }
    ~Root()
    {
        unsetenv("TVO_ROOT");
        nftw(path_.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }, 16,
             FTW_DEPTH | FTW_PHYS);
    }
    std::string path(const std::string &name) const { return path_ + "/" + name; }
    std::string fifo() const { return path("tmp/rovabus_fifo"); }

private:
    std::string path_;
};

/* Sets the six variables of the bridge and the ops-logger FIFO's name. */
inline void set_bridge_env(const std::string &dr_fifo, const std::string &ops_fifo)
{
    setenv("ROVABUS_ROVA_MPEG_PKTS_TO_DR_FIFO", dr_fifo.c_str(), 1);
    setenv("ROVABUS_RS_BANDWIDTH_BPS", "2000000", 1);
    setenv("ROVABUS_PACKET_BUFFER_NUM", "1000", 1);
    setenv("ROVABUS_PROCESS_MULTIPACKET_NUM", "7", 1);
    setenv("ROVABUS_OPS_ROVA_PATH_CREATION_NOTF_FILE", "/dev/null", 1);
    setenv("ROVABUS_ROVA_PID_FILTER", "8176", 1);
    setenv("ROVABUS_OPS_LOGGER_FIFO_NAME", ops_fifo.c_str(), 1);
}

/* Waits for a condition (polled), true when it held before the deadline. */
inline bool wait_for(const std::function<bool()> &cond, int timeout_ms = 10000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace bridge_test

#endif
