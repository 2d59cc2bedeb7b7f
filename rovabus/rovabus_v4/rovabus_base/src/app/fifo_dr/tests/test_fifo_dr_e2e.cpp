/* rbus_fifo_dr end to end: the program, its FIFOs and its box folder, with the central
 * controller played by this test. */
#include "app/fifo_dr/tests/fifo_dr_harness.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <random>
#include <set>

using namespace fifo_dr_test;

namespace {

std::string random_bytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = (char)(gen() & 0xFF);
    return s;
}

RbusOutMessage post(const std::string &uri, const std::string &content, uint32_t pipe = 0)
{
    RbusOutMessage m;
    m.method = ROVABUS_METHOD_POST;
    m.pipe_num = pipe;
    m.uri = uri;
    m.session_name = "s1";
    m.transaction_id = 7;
    m.content = std::vector<unsigned char>(content.begin(), content.end());
    return m;
}

/* The payloads of the notification records and whether the end record closed them. */
std::vector<std::string> notifications(const std::string &bytes, bool *ended)
{
    std::vector<std::string> out;
    size_t pos = 0;
    *ended = false;
    while (pos + 4 <= bytes.size()) {
        if (bytes.compare(pos, 4, std::string("end\0", 4)) == 0) {
            *ended = pos + 4 == bytes.size();
            break;
        }
        if (bytes.compare(pos, 4, std::string("cmd\0", 4)) != 0 || pos + 6 > bytes.size())
            break;
        size_t n = (unsigned char)bytes[pos + 4] + 256u * (unsigned char)bytes[pos + 5];
        out.push_back(bytes.substr(pos + 6, n));
        pos += 6 + n;
    }
    return out;
}

std::string note(const std::string &path)
{
    return path + "\n" + std::string(1, '\0');
}

/* The answer kind of an ops-logger line. */
std::string kind(const std::string &line)
{
    size_t p = line.find("rova_dr_cmd\\=");
    if (p == std::string::npos)
        return line.find(",rova_dr_cmd=op_fail") != std::string::npos ? "op_fail" : "";
    p += 13;
    size_t e = line.find("\\,", p);
    return line.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

std::vector<std::string> kinds(const std::vector<std::string> &lines)
{
    std::vector<std::string> out;
    for (auto &l : lines)
        out.push_back(kind(l));
    return out;
}

/* Every path below `dir` (files, folders, links), relative to it. */
void list_tree(const std::string &dir, const std::string &rel, std::set<std::string> &out)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string r = rel.empty() ? name : rel + "/" + name;
        out.insert(r);
        struct stat st;
        if (lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            list_tree(dir + "/" + name, r, out);
    }
    closedir(d);
}

/* The fixed message of the acknowledgement example, encoded by hand from the wire format:
 * a POST on pipe 0, one packet (BEGIN_END), dispatch id 1, sender id 1, session "s1",
 * transaction id 7 and 100 content bytes. */
RbusTsPacket hand_encoded_post(const std::string &uri, const std::string &content, uint32_t cc)
{
    RbusTsPacket p;
    p.fill(0xFF);
    size_t o = 0;
    p[o++] = 0x47;
    p[o++] = 0x40 | ((kBusPid >> 8) & 0x1F); /* payload-unit start, PID high bits */
    p[o++] = kBusPid & 0xFF;
    p[o++] = 0x10 | (cc & 0x0F);
    /* namespace 0, pipe 0, location BEGIN_END (3) in bits 14-16, method POST (1) in 17-20 */
    const uint32_t w = (0u << 0) | (0u << 2) | (3u << 14) | (1u << 17);
    p[o++] = w & 0xFF;
    p[o++] = (w >> 8) & 0xFF;
    p[o++] = (w >> 16) & 0xFF;
    p[o++] = 1; /* dispatch id, little-endian */
    p[o++] = 0;
    p[o++] = 1; /* sender id */
    p[o++] = 0;
    p[o++] = 1; /* relative URI: length with its zero byte */
    p[o++] = (unsigned char)(uri.size() + 1);
    for (char c : uri)
        p[o++] = (unsigned char)c;
    p[o++] = 0;
    p[o++] = 2; /* session name */
    p[o++] = 3;
    p[o++] = 's';
    p[o++] = '1';
    p[o++] = 0;
    p[o++] = 3; /* transaction id 7, little-endian */
    p[o++] = 7;
    p[o++] = 0;
    p[o++] = 0;
    p[o++] = 0;
    p[o++] = 6; /* content: length high byte first */
    p[o++] = (unsigned char)(content.size() >> 8);
    p[o++] = (unsigned char)(content.size() & 0xFF);
    for (char c : content)
        p[o++] = (unsigned char)c;
    p[o++] = 7; /* end of packet data */
    return p;
}

