/* The bus packet bridge with the real rbus_fifo_dr: packets written into the sink reach the
 * driver, which stores the posted file and acknowledges it on the ops-logger FIFO; a stopped
 * driver costs packets, never a wait of the writer. */
#include "rovabus_manager.h"

#include "app/fifo_dr/tests/fifo_dr_harness.h"
#include "bridge_test_util.h"
#include "tvo_log.h"

#include <gtest/gtest.h>

#include <random>

using namespace fifo_dr_test;
using bridge_test::Root;
using bridge_test::set_bridge_env;
using bridge_test::wait_for;

namespace {

std::string random_bytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = (char)(gen() & 0xFF);
    return s;
}

bool is_fifo(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

/* rbus_fifo_dr running on its box folder, and the bridge of this process feeding it. */
class BridgeE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tvo_log_init(); }
    void SetUp() override
    {
        box.start();
        ASSERT_TRUE(wait_for([&] { return is_fifo(box.path("dr.fifo")) || box.poll_exit(); }));
        ASSERT_TRUE(is_fifo(box.path("dr.fifo"))) << box.log();
        set_bridge_env(box.path("dr.fifo"), box.path("ops.fifo"));
        sink.reset(RovabusSink::Create());
        ASSERT_TRUE(sink);
        mgr = std::make_unique<RovabusManager>();
        ASSERT_TRUE(mgr->IsFifoOpen());
        ASSERT_EQ(1, mgr->Init());
        ASSERT_EQ(0, mgr->StartRovaBusManagerThread());
    }
    void TearDown() override
    {
        mgr.reset();
        sink.reset();
    }
    /* Writes the packets into the sink as the parser does, never more than a FIFO's worth
     * ahead of the bridge. */
    void feed(const std::vector<RbusTsPacket> &packets)
    {
        uint64_t base = mgr->PacketsForwarded();
        for (size_t i = 0; i < packets.size(); i++) {
            ASSERT_TRUE(wait_for([&] { return base + i - mgr->PacketsForwarded() < 200; }));
            ASSERT_EQ(188, sink->WriteBuffer(const_cast<unsigned char *>(packets[i].data()), 188));
        }
    }

    Root root;
    Box box;
    std::unique_ptr<RovabusSink> sink;
    std::unique_ptr<RovabusManager> mgr;
};

TEST_F(BridgeE2E, PostedFileLandsInTheInboxAndIsAcknowledged)
{
    const std::string content = random_bytes(150000, 5);
    write_file(root.path("clip.bin"), content);
    RbusOutMessage m;
    m.method = ROVABUS_METHOD_POST;
    m.uri = "/box/42/in/s1/clip.bin";
    m.session_name = "s1";
    m.transaction_id = 7;
    m.content_file = root.path("clip.bin");
    auto packets = box.encode(m);
    ASSERT_GT(packets.size(), 500u);
    feed(packets);

    const std::string ack = "rova_dr_cmd\\=rp_rcvd\\,rp_svl\\=" + std::to_string(content.size());
    auto acked = [&] {
        for (auto &l : box.opsLines())
            if (l.find(ack) != std::string::npos && l.find("rp_txi\\=7") != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(wait_for(acked)) << box.opsRaw() << box.log();
    EXPECT_TRUE(content == read_file(box.path("inbox/s1/clip.bin")));
    EXPECT_EQ(0u, sink->Drops());
    EXPECT_EQ(0, mgr->WriteErrorsReported());
}

TEST_F(BridgeE2E, StoppedDriverCostsPacketsNotWaits)
{
    /* the bridge has the driver's FIFO open once the first record went through */
    auto first = box.encode([] {
        RbusOutMessage m;
        m.uri = "/box/42/in/first.bin";
        m.session_name = "s1";
        m.transaction_id = 1;
        m.content = std::vector<unsigned char>(10, 'x');
        return m;
    }());
    feed(first);
    ASSERT_TRUE(wait_for([&] { return !read_file(box.path("inbox/first.bin")).empty(); })) << box.log();

    ASSERT_EQ(0, kill(box.pid(), SIGSTOP));
    const int kPackets = 3000; /* far more than both FIFOs hold */
    RbusTsPacket filler;
    filler.fill(0xFF);
    filler[0] = 0x47;
    filler[1] = 0x1F; /* null packets: the driver skips them */
    filler[2] = 0xFF;
    filler[3] = 0x10;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < kPackets; i++)
            sink->WriteBuffer(filler.data(), 188);
        done = true;
    });
    bool returned = wait_for([&] { return done.load(); }, 20000);
    kill(box.pid(), SIGCONT);
    writer.join();
    ASSERT_TRUE(returned) << "the parser's writes waited for the stopped driver";
    EXPECT_GT(sink->Drops(), 0u);
    EXPECT_LT(sink->Drops(), (uint64_t)kPackets);
    /* the driver takes up again where it left off */
    ASSERT_TRUE(wait_for([&] { return mgr->PacketsForwarded() == first.size() + kPackets - sink->Drops(); }));
    EXPECT_FALSE(box.poll_exit());
}

} // namespace
