/* The road of one bus file, both programs running: the controller's packets go into
 * rbus_fifo_dr, which stores the zip segments and announces them; rbus_cfs assembles, checks
 * and places the file; the end record ends rbus_fifo_dr, whose teardown ends rbus_cfs.
 * Also the command URIs through the driver: exec, exec-get, and senders other than the
 * controller. */
#include "app/fifo_dr/tests/fifo_dr_harness.h"
#include "cfs_test_harness.h"

#include <ctime>

namespace {

long now()
{
    return static_cast<long>(time(nullptr));
}

RbusOutMessage message(t_rbus_method method, const std::string &uri, const std::string &session,
                       const std::string &content, uint32_t pipe = 0)
{
    RbusOutMessage m;
    m.method = method;
    m.pipe_num = pipe;
    m.uri = uri;
    m.session_name = session;
    m.transaction_id = 7;
    m.content = std::vector<unsigned char>(content.begin(), content.end());
    return m;
}

std::string kind(const std::string &line)
{
    size_t p = line.find("rova_dr_cmd\\=");
    if (p == std::string::npos)
        return "";
    p += 13;
    return line.substr(p, line.find("\\,", p) == std::string::npos ? std::string::npos : line.find("\\,", p) - p);
}

} // namespace

TEST(BusRoad, SegmentsFromTheControllerAreAssembledAndBothProgramsEndInOrder)
{
    cfs_test::Board b;
    fifo_dr_test::Box box;
    /* the inbox is the root of the session folders */
    rbus_test::write_file(box.path("mapping"), "/box/42/in/, " + b.root + "/\n");
    box.env["ROVABUS_OPS_ROVA_PATH_CREATION_NOTF_FILE"] = b.fifo;

    const std::string session = cfs_test::Board::session_name("road", now() + 3600);
    const std::string content = cfs_test::random_bytes(300 * 1024 + 7, 21);
    const std::string src = b.dir / "source";
    rbus_test::write_file(src, content);
    auto pieces = cfs_test::Board::cut(content, 4, "spot.ts", b.dest + "/ads", cfs_test::md5_of(src));
    const std::string dest = b.dest + "/ads/spot.ts";

    /* rbus_cfs first: it makes the FIFO that rbus_fifo_dr opens */
    cfs_test::Cfs cfs(b, false);
    ASSERT_TRUE(cfs.fifo_ready());
    box.start();
    ASSERT_TRUE(box.connect());

    auto seg_msg = [&](int rev, int i, uint32_t pipe) {
        std::string seg = "spot.ts.seg" + std::to_string(i);
        std::string uri = "/box/42/in/" + session + "/" + std::to_string(rev) + "/" + seg + ".zip";
        return box.encode(message(ROVABUS_METHOD_POST, uri, session, b.zip_bytes(seg, pieces[i]), pipe));
    };
    /* revision 1: pieces 3 and 1 interleaved packet by packet on two pipes */
    auto a = seg_msg(1, 3, 0), c = seg_msg(1, 1, 1);
    std::vector<RbusTsPacket> mixed;
    for (size_t i = 0; i < std::max(a.size(), c.size()); i++) {
        if (i < a.size())
            mixed.push_back(a[i]);
        if (i < c.size())
            mixed.push_back(c[i]);
    }
    box.send(mixed);
    /* revision 2: piece 1 again, then piece 0; revision 3: piece 2 */
    box.send(seg_msg(2, 1, 0));
    box.send(seg_msg(2, 0, 0));
    box.send(seg_msg(3, 2, 2));

    EXPECT_TRUE(cfs.running()) << "rbus_cfs ends only after rbus_fifo_dr";
    ASSERT_EQ(0, box.finish());
    EXPECT_EQ(0, cfs.wait_exit(20)) << "the end record of rbus_fifo_dr's teardown ends rbus_cfs";

    ASSERT_TRUE(cfs_test::exists(dest));
    EXPECT_TRUE(rbus_test::read_file(dest) == content) << "placed file differs from the source";
    EXPECT_EQ(0, cfs_test::run({"cmp", src, dest}));
    auto over = cfs_test::lines_of(b.over);
    ASSERT_EQ(1u, over.size());
    EXPECT_EQ(session + ",", over[0].substr(0, session.size() + 1));
    EXPECT_EQ("," + dest, over[0].substr(over[0].rfind(',')));
    EXPECT_TRUE(cfs_test::lines_of(b.fail).empty());

    auto ops = box.opsLines();
    ASSERT_EQ(5u, ops.size());
    for (auto &l : ops)
        EXPECT_EQ("rp_rcvd", kind(l)) << l;
    auto t = b.tracker_lines();
    EXPECT_EQ(5, cfs_test::count_containing(t, "CFSNFLNT D"));
    EXPECT_EQ(4, cfs_test::count_containing(t, "CFSNUNZP D"));
    EXPECT_NE(std::string::npos, rbus_test::read_file(b.log).find("request to end"));
    EXPECT_NE(std::string::npos, box.log().find("Closing down shutters"));
}

TEST(BusRoad, CommandsRunOnlyForTheController)
{
    fifo_dr_test::Box box;
    box.env["ROVABUS_OPS_ROVA_EXEC_CMD_URI"] = "/box/{bid}/exec/*";
    box.env["ROVABUS_OPS_ROVA_EXEC_GET_CMD_URI"] = "/box/{bid}/execget/*";
    box.env["ROVABUS_OPS_TEMPFILE_DIR"] = box.path("tmp");
    box.start();
    ASSERT_TRUE(box.connect());
    const std::string marker = box.path("marker"), stranger = box.path("stranger");

    box.send(box.encode(message(ROVABUS_METHOD_PUT, "/box/42/exec/touch", "s1", " " + marker + "\n")));
    RbusOutMessage other = message(ROVABUS_METHOD_PUT, "/box/42/exec/touch", "s1", stranger, 1);
    other.sender_id = 2;
    box.send(box.encode(other));
    RbusOutMessage other_get = message(ROVABUS_METHOD_GET, "/box/42/execget/touch " + stranger, "s1", "/qnc/x", 2);
    other_get.sender_id = 3;
    box.send(box.encode(other_get));
    /* still running when the end record comes: teardown waits for it */
    box.send(box.encode(message(ROVABUS_METHOD_GET, "/box/42/execget/echo road; sleep 1; echo late", "s1",
                                "/qnc/results/r1", 3)));
    ASSERT_EQ(0, box.finish());

    auto ops = box.opsLines();
    ASSERT_EQ(3u, ops.size()) << box.opsRaw();
    EXPECT_EQ("rp_rcvd", kind(ops[0]));
    EXPECT_EQ("rp_rcvd", kind(ops[1]));
    const std::string prefix = "rp_dst=/qnc/results/r1,rp_did=1,rp_sid=42,rp_ssn=s1,rp_txi=7,rp_src=";
    ASSERT_EQ(prefix, ops[2].substr(0, prefix.size())) << ops[2];
    std::string out = ops[2].substr(prefix.size());
    out = out.substr(0, out.find(','));
    EXPECT_EQ("road\nlate\n", rbus_test::read_file(out));

    for (int i = 0; i < 200 && !cfs_test::exists(marker); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(cfs_test::exists(marker)) << "the exec command ran";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(cfs_test::exists(stranger)) << "nothing runs for another sender";
}
