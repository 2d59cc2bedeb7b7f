/* Small helpers of the asrun tests: a temporary folder and whole-file reads and writes. */
#ifndef ASRUN_TEST_UTIL_H
#define ASRUN_TEST_UTIL_H

#include <cstdio>
#include <cstdlib>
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

} // namespace asrun_test

#endif
