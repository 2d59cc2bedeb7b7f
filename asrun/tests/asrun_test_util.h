/* Small helpers of the asrun tests (and of the engine's test against asrund): a temporary
 * folder, whole-file reads and writes, waiting for a condition, a zone where it is noon. */
#ifndef ASRUN_TEST_UTIL_H
#define ASRUN_TEST_UTIL_H

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <thread>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace asrun_test {

/* A folder made by mkdtemp, removed with everything in it. */
struct TempDir {
    std::string path;
    TempDir()
    {
        char tmpl[] = "/tmp/asrun_test.XXXXXX";
        const char *p = mkdtemp(tmpl);
        path = p ? p : "";
    }
    ~TempDir()
    {
        if (!path.empty())
            nftw(path.c_str(), [](const char *f, const struct stat *, int, struct FTW *) { return ::remove(f); }, 16,
                 FTW_DEPTH | FTW_PHYS);
    }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size()))
        n++;
    return n;
}

inline bool wait_until(const std::function<bool()> &done, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

/* A fixed zone whose local time of day is about 12:00 now, so that the windows of the test
 * playlist before 11:15 have ended and the one at 20:00 has not. */
inline std::string noon_zone()
{
    long utc_tod = (long)(time(nullptr) % 86400);
    long off = 12 * 3600 - utc_tod;
    if (off > 12 * 3600)
        off -= 86400;
    if (off <= -12 * 3600)
        off += 86400;
    off = off / 60 * 60;
    long a = off < 0 ? -off : off;
    char tz[32];
    /* POSIX zones count west of Greenwich as positive. */
    snprintf(tz, sizeof tz, "ASR%c%02ld:%02ld", off >= 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
    return tz;
}

} // namespace asrun_test

#endif