TEST(FifoDr, HandEncodedMessageIsStoredAndAcknowledgedAsTheExample)
{
    Box box;
    box.start();
    ASSERT_TRUE(box.connect());
    const std::string content = random_bytes(100, 1);
    const std::string uri = "/box/42/in/s1/f.bin";
    ASSERT_EQ(0x00, hand_encoded_post(uri, content, 0)[4]);
    ASSERT_EQ(0xC0, hand_encoded_post(uri, content, 0)[5]);
    ASSERT_EQ(0x02, hand_encoded_post(uri, content, 0)[6]);
    box.send({hand_encoded_post(uri, content, 0)});
    ASSERT_EQ(0, box.finish());

    EXPECT_EQ(content, read_file(box.path("inbox/s1/f.bin")));
    EXPECT_EQ("rp_dst=/ack,rp_did=1,rp_sid=42,rp_ssn=dummy,rp_txi=5,,rp_src=buf:rp_did\\=1\\,rp_bid\\=42\\,rp_ssn\\=s1\\,"
              "rp_txi\\=7\\,rova_dr_cmd\\=rp_rcvd\\,rp_svl\\=100\n",
              box.opsRaw());
    bool ended = false;
    EXPECT_EQ((std::vector<std::string>{note(box.path("inbox/s1/f.bin"))}), notifications(box.notfBytes(), &ended));
    EXPECT_TRUE(ended) << "the teardown ends the notification stream with the end record";
}

TEST(FifoDr, SmallAndLargeFilesAreStoredByteForByte)
{
    Box box;
    box.start();
    ASSERT_TRUE(box.connect());
    const std::string small = random_bytes(1000, 2);
    const std::string large = random_bytes(5 * 1024 * 1024 + 333, 3);
    const std::string other = random_bytes(20000, 4);
    box.send(box.encode(post("/box/42/in/small.bin", small)));

    /* the large message on pipe 1, another one on pipe 2 interleaved with it */
    RbusOutMessage big = post("/box/42/in/sess/large.bin", large, 1);
    big.seek_every = 5000;
    auto pa = box.encode(big);
    auto pb = box.encode(post("/box/42/in/other.bin", other, 2));
    ASSERT_GT(pa.size(), 30000u);
    std::vector<RbusTsPacket> mixed;
    for (size_t i = 0; i < pa.size(); i++) {
        mixed.push_back(pa[i]);
        if (i % 100 == 50 && i / 100 < pb.size())
            mixed.push_back(pb[i / 100]);
    }
    for (size_t j = pa.size() / 100 + 1; j < pb.size(); j++)
        mixed.push_back(pb[j]);
    box.send(mixed);
    ASSERT_EQ(0, box.finish());

    EXPECT_TRUE(small == read_file(box.path("inbox/small.bin")));
    EXPECT_TRUE(large == read_file(box.path("inbox/sess/large.bin")));
    EXPECT_TRUE(other == read_file(box.path("inbox/other.bin")));
    auto lines = box.opsLines();
    std::vector<std::string> final_lines;
    int progress = 0;
    for (auto &l : lines) {
        if (kind(l) == "rp_rcvp")
            progress++;
        else
            final_lines.push_back(l);
    }
    /* packets 0, 5000, 10000, ... carry a seek point; the last one is acknowledged in full */
    EXPECT_EQ((int)((pa.size() - 2) / 5000 + 1), progress);
    ASSERT_EQ(3u, final_lines.size());
    EXPECT_NE(std::string::npos, final_lines[0].find("rp_rcvd\\,rp_svl\\=1000"));
    EXPECT_NE(std::string::npos, final_lines[1].find("rp_rcvd\\,rp_svl\\=20000"));
    EXPECT_NE(std::string::npos, final_lines[2].find("rp_rcvd\\,rp_svl\\=" + std::to_string(large.size())));
    bool ended = false;
    EXPECT_EQ((std::vector<std::string>{note(box.path("inbox/small.bin")), note(box.path("inbox/other.bin")),
                                        note(box.path("inbox/sess/large.bin"))}),
              notifications(box.notfBytes(), &ended));
    EXPECT_TRUE(ended);
}

TEST(FifoDr, MessagesForOthersOrFromOthersAreNotStored)
{
    Box box;
    write_file(box.path("groups/9"), "");
    box.start();
    ASSERT_TRUE(box.connect());
    RbusOutMessage other_group = post("/box/42/in/did7.bin", "x");
    other_group.dispatch_id = 7;
    RbusOutMessage other_sender = post("/box/42/in/sid2.bin", "x");
    other_sender.sender_id = 2;
    RbusOutMessage group = post("/box/42/in/did9.bin", "nine");
    group.dispatch_id = 9;
    box.send(box.encode(other_group));
    box.send(box.encode(other_sender));
    box.send(box.encode(group));
    ASSERT_EQ(0, box.finish());

    std::set<std::string> inbox;
    list_tree(box.path("inbox"), "", inbox);
    EXPECT_EQ((std::set<std::string>{"did9.bin"}), inbox);
    EXPECT_EQ((std::vector<std::string>{"rp_rcvd"}), kinds(box.opsLines()));
    EXPECT_NE(std::string::npos, box.log().find("dropping message from sender id 2"));
}

