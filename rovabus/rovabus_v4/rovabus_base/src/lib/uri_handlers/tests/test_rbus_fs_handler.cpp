/* The file-system handlers: POST, GET, DELETE and PUT on the mapped folders, their answers
 * and path notifications, and the refusal of paths that would leave the folder. */
#include "dr/tests/rbus_dr_fixture.h"
#include "uri_handlers/rbus_fs_safe_path.h"

#include <fcntl.h>
#include <unistd.h>

using namespace rbus_test;

namespace {

::testing::Environment *const g_log_env = ::testing::AddGlobalTestEnvironment(new DrLogEnvironment);

std::string bytes_of(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)(i * 7 + 3);
    return s;
}

std::string note(const std::string &p)
{
    return p + "\n" + std::string(1, '\0');
}

class FsHandler : public DrFixture {
protected:
    void SetUp() override
    {
        DrFixture::SetUp();
        mkdir(path("outside").c_str(), 0777);
        write_file(path("outside/target.txt"), "keep");
        init();
    }
    RbusOutMessage msg(t_rbus_method method, const std::string &uri, const std::string &content = "")
    {
        RbusOutMessage m = post(uri, content);
        m.method = method;
        if (method != ROVABUS_METHOD_POST)
            m.content.reset();
        return m;
    }
};

TEST_F(FsHandler, OnePacketPostIsStoredAnnouncedAndAcknowledged)
{
    const std::string content = bytes_of(100);
    auto packets = encode(post("/box/42/in/s1/f.bin", content));
    ASSERT_EQ(1u, packets.size());
    routeAll(packets);
    EXPECT_EQ(content, read_file(path("inbox/s1/f.bin")));
    EXPECT_EQ((std::vector<std::string>{note(path("inbox/s1/f.bin"))}), notifications());
    EXPECT_EQ((std::vector<std::string>{"rp_dst=/ack,rp_did=1,rp_sid=42,rp_ssn=dummy,rp_txi=5,,rp_src=buf:rp_did\\=1\\,"
                                        "rp_bid\\=42\\,rp_ssn\\=s1\\,rp_txi\\=7\\,rova_dr_cmd\\=rp_rcvd\\,rp_svl\\=100"}),
              opsLines());
    EXPECT_NE(std::string::npos, read_file(path("tracker")).find(" " + path("inbox/s1/f.bin")));
    EXPECT_EQ(0u, router->numBindings());
}

TEST_F(FsHandler, EmptyPostCreatesAnEmptyFile)
{
    write_file(path("inbox/old.bin"), "previous content");
    routeAll(encode(post("/box/42/in/old.bin", "")));
    EXPECT_EQ("", read_file(path("inbox/old.bin")));
    EXPECT_EQ(1u, notifications().size());
    auto lines = opsLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("rova_dr_cmd\\=rp_rcvd\\,rp_svl\\=0"));
}

TEST_F(FsHandler, SeekPointsGiveProgressAnswers)
{
    const std::string content = bytes_of(3000);
    RbusOutMessage m = post("/box/42/in/seek.bin", content);
    m.seek_every = 4;
    auto packets = encode(m);
    ASSERT_GT(packets.size(), 9u);
    std::vector<std::string> expected;
    for (size_t i = 0; i + 1 < packets.size(); i++)
        if (packets[i]->packet.tags[ROVABUS_TAGID_CONTENT_SEEK_POINT].valid)
            expected.push_back("rp_svl\\=" +
                               std::to_string(packets[i]->packet.tags[ROVABUS_TAGID_CONTENT_SEEK_POINT].val.u32) +
                               "\\,rova_dr_cmd\\=rp_rcvp");
    expected.push_back("rova_dr_cmd\\=rp_rcvd\\,rp_svl\\=3000");
    routeAll(packets);
    auto lines = opsLines();
    ASSERT_EQ(expected.size(), lines.size());
    for (size_t i = 0; i < lines.size(); i++) {
        EXPECT_EQ(lines[i].size() - expected[i].size(), lines[i].rfind(expected[i])) << lines[i];
        EXPECT_NE(std::string::npos, lines[i].find("rp_txi=" + std::to_string(5 + i) + ",")) << lines[i];
    }
    EXPECT_EQ(content, read_file(path("inbox/seek.bin")));
}

TEST_F(FsHandler, AbortAnnouncesCancelAndKeepsThePart)
{
    routeAll(encode(post("/box/42/in/part.bin", bytes_of(5000)), 3));
    EXPECT_EQ((std::vector<std::string>{"CANCEL " + note(path("inbox/part.bin"))}), notifications());
    EXPECT_EQ((std::vector<std::string>{"rp_abrt"}), answer_kinds(opsLines()));
    EXPECT_EQ(bytes_of(5000).substr(0, read_file(path("inbox/part.bin")).size()), read_file(path("inbox/part.bin")));
    EXPECT_GT(read_file(path("inbox/part.bin")).size(), 0u);
}

