/* Small helpers shared by the bus library tests. */
#ifndef RBUS_TEST_UTIL_H
#define RBUS_TEST_UTIL_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace rbus_test {

/* A fresh folder under /tmp, removed with its content at the end of the scope. */
class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/rbus_test_XXXXXX";
        if (!mkdtemp(tmpl))
            abort();
        path_ = tmpl;
    }
    ~TempDir()
    {
        nftw(path_.c_str(),
             [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }, 16,
             FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void write_file(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/* Runs `fn` writing to a memory stream and returns what it wrote. */
template <typename Fn> std::string capture_stream(Fn fn)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    fn(f);
    fclose(f);
    std::string out(buf, len);
    free(buf);
    return out;
}

} // namespace rbus_test

#endif