TEST(FifoDr, PathsOutsideTheInboxAreRefused)
{
    Box box;
    write_file(box.path("outside/target.txt"), "keep");
    symlink(box.path("outside").c_str(), box.path("inbox/link").c_str());
    symlink(box.path("outside/target.txt").c_str(), box.path("inbox/leaf.txt").c_str());
    std::set<std::string> before;
    list_tree(box.root.path(), "", before);
    box.start();
    ASSERT_TRUE(box.connect());
    for (const char *uri : {"/box/42/in/../outside/a.txt", "/box/42/in/x/../../../escape.txt",
                            "/box/42/in/..\\outside\\b.txt", "/box/42/in/link/c.txt", "/box/42/in/link/target.txt"})
        box.send(box.encode(post(uri, "evil")));
    box.send(box.encode(post("/box/42/in/leaf.txt", "evil")));
    RbusOutMessage del = post("/box/42/in/../outside/target.txt", "");
    del.method = ROVABUS_METHOD_DELETE;
    del.content.reset();
    box.send(box.encode(del));
    ASSERT_EQ(0, box.finish());

    EXPECT_EQ((std::vector<std::string>{"bad_uri", "bad_uri", "bad_uri", "bad_uri", "bad_uri", "uri_crt_err", "bad_uri"}),
              kinds(box.opsLines()));
    EXPECT_EQ("keep", read_file(box.path("outside/target.txt")));
    std::set<std::string> after;
    list_tree(box.root.path(), "", after);
    for (auto &p : after) {
        if (!before.count(p)) {
            EXPECT_TRUE(p == "tracker" || p == "stdout.log" || p == "stderr.log") << "new path " << p;
        }
    }
    bool ended = false;
    EXPECT_TRUE(notifications(box.notfBytes(), &ended).empty());
}

