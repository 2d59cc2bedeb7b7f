#include "db/rbus_db.h"
#include "utils/tests/rbus_log_capture.h"
#include "utils/tests/rbus_test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using rbus_test::has_line;
using rbus_test::take_lines;
using rbus_test::TempDir;

/* This program's exception hook: it records the texts instead of leaving. */
static std::vector<std::string> g_exceptions;
void rbus_db_on_exception(const char *text)
{
    g_exceptions.push_back(text);
}

namespace {

class LogEnvironment : public ::testing::Environment {
public:
    void SetUp() override { rbus_test::start_capture("<fifo_dr> ", "info"); }
    void TearDown() override { rbus_log_uninit(); }
};
::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

const char *const kVar = "RBUS_DB_TEST_VAR";
const char *const kUnset = "RBUS_DB_TEST_UNSET";

/* The database with env only (the set rbus_cfs registers). */
class EnvOnly : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = g_rbus_num_plugins;
        g_rbus_num_plugins = 1;
        setenv(kVar, "first", 1);
        unsetenv(kUnset);
        g_exceptions.clear();
        take_lines();
        rbus_db_open();
    }
    void TearDown() override
    {
        rbus_db_close();
        g_rbus_num_plugins = saved_;
        unsetenv(kVar);
        unsetenv(kUnset);
    }
    int saved_ = 0;
};

/* The full set: env then opslog, the ops-logger FIFO read by the test. */
class WithOpslog : public ::testing::Test {
protected:
    void SetUp() override
    {
        fifo_ = dir_ / "opslog";
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
        /* a reader is there, so the plug-in's open does not wait */
        reader_ = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader_, 0);
        setenv(ROVABUS_OPS_LOGGER_FIFO_NAME_ENV, fifo_.c_str(), 1);
        g_exceptions.clear();
        rbus_db_open();
    }
    void TearDown() override
    {
        rbus_db_close();
        close(reader_);
        unsetenv(ROVABUS_OPS_LOGGER_FIFO_NAME_ENV);
    }
    std::string pending()
    {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = read(reader_, buf, sizeof buf)) > 0)
            out.append(buf, n);
        return out;
    }
    TempDir dir_;
    std::string fifo_;
    int reader_ = -1;
};

} // namespace

TEST(RbusDbRow, OneBlockWithFieldsObjectAndName)
{
    const char *fields[] = {"alpha", "", "gamma"};
    t_rbus_db_row *row = rbus_db_create_row(&g_rbus_db_env_plugin_desc, "lookup", fields, 3, 24);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->num_fields, 3);
    EXPECT_STREQ(row->fields[0], "alpha");
    EXPECT_STREQ(row->fields[1], "");
    EXPECT_STREQ(row->fields[2], "gamma");
    EXPECT_NE(row->fields[0], fields[0]) << "copied";
    EXPECT_STREQ(row->lookup_name, "lookup");
    EXPECT_EQ(row->plugin, &g_rbus_db_env_plugin_desc);
    ASSERT_NE(row->iobj, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(row->iobj) % alignof(std::max_align_t), 0u);
    std::vector<char> zero(24, 0);
    EXPECT_EQ(memcmp(row->iobj, zero.data(), 24), 0);
    /* everything lies inside the one allocation, after the row */
    const char *lo = reinterpret_cast<const char *>(row), *hi = lo + 4096;
    for (const char *p : {static_cast<const char *>(row->iobj), static_cast<const char *>(row->lookup_name),
                          static_cast<const char *>(row->fields[2])})
        EXPECT_TRUE(p > lo && p < hi);
    memset(row->iobj, 0xab, 24);
    EXPECT_STREQ(row->lookup_name, "lookup") << "the object does not overlap the name";
    free(row);

    t_rbus_db_row *bare = rbus_db_create_row(nullptr, nullptr, nullptr, 0, 0);
    EXPECT_EQ(bare->fields, nullptr);
    EXPECT_EQ(bare->num_fields, 0);
    EXPECT_EQ(bare->lookup_name, nullptr);
    EXPECT_EQ(bare->iobj, nullptr);
    free(bare);
    t_rbus_db_row *slots = rbus_db_create_row(nullptr, nullptr, nullptr, 2, 0);
    EXPECT_EQ(slots->fields[0], nullptr);
    EXPECT_EQ(slots->fields[1], nullptr);
    free(slots);
}

TEST_F(EnvOnly, ValueIsReadOnceAndCached)
{
    t_rbus_db_row *a = rbus_db_nv_lookup(ROVABUS_DB_ENV_NAMESPACE_NAME, kVar, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->fields[0], "first");
    EXPECT_EQ(a->num_fields, 1);
    EXPECT_EQ(a->lookup_name, kVar) << "the caller's name text itself";
    setenv(kVar, "second", 1);
    t_rbus_db_row *b = rbus_db_nv_lookup(ROVABUS_DB_ENV_NAMESPACE_NAME, kVar, 0);
    EXPECT_EQ(a, b);
    EXPECT_STREQ(b->fields[0], "first") << "later changes are not seen";

    rbus_db_nv_zap(ROVABUS_DB_ENV_NAMESPACE_NAME, kVar);
    t_rbus_db_row *c = rbus_db_nv_lookup(ROVABUS_DB_ENV_NAMESPACE_NAME, kVar, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->fields[0], "second") << "a forgotten name is read again";
    rbus_db_nv_zap(ROVABUS_DB_ENV_NAMESPACE_NAME, kUnset);
}

