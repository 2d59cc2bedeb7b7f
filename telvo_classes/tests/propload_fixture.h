/* Shared by the reader's test binaries: a temporary folder for property files and a
 * visitor that records what it is handed. */
#ifndef TVO_PROPLOAD_FIXTURE_H
#define TVO_PROPLOAD_FIXTURE_H

#include "tvo_propload.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Collector {
    Pairs seen;
    /* Result for the n-th call (0-based) and the errno it leaves; others go on. */
    int stop_at = -1;
    int stop_rc = 0;
    int stop_errno = 0;
};

inline int collect(void *context, const char *key, const char *value)
{
    auto *c = static_cast<Collector *>(context);
    c->seen.emplace_back(key, value);
    if ((int)c->seen.size() - 1 == c->stop_at) {
        errno = c->stop_errno;
        return c->stop_rc;
    }
    return 1;
}

class PropFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/tvo_propload_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
        for (auto &e : std::filesystem::directory_iterator(dir_, ec))
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    std::string write(const std::string &name, const std::string &text)
    {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir_;
};

#endif
