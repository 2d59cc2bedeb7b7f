#include "utils/rbus_env.h"
#include "utils/rbus_log.h"
#include "utils/tests/rbus_log_capture.h"
#include "utils/tests/rbus_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using rbus_test::has_line;
using rbus_test::take_lines;

namespace {

/* Logging starts once for the whole binary: log4c is process-wide. */
class LogEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!GTEST_FLAG_GET(internal_run_death_test).empty())
            return; /* a death test's fresh child starts its own logging */
        rbus_test::start_capture("<fifo_dr> ", "info");
    }
    void TearDown() override { rbus_log_uninit(); }
};
::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

std::string line(const char *prio, const char *cat, const std::string &msg)
{
    return std::string(",") + prio + ", com.telvo.rova.rovabus." + cat + ", " + msg + "\n";
}

/* The variables of the bus FIFO driver, in its table order. */
const char *const kDrVars[23] = {
    "ROVABUS_OPS_ACK_URI",
    "ROVABUS_OPS_SELF_ID_FOLDER",
    "ROVABUS_OPS_GROUP_IDS_FOLDER",
    "ROVABUS_OPS_ROVA_UUID_FILE",
    "ROVABUS_OPS_TID_PATH",
    "ROVABUS_OPS_URI_MAPPING_FILEPATH",
    "ROVABUS_ROVA_LOG_REST_PACKETS",
    "ROVABUS_ROVA_TRACKER_PATH",
    "ROVABUS_ROVA_MPEG_PKTS_TO_DR_FIFO",
    "ROVABUS_ROVA_FIFO_DR_REMOTE_CMD_NICE_VALUE",
    "ROVABUS_OPS_ROVA_PATH_CREATION_NOTF_FILE",
    "ROVABUS_ROVA_MAX_QNC_TO_ROVA_XFER_DELAY_IN_SECS",
    "ROVABUS_ROVA_RP_CONTEXT_MAX_LIFE_IN_SECS",
    "ROVABUS_ROVA_FLUSH_RP_CONTEXTS_EVERY_N_SECS",
    "ROVABUS_OPS_DEF_SEND_ACK_PARAM_FILEPATH",
    "ROVABUS_OPS_DEF_GET_ACK_PARAM_FILEPATH",
    "ROVABUS_OPS_DEF_PUT_ACK_PARAM_FILEPATH",
    "ROVABUS_OPS_DEF_GET_RESPONSE_PARAM_FILEPATH",
    "ROVABUS_OPS_DEF_DELETE_ACK_PARAM_FILEPATH",
    "ROVABUS_ROVA_TEMP_FOLDER",
    "ROVABUS_EXEC_IPS_URI_ROOT",
    "ROVABUS_ROVA_CHECK_AND_EXEC_SCRIPT",
    "ROVABUS_ROVA_FIFO_DR_DROP_INPUT",
};

struct DrTable {
    char *values[23] = {};
    t_rbus_env_nv table[23];
    DrTable()
    {
        for (int i = 0; i < 23; i++)
            table[i] = {kDrVars[i], &values[i], i == 6};
    }
    ~DrTable() { rbus_uninit_env_vars(table, 23); }
};

class EnvFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 23; i++)
            setenv(kDrVars[i], (std::string("v") + std::to_string(i + 1)).c_str(), 1);
        take_lines();
    }
    void TearDown() override
    {
        for (auto *v : kDrVars)
            unsetenv(v);
    }
};

} // namespace

TEST(RbusLog, CategoriesAreTheFiftyOneInOrder)
{
    ASSERT_EQ(RBUS_LOG_NUM_CATEGORIES, 51);
    EXPECT_STREQ(g_rbus_log_category_names[0], "com.telvo.rova.rovabus.default");
    EXPECT_STREQ(g_rbus_log_category_names[46], "com.telvo.rova.rovabus.du.sessions");
    EXPECT_STREQ(g_rbus_log_category_names[50], "com.telvo.rova.rovabus.cfs_main");
    for (int i = 0; i < RBUS_LOG_NUM_CATEGORIES; i++) {
        log4c_category_t *cat = *g_rbus_log_category_handles[i];
        ASSERT_NE(cat, nullptr) << i;
        EXPECT_STREQ(log4c_category_get_name(cat), g_rbus_log_category_names[i]);
    }
    EXPECT_EQ(g_rbus_log_cat_fifo_dr, log4c_category_get("com.telvo.rova.rovabus.fifo_dr"));
}

TEST(RbusLog, MessageCarriesTheProgramTag)
{
    take_lines();
    rbus_log(g_rbus_log_cat_utils, LOG4C_PRIORITY_INFO, "[%s] %d%%", "x", 5);
    rbus_log(g_rbus_log_cat_dr, LOG4C_PRIORITY_ERROR, "plain");
    auto lines = take_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], line("INFO", "utils", "<fifo_dr> [x] 5%"));
    EXPECT_EQ(lines[1], line("ERROR", "dr", "<fifo_dr> plain"));
    EXPECT_STREQ(rbus_log_exec_name(), "<fifo_dr> ");
}

TEST(RbusLog, LongFormatIsNotCut)
{
    take_lines();
    std::string fmt(700, 'f');
    rbus_log(g_rbus_log_cat_db, LOG4C_PRIORITY_WARN, "%s", fmt.c_str());
    rbus_log(g_rbus_log_cat_db, LOG4C_PRIORITY_WARN, (fmt + "%d").c_str(), 7);
    auto lines = take_lines();
    ASSERT_EQ(lines.size(), 2u);
    /* the "telvo" layout itself keeps 1023 characters */
    EXPECT_EQ(lines[0], line("WARN", "db", "<fifo_dr> " + fmt));
    EXPECT_EQ(lines[1], line("WARN", "db", "<fifo_dr> " + fmt + "7"));
}

