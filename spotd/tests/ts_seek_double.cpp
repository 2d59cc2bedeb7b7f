#include "ts_seek_double.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace {

std::mutex g_lock;
std::condition_variable g_cv;
std::vector<spotd_ts_seek_params_t> g_calls;
std::map<std::string, seekdouble::Answer> g_table;
seekdouble::Answer g_default;
bool g_hold = false;

} // namespace

namespace seekdouble {

void Reset(const Answer &def)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_calls.clear();
    g_table.clear();
    g_default = def;
    g_hold = false;
    g_cv.notify_all();
}

void SetAnswer(const std::string &path, const Answer &a)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_table[path] = a;
}

std::vector<spotd_ts_seek_params_t> Calls()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_calls;
}

bool WaitForCalls(size_t n)
{
    std::unique_lock<std::mutex> g(g_lock);
    return g_cv.wait_for(g, std::chrono::seconds(5), [n] { return g_calls.size() >= n; });
}

void Hold()
{
    std::lock_guard<std::mutex> g(g_lock);
    g_hold = true;
}

void Release()
{
    std::lock_guard<std::mutex> g(g_lock);
    g_hold = false;
    g_cv.notify_all();
}

} // namespace seekdouble

int spotd_ts_seek(spotd_ts_seek_params_t *params, spotd_ts_seek_result *result)
{
    std::unique_lock<std::mutex> g(g_lock);
    g_calls.push_back(*params);
    g_cv.notify_all();
    g_cv.wait(g, [] { return !g_hold; });
    auto it = g_table.find(params->path);
    const seekdouble::Answer &a = it == g_table.end() ? g_default : it->second;
    if (a.rc == 0) {
        result->byte_offset = a.byte_offset;
        result->start_time_code_ms = a.start_time_code_ms;
    }
    return a.rc;
}