TEST(FifoDr, DescriptorsAreClosedOnExec)
{
    Box box;
    box.start();
    ASSERT_TRUE(box.connect());
    /* one file announced (the notification FIFO is then open), one being stored */
    box.send(box.encode(post("/box/42/in/first.bin", "1")));
    auto packets = box.encode(post("/box/42/in/open.bin", random_bytes(100000, 5)));
    box.send(std::vector<RbusTsPacket>(packets.begin(), packets.begin() + 10));
    bool storing = false;
    for (int i = 0; i < 2000 && !storing; i++) {
        storing = read_file(box.path("tracker")).find("DRFLOPNS D ") != std::string::npos &&
                  read_file(box.path("tracker")).find("open.bin") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(storing);

    const std::string fd_dir = "/proc/" + std::to_string(box.pid()) + "/fd";
    std::set<std::string> targets;
    DIR *d = opendir(fd_dir.c_str());
    ASSERT_NE(nullptr, d);
    while (struct dirent *e = readdir(d)) {
        int fd = atoi(e->d_name);
        if (e->d_name[0] == '.' || fd <= 2)
            continue;
        char target[4096] = {0};
        ssize_t n = readlink((fd_dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        targets.insert(n > 0 ? std::string(target, (size_t)n) : "?");
        std::ifstream info("/proc/" + std::to_string(box.pid()) + "/fdinfo/" + e->d_name);
        std::string key, flags;
        while (info >> key >> flags && key != "flags:")
            ;
        EXPECT_TRUE(std::stoul(flags, nullptr, 8) & O_CLOEXEC) << "fd " << fd << " -> " << target;
    }
    closedir(d);
    for (const char *p : {"ops.fifo", "notf.fifo", "dr.fifo", "tracker", "inbox/open.bin"})
        EXPECT_TRUE(targets.count(box.path(p))) << p << " is not open";

    box.send(std::vector<RbusTsPacket>(packets.begin() + 10, packets.end()));
    ASSERT_EQ(0, box.finish());
    EXPECT_EQ(100000u, read_file(box.path("inbox/open.bin")).size());
}

TEST(FifoDr, BoxUuidNeverReachesTheLog)
{
    Box box;
    box.env["ROVABUS_ROVA_LOG_REST_PACKETS"] = "2"; /* every packet, with its content */
    box.start();
    ASSERT_TRUE(box.connect());
    RbusOutMessage g = post("/box/42/groups/member/12", "uuid=" + box.uuid);
    box.send(box.encode(g));
    box.send(box.encode(post("/box/42/in/plain.bin", "visible")));
    ASSERT_EQ(0, box.finish());
    const std::string log = box.log();
    EXPECT_NE(std::string::npos, log.find("RP_IN,")) << log;
    EXPECT_NE(std::string::npos, log.find("co:7=visible")) << "content of other messages is still logged";
    EXPECT_EQ(std::string::npos, log.find(box.uuid.substr(0, 8))) << log;
    EXPECT_EQ(std::string::npos, read_file(box.path("tracker")).find(box.uuid.substr(0, 8)));
}

TEST(FifoDr, DroppedInputIsReadAndDiscarded)
{
    Box box;
    box.env["ROVABUS_ROVA_FIFO_DR_DROP_INPUT"] = "1";
    box.start();
    ASSERT_TRUE(box.connect());
    box.send(box.encode(post("/box/42/in/dropped.bin", "x")));
    ASSERT_EQ(0, box.finish());
    std::set<std::string> inbox;
    list_tree(box.path("inbox"), "", inbox);
    EXPECT_TRUE(inbox.empty());
    EXPECT_TRUE(box.opsLines().empty());
    EXPECT_NE(std::string::npos, box.log().find("Input mpeg-ts packets will be dropped and thus will not processed"));
}

TEST(FifoDr, LostNotificationReaderEndsTheProgramWith23)
{
    Box box;
    box.start();
    ASSERT_TRUE(box.connect());
    box.send(box.encode(post("/box/42/in/one.bin", "1")));
    for (int i = 0; i < 2000 && box.notfBytes().empty(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(box.notfBytes().empty());
    box.stopNotificationReader();
    box.send(box.encode(post("/box/42/in/two.bin", "2")));
    EXPECT_EQ(23, box.finish());
    const std::string log = box.log();
    EXPECT_NE(std::string::npos, log.find("RbusFileSystemUriHandler : ERROR DURING FILE CREATION NOTIFICATION")) << log;
    EXPECT_NE(std::string::npos, log.find("[rbus_dr_exception] rbus_dr_exception> ERROR DURING FILE CREATION "
                                          "NOTIFICATION"));
    EXPECT_NE(std::string::npos, log.find("Closing down shutters"));
}

struct StatusCase {
    const char *name;
    int status;
    bool notifications_ended; /* the notification writer was set up, so its end record went out */
};

class ExitStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatus, DocumentedStatuses)
{
    const std::string name = GetParam().name;
    Box box;
    if (name == "missing variable")
        box.env.erase("ROVABUS_ROVA_TRACKER_PATH");
    else if (name == "no box id")
        unlink(box.path("selfid/42").c_str());
    else if (name == "tracker not writable")
        box.env["ROVABUS_ROVA_TRACKER_PATH"] = box.path("no/such/folder/tracker");
    else if (name == "no notification fifo")
        unlink(box.path("notf.fifo").c_str());
    else if (name == "duplicate uri spec")
        box.env["ROVABUS_OPS_ROVA_OUTBOX_URI"] = box.env["ROVABUS_OPS_ROVA_INBOX_URI"];
    box.start();
    int status;
    if (name == "writer closed without end record") {
        ASSERT_TRUE(box.connect());
        status = box.finish(false);
    } else if (name == "signal") {
        ASSERT_TRUE(box.connect());
        box.send(box.encode(post("/box/42/in/a.bin", "a")));
        kill(box.pid(), SIGTERM);
        status = box.finish(false);
        EXPECT_NE(std::string::npos, box.log().find("BACKTRACE> ")) << box.log();
        EXPECT_NE(std::string::npos, box.log().find("*** Cleanly closing for signal (15)"));
    } else {
        status = box.wait();
    }
    EXPECT_EQ(GetParam().status, status) << name << "\n" << box.log();
    bool ended = false;
    notifications(box.notfBytes(), &ended);
    EXPECT_EQ(GetParam().notifications_ended, ended) << name;
    EXPECT_NE(std::string::npos, box.log().find("Closing down shutters")) << name;
}

INSTANTIATE_TEST_SUITE_P(FifoDr, ExitStatus,
                         ::testing::Values(StatusCase{"missing variable", 1, false},
                                           StatusCase{"no box id", 2, false},
                                           StatusCase{"tracker not writable", 3, false},
                                           StatusCase{"no notification fifo", 5, false},
                                           StatusCase{"duplicate uri spec", 1, true},
                                           StatusCase{"writer closed without end record", 7, true},
                                           StatusCase{"signal", 21, true}),
                         [](const ::testing::TestParamInfo<StatusCase> &info) {
                             std::string n = info.param.name;
                             for (auto &c : n)
                                 if (!isalnum((unsigned char)c))
                                     c = '_';
                             return n;
                         });

} // namespace
