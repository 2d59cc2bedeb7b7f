/* The bus packet bridge without the bus programs: the FIFO between the parser and the bridge
 * (who may own it, what is at its path), a stalled bridge, the records it writes and how it
 * reports failures. */
#include "rovabus_manager.h"

#include "bridge_test_util.h"
#include "tvo_log.h"
#include "tvo_log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

using bridge_test::Root;
using bridge_test::set_bridge_env;
using bridge_test::wait_for;

namespace {

const char kBridgeCat[] = "com.telvo.rova.rovabus.sat_to_fifo_bridge_dr";
const char kIrdCat[] = "com.telvo.rova.rova_ird";

std::vector<unsigned char> packet(int n)
{
    std::vector<unsigned char> p(188);
    p[0] = 0x47;
    for (size_t i = 1; i < p.size(); i++)
        p[i] = (unsigned char)(n * 31 + i);
    return p;
}

struct stat lstat_of(const std::string &path)
{
    struct stat st = {};
    lstat(path.c_str(), &st);
    return st;
}

class Bridge : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tvo_log_init(); }
};

/* ------------------------------------------------------------ the FIFO's path */

TEST_F(Bridge, FifoIsMadePrivateWhateverTheUmask)
{
    for (mode_t mask : {(mode_t)0, (mode_t)022, (mode_t)0377}) {
        Root root;
        mode_t old = umask(mask);
        std::unique_ptr<RovabusSink> sink(RovabusSink::Create());
        umask(old);
        ASSERT_TRUE(sink) << "umask " << std::oct << mask;
        EXPECT_EQ(root.fifo(), sink->Path());
        struct stat st = lstat_of(root.fifo());
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(0600u, st.st_mode & 07777) << "umask " << std::oct << mask;
        EXPECT_EQ(geteuid(), st.st_uid);
        RovabusManager mgr;
        EXPECT_TRUE(mgr.IsFifoOpen());
    }
}

