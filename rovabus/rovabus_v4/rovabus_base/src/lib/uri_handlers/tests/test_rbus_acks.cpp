/* The answer lines: text builders, escaping, and the layout of acknowledgements and error
 * responses. */
#include "dr/tests/rbus_dr_fixture.h"
#include "uri_handlers/rbus_uri_ack_handler.h"

using namespace rbus_test;

namespace {

::testing::Environment *const g_log_env = ::testing::AddGlobalTestEnvironment(new DrLogEnvironment);

TEST(NameValueAppender, ItemsJoinedByCommas)
{
    NameValueAppender a;
    a.addNameValue("x", "1");
    a.addNameValue("n", 42u);
    a.addCharString("");
    a.addCharString("pre=formatted");
    EXPECT_STREQ("x=1,n=42,,pre=formatted", a.toCharString());
    EXPECT_EQ(4, a.getAddCount());
    NameValueAppender b;
    EXPECT_GT(b.getId(), a.getId());
}

TEST(NameValueAppender, CapacityIsAFatalLimit)
{
    NameValueAppender a;
    std::string big(2040, 'v');
    a.addNameValue("n", big.c_str());
    EXPECT_DEATH(a.addNameValue("more", "x"), "end_index \\+ name_len \\+ val_len \\+ 3\\) < 2048");
    EXPECT_DEATH(a.addCharString("abcdef"), "end_index \\+ str_len \\+ 1\\) < 2048");
}

TEST(RbusCnvRestParamAppender, EscapeKeepsAValueInOnePiece)
{
    EXPECT_EQ("a\\=b\\,c", RbusCnvRestParamAppender::escape("a=b,c"));
    EXPECT_EQ("back\\slash", RbusCnvRestParamAppender::escape("back\\slash"));
    EXPECT_EQ("l1\\nl2\\r", RbusCnvRestParamAppender::escape("l1\nl2\r"));
}

class Answers : public DrFixture {
protected:
    RbusRestPacketContext rpc{(time_t)0};
    void SetUp() override
    {
        DrFixture::SetUp();
        rpc.method = ROVABUS_METHOD_POST;
        rpc.dispatch_id = 1;
        rpc.sender_id = 1;
        rpc.session_name = "s1";
        rpc.txi = 7;
        rpc.location = ROVABUS_LOC_END;
    }
};

TEST_F(Answers, LayoutOfEachKind)
{
    write_file(path("post_def"), "x=1\n\n  y=2  \n");
    RbusRovaUriAckHandler ack(&ctx);
    const std::string head = "rp_dst=/ack,rp_did=1,rp_sid=42,rp_ssn=dummy,rp_txi=";
    const std::string inner = "rp_src=buf:rp_did\\=1\\,rp_bid\\=42\\,rp_ssn\\=s1\\,rp_txi\\=7";

    rpc.size = 100;
    ack.sendAckResponse(&rpc);
    rpc.location = ROVABUS_LOC_CONTD;
    ack.sendAckResponse(&rpc); /* neither last nor a seek point: nothing */
    rpc.seek_point_present = 1;
    rpc.seek_point = 4096;
    ack.sendAckResponse(&rpc);
    rpc.location = ROVABUS_LOC_ABORT;
    ack.sendAckResponse(&rpc);
    ack.sendOpFailedResponse(&rpc, 0);
    ack.sendOpFailedResponse(&rpc, 2);
    rpc.method = ROVABUS_METHOD_GET_ACK;
    ack.sendIllegalOpResponse(&rpc);
    rpc.method = ROVABUS_METHOD_DELETE;
    rpc.location = ROVABUS_LOC_BEGIN_END;
    ack.sendAckResponse(&rpc);

    EXPECT_EQ((std::vector<std::string>{
                  head + "5,x=1,,y=2," + inner + "\\,rova_dr_cmd\\=rp_rcvd\\,rp_svl\\=100",
                  head + "6,x=1,,y=2," + inner + "\\,rp_svl\\=4096\\,rova_dr_cmd\\=rp_rcvp",
                  head + "7,x=1,,y=2," + inner + "\\,rova_dr_cmd\\=rp_abrt",
                  head + "8,x=1,,y=2," + inner + ",rova_dr_cmd=op_fail",
                  head + "9,x=1,,y=2," + inner + "\\,dr_errc\\=2,rova_dr_cmd=op_fail",
                  head + "10," + inner + "\\,rova_dr_cmd\\=ill_op",
                  head + "11,," + inner + "\\,rova_dr_cmd\\=rp_rcvd",
              }),
              opsLines());
}

TEST_F(Answers, UnreadableCounterGivesTransactionId1000)
{
    write_file(path("tid"), "not a number");
    RbusRovaUriAckHandler ack(&ctx);
    take_lines();
    ack.sendBadUriResponse(&rpc);
    auto lines = opsLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find("rp_dst=/ack,rp_did=1,rp_sid=42,rp_ssn=dummy,rp_txi=1000,"));
    EXPECT_EQ("bad_uri", answer_kind(lines[0]));
    EXPECT_TRUE(has_log(take_lines(), "WARN", "urih",
                        "RbusUriAckHandler : sending BadUriResponse for : rpc-id:(t,p,m,d,s)=(7,0,1,1,1)"));
}

TEST_F(Answers, MissingDefaultFileStopsTheStartUp)
{
    unlink(path("put_def").c_str());
    EXPECT_DEATH(RbusRovaUriAckHandler ack(&ctx), "slurped");
}

} // namespace