TEST(RbusLog, BelowTheCategoryPriorityNothingIsFormatted)
{
    take_lines();
    /* The argument is no text: formatting it would crash. */
    rbus_log(g_rbus_log_cat_utils, LOG4C_PRIORITY_DEBUG, "%s", reinterpret_cast<const char *>(1));
    rbus_log(g_rbus_log_cat_utils, LOG4C_PRIORITY_TRACE, "%s", reinterpret_cast<const char *>(1));
    rbus_log(nullptr, LOG4C_PRIORITY_FATAL, "no category");
    EXPECT_TRUE(take_lines().empty());
}

TEST_F(EnvFixture, AllPresentIsRead)
{
    DrTable t;
    EXPECT_EQ(rbus_read_env_vars(t.table, 23, g_rbus_log_cat_fifo_dr, "rbus_fifo_dr"), 1);
    for (int i = 0; i < 23; i++)
        EXPECT_STREQ(t.values[i], (std::string("v") + std::to_string(i + 1)).c_str());
    auto lines = take_lines();
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines.front(), line("INFO", "default", "<fifo_dr> [rbus_read_env_vars] started"));
    EXPECT_EQ(lines[1], line("INFO", "default", "<fifo_dr> [rbus_read_env_vars] ROVABUS_OPS_ACK_URI=v1"));
    EXPECT_EQ(lines.back(), line("INFO", "default", "<fifo_dr> [rbus_read_env_vars] ended"));
}

TEST_F(EnvFixture, Cases)
{
    struct Case {
        const char *what;
        int unset_index;      /* -1: none */
        const char *set_empty; /* variable set to "" */
        int expect_result;
        int expect_read;      /* entries holding a value afterwards */
        std::string expect_line;
    } cases[] = {
        {"optional missing gives :default:", 6, nullptr, 1, 23,
         line("WARN", "default", "<fifo_dr> [rbus_read_env_vars] ROVABUS_ROVA_LOG_REST_PACKETS=:default:")},
        {"twelfth missing stops the read", 11, nullptr, 0, 11,
         line("ERROR", "default",
              "<fifo_dr> [rbus_read_env_vars] env. var ROVABUS_ROVA_MAX_QNC_TO_ROVA_XFER_DELAY_IN_SECS not found")},
        {"empty string counts as present", -1, "ROVABUS_OPS_TID_PATH", 1, 23,
         line("INFO", "default", "<fifo_dr> [rbus_read_env_vars] ROVABUS_OPS_TID_PATH=")},
        {"first missing", 0, nullptr, 0, 0,
         line("ERROR", "default", "<fifo_dr> [rbus_read_env_vars] env. var ROVABUS_OPS_ACK_URI not found")},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        if (c.unset_index >= 0)
            unsetenv(kDrVars[c.unset_index]);
        if (c.set_empty)
            setenv(c.set_empty, "", 1);
        DrTable t;
        EXPECT_EQ(rbus_read_env_vars(t.table, 23, nullptr, "test"), c.expect_result);
        int read = 0;
        for (int i = 0; i < 23; i++)
            if (t.values[i])
                read = i + 1;
        EXPECT_EQ(read, c.expect_read);
        auto lines = take_lines();
        EXPECT_TRUE(has_line(lines, c.expect_line));
        EXPECT_EQ(lines.back(), line("INFO", "default", "<fifo_dr> [rbus_read_env_vars] ended"));
        int errors = 0;
        for (auto &l : lines)
            errors += l.rfind(",ERROR,", 0) == 0;
        EXPECT_EQ(errors, c.expect_result ? 0 : 1);
        if (c.unset_index == 6) {
            EXPECT_STREQ(t.values[6], ":default:");
        }
        if (c.set_empty) {
            EXPECT_STREQ(t.values[4], "");
        }
    }
}

TEST_F(EnvFixture, UninitFreesAndClears)
{
    DrTable t;
    ASSERT_EQ(rbus_read_env_vars(t.table, 23, nullptr, "test"), 1);
    rbus_uninit_env_vars(t.table, 23);
    for (auto *v : t.values)
        EXPECT_EQ(v, nullptr);
    /* a second read after uninit works again */
    EXPECT_EQ(rbus_read_env_vars(t.table, 23, nullptr, "test"), 1);
    EXPECT_STREQ(t.values[22], "v23");
}

TEST(RbusEnvDeath, CallerErrorsStop)
{
    char *v = nullptr;
    t_rbus_env_nv e = {"X", &v, 0};
    EXPECT_DEATH(rbus_read_env_vars(nullptr, 1, nullptr, "p"), "env_nvs");
    EXPECT_DEATH(rbus_read_env_vars(&e, 0, nullptr, "p"), "num_env_nvs");
    EXPECT_DEATH(rbus_read_env_vars(&e, 1, nullptr, nullptr), "display_prefix");
}

TEST(RbusLogDeath, Log4cThatCannotStartEndsTheProcess)
{
    /* log4c cannot start twice in one process: the child is a fresh run of this binary, in
     * which the logging environment stays down. */
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    rbus_test::TempDir dir;
    rbus_test::write_file(dir / "log4crc", "<log4c><category name=");
    setenv("RBUS_TEST_BAD_RCPATH", dir.path().c_str(), 1);
    EXPECT_EXIT(
        {
            setenv("LOG4C_RCPATH", getenv("RBUS_TEST_BAD_RCPATH"), 1);
            dup2(2, 1); /* the text goes to standard output */
            rbus_log_init("<cfs> ");
        },
        ::testing::ExitedWithCode(1), "\nlog4c_init\\(\\) failed\n");
    unsetenv("RBUS_TEST_BAD_RCPATH");
    GTEST_FLAG_SET(death_test_style, "fast");
}
