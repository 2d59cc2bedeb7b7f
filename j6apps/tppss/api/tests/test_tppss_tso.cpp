/* The output half of the TS device library against the tsemit driver of the simulated board,
 * and the library set-up with the output device against the demultiplexer kit's model. */
#include "tppss_api.h"

#include "tvo_dev.h"
#include "tvo_tppss.h"
#include "tvo_tppss_dmx.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

class TppssTso : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(mkdtemp(dir), nullptr);
        setenv("TVO_ROOT", dir, 1);
        for (int p = 0; p < 2; p++)
            tvo_tso_reset(p);
        ASSERT_EQ(tsemit_open(), 0);
    }
    void TearDown() override
    {
        for (uint32_t id = 0; id < 2; id++) {
            tsemit_stop(id);
            tsemit_teardown(id);
            /* whatever the test held goes back with the pool */
            for (auto &b : g_tso[id].pool.bufs)
                if (b.state == BUF_USER)
                    b.state = BUF_DRVR;
            tsemit_destroy_buf_pool(id);
            tsemit_ioctl_destroy_buf_pool(id);
        }
        unsetenv("TVO_ROOT");
        (void)system((std::string("rm -rf ") + dir).c_str());
    }
    int create(uint32_t n, uint32_t size, uint32_t id = 0)
    {
        user_tso_buf_pool_setup s{n, size, 0};
        return tsemit_create_buf_pool(id, &s);
    }

    char dir[40] = "/dev/shm/tvo_tppss_XXXXXX";
};

TEST_F(TppssTso, APoolOf65IsRefusedAndOneOf64IsMappedAndGivenToTheDriver)
{
    EXPECT_EQ(create(65, 3 * 4096), TPPSS_API_ERR_INPUT_PARAM);
    EXPECT_EQ(create(4, 0), TPPSS_API_ERR_INPUT_PARAM);
    EXPECT_EQ(create(4, 188, 2), TPPSS_API_ERR_INPUT_PARAM);
    EXPECT_EQ(tsemit_create_buf_pool(0, nullptr), TPPSS_API_ERR_NULL_INPUT);
    /* the refusals left the driver without a pool: this one is its first */
    ASSERT_EQ(create(64, 3 * 4096), 0);
    EXPECT_EQ(g_tso[0].pool.num_bufs, 64u);
    std::set<void *> maps;
    for (uint32_t i = 0; i < 64; i++) {
        const tppss_priv_buf_info &b = g_tso[0].pool.bufs[i];
        EXPECT_EQ(b.id, i);
        EXPECT_EQ(b.state, BUF_DRVR);
        EXPECT_EQ(b.max_size, 3u * 4096);
        ASSERT_NE(b.v_mem_ptr, nullptr);
        maps.insert(b.v_mem_ptr);
    }
    EXPECT_EQ(maps.size(), 64u);
    /* every buffer is on the driver's free list again, in id order */
    user_tso_buf u{};
    ASSERT_EQ(tsemit_get_buf(0, &u, 0), 0);
    EXPECT_EQ(u.id, 0u);
    EXPECT_EQ(u.mem_ptr, g_tso[0].pool.bufs[0].v_mem_ptr);
    memset(u.mem_ptr, 0x47, u.max_size); /* the mapping is the whole buffer */
    EXPECT_EQ(g_tso[0].pool.bufs[0].state, BUF_USER);
}

TEST_F(TppssTso, GetWithEveryBufferHeldAnswersNoBufsOrTimesOut)
{
    ASSERT_EQ(create(2, 1880), 0);
    user_tso_buf a{}, b{};
    ASSERT_EQ(tsemit_get_buf(0, &a, 0), 0);
    ASSERT_EQ(tsemit_get_buf(0, &b, 0), 0);
    user_tso_buf c{7, nullptr, 9, 9};
    EXPECT_EQ(tsemit_get_buf(0, &c, 0), TPPSS_API_ERR_NO_BUFS);
    auto t0 = Clock::now();
    EXPECT_EQ(tsemit_get_buf(0, &c, 200), TPPSS_API_TIMEOUT);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_GE(ms, 195);
    EXPECT_EQ(c.id, 7u); /* untouched */
    EXPECT_EQ(c.used_size, 9u);
    EXPECT_EQ(tsemit_get_buf(0, nullptr, 0), TPPSS_API_ERR_NULL_INPUT);
    EXPECT_EQ(tsemit_get_buf(2, &c, 0), TPPSS_API_ERR_INPUT_PARAM);
}