TEST_F(FsHandler, FailedCreationAnswersOnceAndAbortAddsNothing)
{
    write_file(path("inbox/blocker"), "a file where a folder is needed");
    routeAll(encode(post("/box/42/in/blocker/x.bin", bytes_of(2000)), 3));
    EXPECT_EQ((std::vector<std::string>{"uri_crt_err"}), answer_kinds(opsLines()));
    EXPECT_TRUE(notifications().empty());
    EXPECT_NE(std::string::npos, read_file(path("tracker")).find("DRFLOPER E "));
    EXPECT_EQ(0u, router->numBindings());
}

TEST_F(FsHandler, UnmappedPostAnswersResourceCreationErrorOnce)
{
    /* matches the inbox pattern, but the mapping file knows only box 42 */
    routeAll(encode(post("/box/43/in/x.bin", bytes_of(1000))));
    EXPECT_EQ((std::vector<std::string>{"uri_crt_err"}), answer_kinds(opsLines()));
    EXPECT_TRUE(notifications().empty());
    EXPECT_EQ(0u, router->numBindings());
}

TEST_F(FsHandler, PathsLeavingTheFolderAreRefused)
{
    ASSERT_EQ(0, symlink(path("outside").c_str(), path("inbox/link").c_str()));
    ASSERT_EQ(0, symlink(path("outside/target.txt").c_str(), path("inbox/leaf.txt").c_str()));
    struct Case {
        t_rbus_method method;
        std::string uri;
        std::vector<std::string> answers;
    } cases[] = {
        {ROVABUS_METHOD_POST, "/box/42/in/../outside/new.txt", {"bad_uri"}},
        {ROVABUS_METHOD_POST, "/box/42/in/sub/../../outside/new.txt", {"bad_uri"}},
        {ROVABUS_METHOD_POST, "/box/42/in/./x.txt", {"bad_uri"}},
        {ROVABUS_METHOD_POST, "/box/42/in/..\\outside\\new.txt", {"bad_uri"}},
        {ROVABUS_METHOD_POST, "/box/42/in/link/new.txt", {"bad_uri"}},
        {ROVABUS_METHOD_POST, "/box/42/in/link/target.txt", {"bad_uri"}},
        {ROVABUS_METHOD_POST, "/box/42/in/leaf.txt", {"uri_crt_err"}},
        {ROVABUS_METHOD_GET, "/box/42/in/../outside/target.txt", {"bad_uri"}},
        {ROVABUS_METHOD_GET, "/box/42/in/link/target.txt", {"bad_uri"}},
        {ROVABUS_METHOD_GET, "/box/42/in/leaf.txt", {"unavl_uri"}},
        {ROVABUS_METHOD_DELETE, "/box/42/in/../outside/target.txt", {"bad_uri"}},
        {ROVABUS_METHOD_DELETE, "/box/42/in/link/target.txt", {"bad_uri"}},
    };
    for (auto &c : cases) {
        write_file(path("ops.log"), "");
        routeAll(encode(msg(c.method, c.uri, "evil")));
        EXPECT_EQ(c.answers, answer_kinds(opsLines())) << c.uri;
        EXPECT_EQ(0u, router->numBindings()) << c.uri;
    }
    /* a zero byte inside the URI tag: the encoder is given a marker, replaced on the wire */
    write_file(path("ops.log"), "");
    auto packets = encode(post("/box/42/in/okX/../../../outside/new.txt", "evil"));
    t_rbus_tag &uri_tag = packets[0]->packet.tags[ROVABUS_TAGID_RELATIVE_URI];
    const_cast<char *>(uri_tag.val.str)[14] = '\0';
    routeAll(packets);
    EXPECT_EQ((std::vector<std::string>{"bad_uri"}), answer_kinds(opsLines()));

    EXPECT_EQ("keep", read_file(path("outside/target.txt")));
    EXPECT_EQ(PQS_NOT_FOUND, acc_is_a_file(path("outside/new.txt").c_str()));
    EXPECT_EQ(PQS_NOT_FOUND, acc_is_a_file(path("x.txt").c_str()));
    EXPECT_TRUE(notifications().empty());
}

TEST_F(FsHandler, GetOfAnEmptyFileAnswersSizeAndResponse)
{
    write_file(path("getresp_def"), "rp_mtd=6\n");
    write_file(path("inbox/empty.bin"), "");
    rbus_uri_handler_uninit();
    init();
    routeAll(encode(msg(ROVABUS_METHOD_GET, "/box/42/in/empty.bin")));
    auto lines = opsLines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("rp_rcvd", answer_kind(lines[0]));
    EXPECT_NE(std::string::npos, lines[0].find("rp_svl\\=0"));
    EXPECT_EQ("rp_dst=/box/42/in/empty.bin,rp_did=1,rp_sid=42,rp_ssn=s1,rp_txi=7,rp_src=" + path("inbox/empty.bin") +
                  ",rp_mtd=6",
              lines[1]);
}

