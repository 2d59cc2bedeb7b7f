/* One TS packet through the driver: continuity tracking, decoding, REST packet logging. */
#include "dr/rbus_dr_packet.h"
#include "dr/tests/rbus_dr_fixture.h"

using namespace rbus_test;

namespace {

::testing::Environment *const g_log_env = ::testing::AddGlobalTestEnvironment(new DrLogEnvironment);

RbusTsPacket ts_header_only(uint32_t pid, uint32_t cc)
{
    RbusTsPacket p;
    p.fill(0xFF);
    rbus_set_tr_packet_header(pid, cc, 0, p.data());
    return p;
}

class DrPacket : public DrFixture {
protected:
    void SetUp() override
    {
        DrFixture::SetUp();
        rbus_dr_cc_tracker().reset();
        rbus_dr_cc_tracker().setClock([this] { return mono; });
    }
    void feed(const RbusTsPacket &p) { handle_rp_urih(&ctx, p.data(), (int)p.size()); }
    std::vector<RbusTsPacket> ts(const RbusOutMessage &m)
    {
        std::vector<RbusTsPacket> out;
        rbus_encode_message_ts(m, 0x100, ccounter, out);
        return out;
    }
    int64_t mono = 1000;
};

TEST_F(DrPacket, ContinuityErrorsAreReportedOncePerMinute)
{
    const std::string warn_prefix = "Incorrect TS continuity counter";
    feed(ts_header_only(0x100, 0));
    mono += 30;
    feed(ts_header_only(0x100, 5)); /* expected 1: counted only */
    EXPECT_FALSE(any_log_contains(take_lines(), warn_prefix));
    mono += 31;
    feed(ts_header_only(0x100, 9)); /* expected 6, 61 s after the window start */
    auto lines = take_lines();
    EXPECT_TRUE(has_log(lines, "WARN", "dr",
                        "Incorrect TS continuity counter for pid 256, received 9, expected 6. Detected 2 cc errors in "
                        "last 61 secs"));
    mono += 1;
    feed(ts_header_only(0x100, 0)); /* a new window has started: counted only */
    EXPECT_FALSE(any_log_contains(take_lines(), warn_prefix));
    EXPECT_EQ(1, rbus_dr_cc_tracker().errors);
}

TEST_F(DrPacket, NullPacketsKeepTheCounterGoing)
{
    feed(ts_header_only(0x100, 14));
    feed(ts_header_only(ROVABUS_TS_NULL_PID, 15));
    feed(ts_header_only(0x100, 0));
    EXPECT_EQ(0, rbus_dr_cc_tracker().errors);
    EXPECT_EQ(1, rbus_dr_cc_tracker().expected);
}

TEST_F(DrPacket, LoggingAfterAnErrorOnly)
{
    log_mode = "3";
    free(ctx.log_rest_packets);
    ctx.log_rest_packets = strdup("3");
    init();
    auto good = ts(post("/box/42/in/a.bin", "abc"));
    for (auto &p : good)
        feed(p);
    EXPECT_FALSE(any_log_contains(take_lines(), "RP_IN,"));
    for (auto &p : ts(post("/nowhere", "x")))
        feed(p);
    EXPECT_EQ(1, ctx.rp_error_occurred);
    take_lines();
    for (auto &p : ts(post("/box/42/in/b.bin", "a,b")))
        feed(p);
    auto lines = take_lines();
    EXPECT_TRUE(any_log_contains(lines, ",INFO, com.telvo.rova.rovabus.dr, <fifo_dr> RP_IN,pi=0,mt=1,di=1,sn=1,lo=3,"
                                        "nm=0,pr=0,pd=0,ur=/box/42/in/b.bin,sn=s1,tx=7,cl=3,"));
    EXPECT_NE(std::string::npos, read_file(path("tracker")).find(" 0 1 1 1 3 7\n"));
}

TEST_F(DrPacket, RecordsTooShortOrMalformedAreDropped)
{
    init();
    unsigned char three[3] = {0x47, 0x01, 0x00};
    handle_rp_urih(&ctx, three, 3);
    RbusTsPacket bad = ts_header_only(0x100, 1);
    bad[4] = 0x04; /* pipe 1, BEGIN, method INVALID, namespace ROVA */
    bad[5] = 0;
    bad[6] = 0;
    bad[11] = 0; /* tag id 0: malformed */
    feed(bad);
    EXPECT_EQ(0, is_rp_valid(&ctx, bad.data(), (int)bad.size()));
    RbusTsPacket null_packet = ts_header_only(0x100, 2);
    rbus_serialize_rest_null_packet(null_packet.data() + 4, 184);
    EXPECT_EQ(1, is_rp_valid(&ctx, null_packet.data(), (int)null_packet.size()));
    feed(null_packet);
    EXPECT_EQ(0u, router->numBindings());
    EXPECT_TRUE(opsLines().empty());
}

} // namespace