TEST_F(TppssTso, CommitAndReleaseCheckSizeIdentityAndOwner)
{
    ASSERT_EQ(create(4, 1880), 0);
    user_tso_buf held{};
    ASSERT_EQ(tsemit_get_buf(0, &held, 0), 0);
    user_tso_buf not_held = held;
    not_held.id = 1;
    not_held.mem_ptr = g_tso[0].pool.bufs[1].v_mem_ptr;
    struct Row {
        const char *what;
        bool commit;
        user_tso_buf ubi;
        int rc;
    };
    auto with = [&](uint32_t id, void *mem, uint32_t used) { return user_tso_buf{id, mem, held.max_size, used}; };
    const Row rows[] = {
        {"commit of nothing", true, with(held.id, held.mem_ptr, 0), TPPSS_API_ERR_EMPTY_BUF},
        {"release of data", false, with(held.id, held.mem_ptr, 188), TPPSS_API_ERR_NON_EMPTY_BUF},
        {"wrong mapping", true, with(held.id, (char *)held.mem_ptr + 188, 188), TPPSS_API_ERR_BUF_INFO},
        {"wrong size", true, user_tso_buf{held.id, held.mem_ptr, 188, 188}, TPPSS_API_ERR_BUF_INFO},
        {"id 64", true, with(64, held.mem_ptr, 188), TPPSS_API_ERR_BUF_INFO},
        {"id 200", false, with(200, held.mem_ptr, 0), TPPSS_API_ERR_BUF_INFO},
        {"not held, commit", true, with(1, not_held.mem_ptr, 188), TPPSS_API_ERR_BUF_STATE},
        {"not held, release", false, with(1, not_held.mem_ptr, 0), TPPSS_API_ERR_BUF_STATE},
    };
    for (const Row &r : rows) {
        int rc = r.commit ? tsemit_commit_buf(0, &r.ubi) : tsemit_release_buf(0, &r.ubi);
        EXPECT_EQ(rc, r.rc) << r.what << ": " << tppss_error_string(rc);
        EXPECT_EQ(g_tso[0].pool.bufs[held.id].state, BUF_USER) << r.what;
    }
    held.used_size = 1880;
    EXPECT_EQ(tsemit_commit_buf(0, &held), 0);
    EXPECT_EQ(g_tso[0].pool.bufs[held.id].state, BUF_DRVR);
    EXPECT_EQ(g_tso[0].pool.bufs[held.id].used_size, 1880u);
    EXPECT_EQ(tsemit_commit_buf(0, &held), TPPSS_API_ERR_BUF_STATE); /* once only */
}

/* Buffers go back in the order they were got. A refused give-back leaves the buffer with the
 * caller, who can give it back in order afterwards: nothing is lost. */
TEST_F(TppssTso, ARefusedCommitKeepsTheBufferWithTheCaller)
{
    ASSERT_EQ(create(3, 1880), 0);
    user_tso_buf a{}, b{};
    ASSERT_EQ(tsemit_get_buf(0, &a, 0), 0);
    ASSERT_EQ(tsemit_get_buf(0, &b, 0), 0);
    b.used_size = 188;
    EXPECT_EQ(tsemit_commit_buf(0, &b), TSO_IOCTL_STATUS_NODE_MISMATCH); /* -9 from the driver */
    EXPECT_STREQ(tppss_error_string(-9), "IOCTL NODE MISMATCH");
    EXPECT_EQ(g_tso[0].pool.bufs[b.id].state, BUF_USER);
    b.used_size = 0;
    EXPECT_EQ(tsemit_release_buf(0, &b), TSO_IOCTL_STATUS_NODE_MISMATCH);
    EXPECT_EQ(g_tso[0].pool.bufs[b.id].state, BUF_USER);
    a.used_size = 188;
    EXPECT_EQ(tsemit_commit_buf(0, &a), 0);
    b.used_size = 376;
    EXPECT_EQ(tsemit_commit_buf(0, &b), 0);
    EXPECT_EQ(g_tso[0].pool.bufs[b.id].state, BUF_DRVR);
    EXPECT_EQ(g_tso[0].pool.bufs[b.id].used_size, 376u);
}

/* The table has 64 entries: a driver that hands out a buffer id past them (its pool made
 * without the library's limit) gets the buffer refused, not an entry of the next instance. */
TEST_F(TppssTso, ADriverIdPastTheTableIsRefused)
{
    int fd = tvo_open("/dev/tsemit", O_RDWR);
    ASSERT_GE(fd, 0);
    tso_ioctl_buf_pool_create_msg m{1, 66, 188};
    ASSERT_EQ(tvo_ioctl(fd, TSO_IOCTL_BUF_POOL_CREATE, &m), 0);
    for (int i = 0; i < 64; i++) {
        tso_ioctl_get_buf_msg g{1, 0, 0, 0, 0};
        ASSERT_EQ(tvo_ioctl(fd, TSO_IOCTL_GET_BUF, &g), 0);
    }
    tsemit_info before = g_tso[1];
    user_tso_buf u{5, nullptr, 1, 1};
    EXPECT_EQ(tsemit_get_buf(1, &u, 0), TPPSS_API_ERR_BUF_INFO); /* id 64 */
    EXPECT_EQ(tsemit_get_buf(1, &u, 0), TPPSS_API_ERR_BUF_INFO); /* id 65 */
    EXPECT_EQ(u.id, 5u);
    EXPECT_EQ(memcmp(&before, &g_tso[1], sizeof before), 0);
    tvo_close(fd);
}