TEST_F(FsHandler, GetResponseEscapesWhatComesFromTheBus)
{
    write_file(path("inbox/a,b=c.txt"), "12345");
    RbusOutMessage m = msg(ROVABUS_METHOD_GET, "/box/42/in/a,b=c.txt");
    m.session_name = "s,x=1\nrp_dst=/evil";
    routeAll(encode(m));
    auto lines = opsLines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("rp_ssn\\=s\\,x\\=1\\nrp_dst\\=/evil"));
    EXPECT_EQ("rp_dst=/box/42/in/a\\,b\\=c.txt,rp_did=1,rp_sid=42,rp_ssn=s\\,x\\=1\\nrp_dst\\=/evil,rp_txi=7,rp_src=" +
                  path("inbox/a\\,b\\=c.txt") + ",",
              lines[1]);
}

TEST_F(FsHandler, GetOfAMissingFile)
{
    routeAll(encode(msg(ROVABUS_METHOD_GET, "/box/42/in/none.bin")));
    EXPECT_EQ((std::vector<std::string>{"unavl_uri"}), answer_kinds(opsLines()));
}

TEST_F(FsHandler, DeleteOfAFileAndOfANonEmptyFolder)
{
    write_file(path("inbox/gone.bin"), "x");
    mkdir(path("inbox/full").c_str(), 0777);
    write_file(path("inbox/full/f"), "x");
    mkdir(path("inbox/empty").c_str(), 0777);
    routeAll(encode(msg(ROVABUS_METHOD_DELETE, "/box/42/in/gone.bin")));
    routeAll(encode(msg(ROVABUS_METHOD_DELETE, "/box/42/in/full")));
    routeAll(encode(msg(ROVABUS_METHOD_DELETE, "/box/42/in/empty")));
    auto lines = opsLines();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("rp_rcvd", answer_kind(lines[0]));
    EXPECT_EQ(std::string::npos, lines[0].find("rp_svl"));
    EXPECT_NE(std::string::npos, lines[1].find("rp_txi\\=7\\,dr_errc\\=" + std::to_string(ENOTEMPTY) +
                                               ",rova_dr_cmd=op_fail"));
    EXPECT_EQ("rp_rcvd", answer_kind(lines[2]));
    EXPECT_EQ(PQS_NOT_FOUND, acc_is_a_file(path("inbox/gone.bin").c_str()));
    EXPECT_EQ(PQS_YES, acc_is_a_folder(path("inbox/full").c_str()));
    EXPECT_EQ(PQS_NOT_FOUND, acc_is_a_folder(path("inbox/empty").c_str()));
}

TEST_F(FsHandler, OtherMethodsAreIllegalAndPutDoesNothing)
{
    RbusOutMessage ack = msg(ROVABUS_METHOD_POST_ACK, "/box/42/in/p.bin");
    ack.content = std::vector<unsigned char>(600, 'a');
    take_lines();
    routeAll(encode(ack));
    EXPECT_EQ((std::vector<std::string>{"ill_op"}), answer_kinds(opsLines()));
    EXPECT_TRUE(has_log(take_lines(), "ERROR", "urih",
                        "RbusRovaFileSystemUriHandler : handleRestOp : invalid op(ROVABUS_METHOD_POST_ACK)"));
    EXPECT_EQ(0u, router->numBindings());

    write_file(path("ops.log"), "");
    RbusOutMessage put = msg(ROVABUS_METHOD_PUT, "/box/42/in/p.bin");
    put.content = std::vector<unsigned char>(600, 'b');
    routeAll(encode(put));
    EXPECT_TRUE(opsLines().empty());
    EXPECT_TRUE(notifications().empty());
    EXPECT_EQ(PQS_NOT_FOUND, acc_is_a_file(path("inbox/p.bin").c_str()));
    EXPECT_EQ(0u, router->numBindings());
}

TEST(RbusFsSafePath, WalkRefusesLinksOnTheWay)
{
    TempDir d;
    mkdir((d / "base").c_str(), 0777);
    mkdir((d / "out").c_str(), 0777);
    ASSERT_EQ(0, symlink((d / "out").c_str(), (d / "base/l").c_str()));
    int fd = rbus_fs_open_below(d / "base", "l/f", O_WRONLY | O_CREAT, 0644, true);
    EXPECT_EQ(-1, fd);
    fd = rbus_fs_open_below(d / "base", "a/b/f", O_WRONLY | O_CREAT, 0644, true);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    close(fd);
    EXPECT_EQ(-1, rbus_fs_open_below(d / "base", "a/b/", O_WRONLY | O_CREAT, 0644, true));
    EXPECT_EQ(EISDIR, errno);
    EXPECT_EQ(-1, rbus_fs_remove_below(d / "base", "l/x", false));
    EXPECT_EQ(0, rbus_fs_remove_below(d / "base", "l", false)) << "the link itself goes";
    EXPECT_EQ(PQS_YES, acc_is_a_folder((d / "out").c_str()));
    EXPECT_TRUE(rbus_fs_stays_within(d / "base/", d / "base/new/deeper/f"));
    ASSERT_EQ(0, symlink((d / "out").c_str(), (d / "base/l2").c_str()));
    EXPECT_FALSE(rbus_fs_stays_within(d / "base/", d / "base/l2/f"));
    EXPECT_FALSE(rbus_fs_stays_within(d / "base/", d / "base/l2/x/y/f"));
}

} // namespace