TEST_F(EnvOnly, UnsetIsNullAndNotCached)
{
    EXPECT_EQ(rbus_db_nv_lookup(ROVABUS_DB_ENV_NAMESPACE_NAME, kUnset, 0), nullptr);
    setenv(kUnset, "now", 1);
    t_rbus_db_row *r = rbus_db_nv_lookup(ROVABUS_DB_ENV_NAMESPACE_NAME, kUnset, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->fields[0], "now");
    setenv(kVar, "", 1);
    rbus_db_nv_zap(ROVABUS_DB_ENV_NAMESPACE_NAME, kVar);
    r = rbus_db_nv_lookup(ROVABUS_DB_ENV_NAMESPACE_NAME, kVar, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->fields[0], "") << "an empty variable is present";
}

TEST_F(EnvOnly, NamespacesAreKnownByTheirConstant)
{
    char same_text[] = "ddb_env_ns";
    EXPECT_EQ(rbus_db_nv_lookup(same_text, kVar, 0), nullptr);
    EXPECT_TRUE(has_line(take_lines(), ",ERROR, com.telvo.rova.rovabus.db, <fifo_dr> rbus_db_nv_lookup: cannot "
                                       "locate namespace = ddb_env_ns\n"));
    /* opslog is not registered here: lookups log, writes and zaps do nothing */
    EXPECT_EQ(rbus_db_nv_lookup(ROVABUS_DB_OPSLOG_NAMESPACE_NAME, kVar, 0), nullptr);
    EXPECT_TRUE(has_line(take_lines(), ",ERROR, com.telvo.rova.rovabus.db, <fifo_dr> rbus_db_nv_lookup: cannot "
                                       "locate namespace = ddb_opslog_ns\n"));
    rbus_db_format_write(ROVABUS_DB_OPSLOG_NAMESPACE_NAME, "x");
    rbus_db_nv_zap(ROVABUS_DB_GROUPDESC_NAMESPACE_NAME, kVar);
    EXPECT_TRUE(g_exceptions.empty());
    /* the env namespace cannot be written */
    rbus_db_format_write(ROVABUS_DB_ENV_NAMESPACE_NAME, "x");
    EXPECT_EQ(g_exceptions, std::vector<std::string>{"rbus_db_format_write unimplemented for ddb_env_ns namespace"});
}

TEST_F(WithOpslog, WriteIsFlushedBeforeReturning)
{
    rbus_db_format_write(ROVABUS_DB_OPSLOG_NAMESPACE_NAME, "rp_dst=%s,rp_txi=%u\n", "/ack", 7u);
    EXPECT_EQ(pending(), "rp_dst=/ack,rp_txi=7\n");
    rbus_db_format_write(ROVABUS_DB_OPSLOG_NAMESPACE_NAME, "%s", "no line end");
    EXPECT_EQ(pending(), "no line end");
    /* the FIFO path came through the env namespace and stays cached there */
    t_rbus_db_row *r = rbus_db_nv_lookup(ROVABUS_DB_ENV_NAMESPACE_NAME, ROVABUS_OPS_LOGGER_FIFO_NAME_ENV, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r->fields[0]), fifo_);
    auto *state = static_cast<t_rbus_db_opslog_state *>(g_rbus_db_opslog_plugin_desc.state);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(std::string(state->fifo_name), fifo_);
    EXPECT_EQ(fcntl(fileno(state->fp), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "commands run later must not inherit it";
}

TEST_F(WithOpslog, LookupAndZapAreUnimplemented)
{
    EXPECT_EQ(rbus_db_nv_lookup(ROVABUS_DB_OPSLOG_NAMESPACE_NAME, "x", 0), nullptr);
    rbus_db_nv_zap(ROVABUS_DB_OPSLOG_NAMESPACE_NAME, "x");
    EXPECT_EQ(g_exceptions, (std::vector<std::string>{"rbus_db_nv_lookup unimplemented for ddb_opslog_ns namespace",
                                                      "rbus_db_nv_zap unimplemented for ddb_opslog_ns namespace"}));
}

TEST_F(WithOpslog, LinesOfTwoThreadsStayWhole)
{
    std::string got;
    std::thread drain([&] {
        char buf[4096];
        struct pollfd p = {reader_, POLLIN, 0};
        /* bounded: a lost byte ends the wait after 5 s instead of hanging the test */
        while (got.size() < 2 * 200 * 101 && poll(&p, 1, 5000) == 1) {
            ssize_t n = read(reader_, buf, sizeof buf);
            if (n > 0)
                got.append(buf, n);
        }
    });
    auto writer = [](char c) {
        std::string body(99, c);
        for (int i = 0; i < 200; i++)
            rbus_db_format_write(ROVABUS_DB_OPSLOG_NAMESPACE_NAME, "%c%s\n", c, body.c_str());
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    drain.join();
    ASSERT_EQ(got.size(), 2u * 200 * 101);
    for (size_t at = 0; at < got.size(); at += 101) {
        std::string line = got.substr(at, 101);
        ASSERT_EQ(line, std::string(100, line[0]) + "\n") << "at " << at;
    }
}

TEST(RbusDbDeath, MisuseStops)
{
    EXPECT_DEATH(rbus_db_nv_lookup(ROVABUS_DB_ENV_NAMESPACE_NAME, "X", 0), "opened");
    EXPECT_DEATH(rbus_db_format_write(ROVABUS_DB_OPSLOG_NAMESPACE_NAME, "x"), "opened");
    unsetenv(ROVABUS_OPS_LOGGER_FIFO_NAME_ENV);
    EXPECT_DEATH(rbus_db_open(), "row");
    setenv(ROVABUS_OPS_LOGGER_FIFO_NAME_ENV, "/nonexistent_dir/opslog", 1);
    EXPECT_DEATH(rbus_db_open(), "g_state.fp");
    unsetenv(ROVABUS_OPS_LOGGER_FIFO_NAME_ENV);
}