TEST_F(TppssTso, DestroyWhileABufferIsHeldIsRefused)
{
    ASSERT_EQ(create(4, 1880), 0);
    user_tso_buf u{};
    ASSERT_EQ(tsemit_get_buf(0, &u, 0), 0);
    EXPECT_EQ(tsemit_destroy_buf_pool(0), TPPSS_API_ERR_BUF_STATE);
    EXPECT_EQ(g_tso[0].pool.bufs[3].state, BUF_DRVR); /* nothing changed */
    EXPECT_NE(g_tso[0].pool.bufs[3].v_mem_ptr, nullptr);
    EXPECT_EQ(tsemit_release_buf(0, &u), 0);
    EXPECT_EQ(tsemit_destroy_buf_pool(0), 0);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(g_tso[0].pool.bufs[i].state, BUF_RESET);
        EXPECT_EQ(g_tso[0].pool.bufs[i].v_mem_ptr, nullptr);
    }
    /* the driver dropped its pool: a new one can be made */
    EXPECT_EQ(create(2, 1880), 0);
}

TEST(TppssErrorString, NamesLibraryAndDriverResults)
{
    const std::pair<int, const char *> rows[] = {
        {0, "SUCCESS"}, {1, "IOCTL TIMEOUT"}, {3, "IOCTL NO BUFFERS"}, {5001, "TIMEOUT"}, {5004, "TEARDOWN COMPLETE"},
        {-1, "IOCTL GENERAL ERROR"}, {-2, "IOCTL MEM ALLOC FAILURE"}, {-9, "IOCTL NODE MISMATCH"},
        {-5005, "BUF INFO CHECK"}, {-5006, "BUF INFO STATE CHECK"}, {-5007, "UNKNOWN"}, {-5013, "UNKNOWN"},
        {-5019, "Empty Buffer Error, can't send zero length buffer"}, {-5024, "Too many bufs requested"},
        {-5025, "UNKNOWN"}, {-3, "UNKNOWN"}, {42, "UNKNOWN"}};
    for (const auto &r : rows)
        EXPECT_STREQ(tppss_error_string(r.first), r.second) << r.first;
}

/* ---- library set-up ---- */

class TppssInit : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(mkdtemp(dir), nullptr);
        setenv("TVO_ROOT", dir, 1);
        Close();
    }
    void TearDown() override
    {
        Close();
        unsetenv("TVO_ROOT");
        (void)system((std::string("rm -rf ") + dir).c_str());
    }
    static void Close()
    {
        if (g_tsemit_fd >= 0)
            tsemit_close();
        for (int *fd : {&g_dmx_fd, &g_dmx_io_fd})
            if (*fd >= 0) {
                tvo_close(*fd);
                *fd = -1;
            }
    }
    char dir[40] = "/dev/shm/tvo_tppss_XXXXXX";
};

TEST_F(TppssInit, WithoutTheDemultiplexerDevicesFailsBeforeTheOutputDevice)
{
    tvo_dmx_unregister();
    tppss_init_spec spec{TPPSS_MODE_NORMAL, TPPSS_NO_LOOPBACK};
    testing::internal::CaptureStdout();
    EXPECT_EQ(tppss_init(&spec), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Could not open /dev/tppss_dmx.\n"), std::string::npos) << out;
    EXPECT_EQ(g_tsemit_fd, -1);
}

/* The registers' refusals are the demultiplexer tests' (test_tppss_dmx.cpp); here the three
 * devices open together and the loopback register follows the mode. */
TEST_F(TppssInit, OpensAllThreeDevicesAndWritesTheLoopbackRegister)
{
    int rc = tvo_dmx_register();
    ASSERT_TRUE(rc == 0 || rc == -EEXIST);
    for (loopback_mode lb : {TPPSS_NO_LOOPBACK, TPPSS_LOOP_TSIN_TO_TSOUT, TPPSS_LOOP_TSOUT_TO_TSIN}) {
        Close();
        tvo_dmx_reset();
        tppss_init_spec spec{TPPSS_MODE_NORMAL, lb};
        testing::internal::CaptureStdout();
        EXPECT_EQ(tppss_init(&spec), 0) << lb;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(tvo_dmx_reg(0x800), 1u) << lb;
        EXPECT_EQ(tvo_dmx_reg(0x18), lb == TPPSS_LOOP_TSOUT_TO_TSIN ? 0xAA03u : 0u) << lb;
        EXPECT_GE(g_tsemit_fd, 0);
        for (const char *line : {"Successfully opened /dev/tppss_dmx device\n", "Successfully opened /dev/tppss_dmx_io device\n",
                                 "Successfully opened /dev/tsemit device\n", "init spec.mode = 0\n"})
            EXPECT_NE(out.find(line), std::string::npos) << line << out;
        EXPECT_NE(out.find("loopback_mode = " + std::to_string(lb) + "\n"), std::string::npos) << out;
    }
    Close();
    tvo_dmx_reset();
    tvo_dmx_unregister();
}

} // namespace