TEST_F(Bridge, OurStaleFifoIsReplaced)
{
    Root root;
    ASSERT_EQ(0, mkfifo(root.fifo().c_str(), 0600));
    chmod(root.fifo().c_str(), 0666);
    ino_t before = lstat_of(root.fifo()).st_ino;
    /* a writer of the old FIFO must not reach the new one */
    int old_fd = open(root.fifo().c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(old_fd, 0);
    TvoLogCapture log(kIrdCat);
    std::unique_ptr<RovabusSink> sink(RovabusSink::Create());
    ASSERT_TRUE(sink);
    struct stat st = lstat_of(root.fifo());
    EXPECT_NE(before, st.st_ino);
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_TRUE(log.Has(LOG4C_PRIORITY_WARN, "replaced the stale FIFO"));
    auto p = packet(1);
    ASSERT_EQ(188, (int)write(old_fd, p.data(), p.size()));
    RovabusManager mgr;
    ASSERT_TRUE(mgr.IsFifoOpen());
    ASSERT_EQ(188, sink->WriteBuffer(packet(2).data(), 188));
    /* what the bridge reads is the new FIFO's packet */
    int rd = open(root.fifo().c_str(), O_RDONLY | O_NONBLOCK);
    unsigned char buf[400];
    EXPECT_EQ(188, (int)read(rd, buf, sizeof buf));
    EXPECT_EQ(packet(2), std::vector<unsigned char>(buf, buf + 188));
    close(rd);
    close(old_fd);
}

/* Anything at the path that is not our FIFO is left alone and refuses the start. */
TEST_F(Bridge, AnythingElseAtThePathRefusesTheStart)
{
    struct Case {
        const char *name;
        std::function<bool(const Root &)> make; /* false: cannot be set up here (skip) */
    };
    const std::vector<Case> cases = {
        {"regular file",
         [](const Root &r) {
             std::ofstream(r.fifo()) << "keep";
             return true;
         }},
        {"link to our FIFO",
         [](const Root &r) {
             mkfifo(r.path("elsewhere").c_str(), 0600);
             return symlink(r.path("elsewhere").c_str(), r.fifo().c_str()) == 0;
         }},
        {"dangling link",
         [](const Root &r) { return symlink(r.path("nowhere").c_str(), r.fifo().c_str()) == 0; }},
        {"FIFO of another user",
         [](const Root &r) {
             if (geteuid() != 0)
                 return false;
             return mkfifo(r.fifo().c_str(), 0666) == 0 && chown(r.fifo().c_str(), 54321, 54321) == 0;
         }},
        {"folder", [](const Root &r) { return mkdir(r.fifo().c_str(), 0700) == 0; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Root root;
        if (!c.make(root)) {
            printf("not tested here (needs root): %s\n", c.name);
            continue;
        }
        struct stat before = lstat_of(root.fifo());
        TvoLogCapture log(kIrdCat);
        std::unique_ptr<RovabusSink> sink(RovabusSink::Create());
        EXPECT_FALSE(sink);
        EXPECT_TRUE(log.Has(LOG4C_PRIORITY_ERROR, "RovabusSink: ")) << "the reason is logged";
        struct stat after = lstat_of(root.fifo());
        EXPECT_EQ(before.st_ino, after.st_ino) << "left as it was";
        EXPECT_EQ(before.st_mode, after.st_mode);
        /* nor does the bridge take it */
        testing::internal::CaptureStdout();
        RovabusManager mgr;
        EXPECT_EQ("Error: Unable to open FIFO file", testing::internal::GetCapturedStdout());
        EXPECT_FALSE(mgr.IsFifoOpen());
        EXPECT_EQ(EBADF, mgr.StartRovaBusManagerThread());
    }
    {
        SCOPED_TRACE("mkfifo fails");
        Root root;
        rmdir(root.path("tmp").c_str());
        EXPECT_FALSE(std::unique_ptr<RovabusSink>(RovabusSink::Create()));
    }
}

/* ------------------------------------------------------------ a stalled bridge */

TEST_F(Bridge, FullFifoDropsWithoutWaiting)
{
    Root root;
    std::unique_ptr<RovabusSink> sink(RovabusSink::Create());
    ASSERT_TRUE(sink);
    TvoLogCapture log(kIrdCat);
    /* nobody reads: the parser's writes must still come back */
    const int kPackets = 2000;
    std::atomic<bool> done{false};
    std::vector<int> results(kPackets);
    std::thread writer([&] {
        for (int i = 0; i < kPackets; i++)
            results[i] = sink->WriteBuffer(packet(i).data(), 188);
        done = true;
    });
    bool returned = wait_for([&] { return done.load(); }, 20000);
    if (!returned) {
        /* unblock the writer so that the test can end */
        int rd = open(sink->Path().c_str(), O_RDONLY | O_NONBLOCK);
        char buf[65536];
        while (!done)
            if (read(rd, buf, sizeof buf) <= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        close(rd);
    }
    writer.join();
    ASSERT_TRUE(returned) << "a write waited for the reader";

    int accepted = 0;
    for (int i = 0; i < kPackets; i++) {
        if (results[i] == 188)
            accepted = i + 1;
        else
            break;
    }
    EXPECT_GT(accepted, 0);
    EXPECT_LE(accepted * 188, 1 << 20);
    for (int i = accepted; i < kPackets; i++)
        ASSERT_EQ(-1, results[i]) << "packet " << i;
    EXPECT_EQ((uint64_t)(kPackets - accepted), sink->Drops());
    auto lines = log.Lines();
    int drop_lines = 0;
    for (auto &l : lines)
        if (l.second.find("bus FIFO full") != std::string::npos && l.first == LOG4C_PRIORITY_ERROR)
            drop_lines++;
    EXPECT_GE(drop_lines, 1);
    EXPECT_LT(drop_lines, 30) << "rate-limited, not one line per packet";

    /* the bridge reads whole packets, in order */
    RovabusManager mgr;
    int rd = open(sink->Path().c_str(), O_RDONLY | O_NONBLOCK);
    for (int i = 0; i < accepted; i++) {
        unsigned char buf[188];
        ASSERT_EQ(188, (int)read(rd, buf, sizeof buf));
        ASSERT_EQ(packet(i), std::vector<unsigned char>(buf, buf + 188)) << "packet " << i;
    }
    close(rd);
    /* room again: the next packet goes through */
    EXPECT_EQ(188, sink->WriteBuffer(packet(0).data(), 188));
}

/* ------------------------------------------------------------ records and failures */

/* A board root with the ops-logger FIFO held open by its reader, so that the blocking part
 * of the set-up returns. */
class BridgeInit : public Bridge {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, mkfifo(root.path("ops.fifo").c_str(), 0600));
        ops_fd = open(root.path("ops.fifo").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(ops_fd, 0);
        set_bridge_env(root.path("dr.fifo"), root.path("ops.fifo"));
        sink.reset(RovabusSink::Create());
        ASSERT_TRUE(sink);
    }
    void TearDown() override
    {
        mgr.reset();
        sink.reset();
        close(ops_fd);
    }
    Root root;
    int ops_fd = -1;
    std::unique_ptr<RovabusSink> sink;
    std::unique_ptr<RovabusManager> mgr;
};

std::string read_exact(int fd, size_t n, int timeout_ms = 10000)
{
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buf[4096];
        ssize_t r = read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (r > 0)
            out.append(buf, (size_t)r);
    }
    return out;
}

TEST_F(BridgeInit, OnePacketIsOneRecordAndAGoneReaderDoesNotEndTheProcess)
{
    ASSERT_EQ(0, mkfifo(root.path("dr.fifo").c_str(), 0600));
    int dr = open(root.path("dr.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(dr, 0);
    mgr = std::make_unique<RovabusManager>();
    ASSERT_TRUE(mgr->IsFifoOpen());
    /* the blocking set-up on a thread of its own, the bridge thread started by this one */
    int init_result = -1;
    testing::internal::CaptureStdout();
    std::thread([&] { init_result = mgr->Init(); }).join();
    EXPECT_EQ("g_dr_ctx: 0\n", testing::internal::GetCapturedStdout());
    ASSERT_EQ(1, init_result);
    ASSERT_EQ(0, mgr->StartRovaBusManagerThread());

    auto p = packet(7);
    ASSERT_EQ(188, sink->WriteBuffer(p.data(), 188));
    std::string expect("cmd\0\xBC\x00", 6);
    expect.append(p.begin(), p.end());
    EXPECT_EQ(expect, read_exact(dr, expect.size()));

    /* rbus_fifo_dr gone: the next record fails and is reported; no SIGPIPE ends us */
    TvoLogCapture log(kBridgeCat);
    close(dr);
    ASSERT_EQ(188, sink->WriteBuffer(p.data(), 188));
    ASSERT_TRUE(wait_for([&] { return mgr->WriteErrorsReported() == 1; }));
    EXPECT_TRUE(log.Has(LOG4C_PRIORITY_ERROR,
                        "[log_bin_file_42d_error] sat_to_fifo_bridge_handler:bin_file_42d_failed "
                        "(sat_to_fifo_bridge_handler:error:" +
                            root.path("dr.fifo") + ":on write)"));
}

TEST_F(BridgeInit, SixWriteErrorsGiveFiveLines)
{
    set_bridge_env(root.path("missing/dr.fifo"), root.path("ops.fifo"));
    TvoLogCapture log(kBridgeCat);
    mgr = std::make_unique<RovabusManager>();
    testing::internal::CaptureStdout();
    EXPECT_EQ(2, mgr->Init());
    testing::internal::GetCapturedStdout();
    const std::string dr = root.path("missing/dr.fifo");
    EXPECT_TRUE(log.Has(LOG4C_PRIORITY_ERROR, "[log_bin_file_42d_error] open_dr_fifo:bin_file_42d_failed "
                                              "(open_dr_fifo:error:" + dr + ":does not exist)"));
    ASSERT_EQ(0, mgr->StartRovaBusManagerThread());
    for (int i = 0; i < 6; i++) {
        ASSERT_EQ(188, sink->WriteBuffer(packet(i).data(), 188));
        /* one at a time, so that each read is one record */
        ASSERT_TRUE(wait_for([&] { return mgr->PacketsForwarded() == (uint64_t)i + 1; }));
    }
    int lines = 0;
    for (auto &l : log.Lines())
        if (l.second.find("sat_to_fifo_bridge_handler:bin_file_42d_failed (sat_to_fifo_bridge_handler:error:" + dr +
                          ":on open)") != std::string::npos) {
            EXPECT_EQ(LOG4C_PRIORITY_ERROR, l.first);
            lines++;
        }
    EXPECT_EQ(5, lines);
    EXPECT_EQ(5, mgr->WriteErrorsReported());
}

TEST_F(BridgeInit, MissingBandwidthFailsTheInitButTheBridgeRuns)
{
    unsetenv("ROVABUS_RS_BANDWIDTH_BPS");
    TvoLogCapture log(kBridgeCat);
    mgr = std::make_unique<RovabusManager>();
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, mgr->Init());
    EXPECT_EQ("g_dr_ctx: 0\nError: ROVABUS_Init failed", testing::internal::GetCapturedStdout());
    ASSERT_EQ(0, mgr->StartRovaBusManagerThread());
    ASSERT_EQ(188, sink->WriteBuffer(packet(0).data(), 188));
    ASSERT_TRUE(wait_for([&] { return mgr->WriteErrorsReported() == 1; }));
    EXPECT_TRUE(log.Has(LOG4C_PRIORITY_ERROR, "sat_to_fifo_bridge_handler:bin_file_42d_failed"));
}

} // namespace
