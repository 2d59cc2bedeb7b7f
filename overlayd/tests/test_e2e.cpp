/* The overlayd program on a simulated board: the system's command texts go in through its
 * queue, and what each graphics plane showed is checked frame by frame from the planes'
 * recordings (every pan puts a frame on air, and the model records it).
 * Runs in an IPC namespace of its own. */
#include "overlay_test_util.h"
#include "tvo_fbdev.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <mqueue.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>

#ifndef OVERLAYD_BIN
#error "OVERLAYD_BIN names the program under test"
#endif

using namespace overlay_test;

namespace {

constexpr const char *kQueue = "/com.telvo.rova.overlayd";
constexpr int kW = 16, kH = 8; /* every test image */

/* The images of the test: an asset kind (high byte of the colour's green-blue word) and a
 * frame number (low byte), at the origin of their asset. */
enum Kind : uint32_t { LOGO = 0x10, BUG = 0x20, SQUEEZE = 0x30, SUB = 0x40, LIVE = 0x50, DOT = 0x60, SECRET = 0x70 };

uint32_t colour(Kind k, int frame)
{
    return 0xFF000000u | ((uint32_t)k << 8) | (uint32_t)frame;
}

struct Place {
    Kind kind;
    int layer, x, y;
};
const Place kPlaces[] = {
    {LOGO, 1, 100, 100}, {BUG, 1, 108, 104}, {SQUEEZE, 0, 300, 200}, {SUB, 2, 200, 500},
    {LIVE, 2, 40, 40},   {DOT, 0, 600, 20},  {SECRET, 0, 0, 0},
};

const Place &place(Kind k)
{
    for (const auto &p : kPlaces)
        if (p.kind == k)
            return p;
    abort();
}

long long wall_us()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (long long)tv.tv_sec * 1000000 + tv.tv_usec;
}

/* What one recorded frame of a plane showed: for each image place, the frame number of
 * the image there (-1 none), and whether every lit pixel belongs to a whole image. */
struct Shown {
    long long wall;
    uint64_t vsync;
    std::map<Kind, int> frame;
    bool clean = true;
    std::string why;
};

class Board : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.write("/etc/board.conf", "bugsdir=/mnt/ops/bugs\nsplicer_output_mode=576i\n");
        asset("logo", "path=logo_%02d.tga\nframes=10\nprio=5\nlayer=1\nrep=2\ndurms=1200\ncookie=station\n", LOGO, 10,
              "logo_%02d.tga");
        asset("bug", "path=bug_%d.tga\nframes=4\nprio=9\nlayer=1\nrep=0\ndur=0\n", BUG, 4, "bug_%d.tga");
        asset("squeeze", "path=sq_%02d.tga\nframes=5\nprio=2\nlayer=0\nrep=0\n", SQUEEZE, 5, "sq_%02d.tga");
        asset("sub_eng_576i_AD1", "# subtitle pictures\npath=sub_%04d.tga\nlayer=2\nprio=1\nrep=1\n", SUB, 6,
              "sub_%04d.tga");
        asset("live", "path=live_%d.tga\nframes=1\nprio=3\nlayer=2\nrep=0\ndur=0\n", LIVE, 1, "live_%d.tga");
        asset("dot", "path=dot_%d.tga\nframes=1\nprio=1\nlayer=0\nrep=0\ndur=0\n", DOT, 1, "dot_%d.tga");
        /* valid files outside the graphics folder that crafted commands would reach */
        for (const char *dir : {"/etc", "/mnt/etc"}) {
            root.write(std::string(dir) + "/meta.txt", "path=secret_%02d.tga\nframes=1\nlayer=0\nrep=0\ndur=0\n");
            write_file(root.at(std::string(dir) + "/secret_00.tga"), solid_tga(kW, kH, 0, 0, colour(SECRET, 0)));
        }
        root.mkdirs("/rec");
    }
    void asset(const std::string &id, const std::string &meta, Kind k, int images, const char *pattern)
    {
        root.write("/mnt/ops/bugs/" + id + "/meta.txt", meta);
        const Place &p = place(k);
        for (int i = 0; i < images; i++) {
            char name[64];
            snprintf(name, sizeof name, pattern, i);
            write_file(root.at("/mnt/ops/bugs/" + id + "/" + name), solid_tga(kW, kH, (unsigned)p.x, (unsigned)p.y, colour(k, i)));
        }
    }

    void start()
    {
        err_path = root.dir() + "/overlayd.err";
        pid = fork();
        if (pid == 0) {
            int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 2);
            int out = open((root.dir() + "/overlayd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            setenv("TVO_FB_RECORD", root.at("/rec").c_str(), 1);
            execl(OVERLAYD_BIN, "overlayd", (char *)nullptr);
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        auto t0 = std::chrono::steady_clock::now();
        while ((q = mq_open(kQueue, O_WRONLY | O_NONBLOCK)) == (mqd_t)-1) {
            ASSERT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10)) << "no command queue";
            ASSERT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "overlayd ended at start";
            usleep(10 * 1000);
        }
    }
    /* As the system's senders do: non-blocking, one text with its NUL. The queue has the
     * system's default depth, so a burst waits for room as separate senders would. */
    void send(const std::string &text, unsigned prio = 0)
    {
        for (int i = 0; i < 200; i++) {
            struct mq_attr a;
            if (mq_getattr(q, &a) == 0 && a.mq_curmsgs < a.mq_maxmsg)
                break;
            usleep(5 * 1000);
        }
        ASSERT_EQ(mq_send(q, text.c_str(), text.size() + 1, prio), 0) << text;
        sent[text] = wall_us();
    }
    int finish()
    {
        send("action=quit");
        int st = 0;
        auto t0 = std::chrono::steady_clock::now();
        while (waitpid(pid, &st, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(15)) {
                kill(pid, SIGKILL);
                waitpid(pid, &st, 0);
                return -1;
            }
            usleep(20 * 1000);
        }
        pid = -1;
        mq_close(q);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    void TearDown() override
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        mq_unlink(kQueue);
    }
    /* Polls `cond` until it holds, for up to `limit_ms`. */
    template <typename F>
    static bool wait_for(F cond, int limit_ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            usleep(5 * 1000);
        }
        return true;
    }
    std::string switch_state(int layer)
    {
        return read_text(root.at("/sys/devices/platform/vpss/graphics" + std::to_string(layer) + "/enabled")).substr(0, 1);
    }
    /* every recorded frame of a plane, read back as the images it shows */
    std::vector<Shown> frames(int plane)
    {
        std::vector<Shown> out;
        FILE *f = fopen(root.at("/rec/fb" + std::to_string(plane) + ".rec").c_str(), "rb");
        EXPECT_NE(f, nullptr);
        if (!f)
            return out;
        tvo_fbdev_frame fr{};
        int rc;
        while ((rc = tvo_fbdev_record_next(f, &fr)) == 1)
            out.push_back(read_frame(fr, plane));
        EXPECT_EQ(rc, 0) << "broken record";
        tvo_fbdev_frame_release(&fr);
        fclose(f);
        return out;
    }
    static Shown read_frame(const tvo_fbdev_frame &fr, int plane)
    {
        Shown s;
        s.wall = (long long)fr.hdr.wall_us;
        s.vsync = fr.hdr.vsync;
        const unsigned w = fr.hdr.xres, h = fr.hdr.yres;
        auto px = [&](int x, int y) { return fr.pixels[(size_t)y * w + (size_t)x]; };
        /* which image of each place is shown: any pixel of its kind in its rectangle (a
         * higher image may cover part of it) */
        for (const auto &p : kPlaces) {
            if (p.layer != plane)
                continue;
            int frame = -1;
            for (int y = 0; y < kH; y++)
                for (int x = 0; x < kW; x++) {
                    uint32_t v = px(p.x + x, p.y + y);
                    if (v && ((v >> 8) & 0xFFFF) == (uint32_t)p.kind) {
                        if (frame >= 0 && frame != (int)(v & 0xFF)) {
                            s.clean = false;
                            s.why = "two images of one sequence";
                        }
                        frame = (int)(v & 0xFF);
                    }
                }
            s.frame[p.kind] = frame;
        }
        /* every lit pixel belongs to a shown image at its place; no holes in them */
        for (unsigned y = 0; y < h && s.clean; y++) {
            for (unsigned x = 0; x < w; x++) {
                uint32_t v = px((int)x, (int)y);
                bool inside_shown = false, owned = false;
                for (const auto &p : kPlaces) {
                    if (p.layer != plane || s.frame[p.kind] < 0)
                        continue;
                    if ((int)x >= p.x && (int)x < p.x + kW && (int)y >= p.y && (int)y < p.y + kH) {
                        inside_shown = true;
                        owned |= v == colour(p.kind, s.frame[p.kind]);
                    }
                }
                if ((v && !owned) || (!v && inside_shown)) {
                    s.clean = false;
                    s.why = std::string(v ? "stray pixel" : "hole") + " at " + std::to_string(x) + "," +
                            std::to_string(y);
                    break;
                }
            }
        }
        return s;
    }

    TempRoot root;
    pid_t pid = -1;
    mqd_t q = (mqd_t)-1;
    std::string err_path;
    std::map<std::string, long long> sent;
};

/* The frames (in record order) that show an image of `k`, with its frame numbers. */
std::vector<std::pair<long long, int>> showing(const std::vector<Shown> &fs, Kind k)
{
    std::vector<std::pair<long long, int>> v;
    for (const auto &s : fs) {
        auto it = s.frame.find(k);
        if (it != s.frame.end() && it->second >= 0)
            v.push_back({s.wall, it->second});
    }
    return v;
}

/* The numbers shown, each run of repeats counted once. */
std::vector<int> steps(const std::vector<std::pair<long long, int>> &v)
{
    std::vector<int> out;
    for (const auto &p : v)
        if (out.empty() || out.back() != p.second)
            out.push_back(p.second);
    return out;
}

/* 1 when `seen` is `want` with some elements left out (frames dropped under load). */
bool subsequence(const std::vector<int> &seen, const std::vector<int> &want)
{
    size_t j = 0;
    for (int s : seen) {
        while (j < want.size() && want[j] != s)
            j++;
        if (j == want.size())
            return false;
        j++;
    }
    return true;
}

/* Milliseconds that image `frame` of `k` stayed on air from its first frame: until the
 * first later frame of the plane that does not show it. -1 when never shown. */
long long on_air_ms(const std::vector<Shown> &fs, Kind k, int frame)
{
    for (size_t i = 0; i < fs.size(); i++) {
        auto it = fs[i].frame.find(k);
        if (it == fs[i].frame.end() || it->second != frame)
            continue;
        size_t j = i;
        while (j < fs.size() && fs[j].frame.at(k) == frame)
            j++;
        if (j == fs.size())
            return -1;
        return (fs[j].wall - fs[i].wall) / 1000;
    }
    return -1;
}

std::vector<int> cycle(int n, int len)
{
    std::vector<int> v;
    for (int i = 0; i < len; i++)
        v.push_back(i % n);
    return v;
}

TEST_F(Board, SequencesOnThePlanesFrameByFrame)
{
    start();
    /* the renderer aligns with the vertical sync first */
    usleep(300 * 1000);
    int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(inotify_add_watch(in, root.at("/etc").c_str(), IN_OPEN), 0);
    ASSERT_GE(inotify_add_watch(in, root.at("/mnt/etc").c_str(), IN_OPEN), 0);

    /* a station logo (meta.txt gives everything) and a bug above it, on plane 1 */
    send("action=seq_start, assetid=logo, seq_id=LOGO");
    send("action=seq_start, assetid=bug, seq_id=BUG");
    /* the player's squeeze graphics, starting one second from now, on plane 0 */
    long long sq_start = wall_us() + 1000000;
    send("action=seq_start, assetid=squeeze, durms=600, seq_id=DVE_AD1, start_time=" +
         std::to_string(sq_start / 1000000) + "." + std::to_string(sq_start % 1000000));
    /* graphics shown only while the programme is live */
    send("action=seq_start, assetid=live, seq_id=LIVE, liveon=1");
    /* crafted commands: asset ids out of the graphics folder, patterns as formats or paths */
    send("action=seq_start, assetid=../../etc, seq_id=EVIL1, frames=1, layer=0, rep=0, dur=0");
    send("action=seq_start, assetid=../../../etc, seq_id=EVIL2, frames=1, layer=0, rep=0, dur=0");
    send("action=seq_start, assetid=logo, seq_id=EVIL3, path=%s%s%s%s%n");
    send("action=seq_start, assetid=logo, seq_id=EVIL4, path=../../../../etc/secret_%02d.tga");
    send("action=seq_start, assetid=logo, seq_id=EVIL5, path=/etc/secret_%02d.tga");
    /* a loop shorter than one frame: the frame computation would divide by zero */
    send("action=seq_start, assetid=squeeze, seq_id=DIV0, loop_durms=0, durms=400");

    usleep(300 * 1000);
    /* two subtitle pictures, as the burn-in sends them */
    send("action=seq_stop, seq_id=sub_eng_576i_AD1\n");
    send("action=seq_start, assetid=sub_eng_576i_AD1, seq_id=sub_eng_576i_AD1, durms=400, frames=1, stframe=3");
    usleep(600 * 1000);
    send("action=seq_stop, seq_id=sub_eng_576i_AD1\n");
    send("action=seq_start, assetid=sub_eng_576i_AD1, seq_id=sub_eng_576i_AD1, durms=400, frames=1, stframe=4");
    usleep(700 * 1000);
    send("action=seq_stop, seq_id=BUG");
    send("action=disable_layer, layer=0");
    EXPECT_TRUE(wait_for([&] { return switch_state(0) == "0"; }, 2000)) << "layer 0 was not switched off";
    send("action=enable_layer, layer=0");
    EXPECT_TRUE(wait_for([&] { return switch_state(0) == "1"; }, 2000)) << "layer 0 was not switched on";

    /* the loop player switches to live and back */
    send("action=set_liveon_mode, liveon=1", 1);
    usleep(500 * 1000);
    send("action=set_liveon_mode, liveon=0", 1);
    usleep(200 * 1000);

    /* twenty at once, and a twenty-first */
    send("action=seq_stop_all");
    usleep(200 * 1000);
    for (int i = 1; i <= 20; i++)
        send("action=seq_start, assetid=dot, seq_id=DOT" + std::to_string(i));
    send("action=seq_start, assetid=dot, seq_id=DOT21");
    usleep(300 * 1000);
    send("action=seq_stop_all");
    usleep(200 * 1000);

    EXPECT_EQ(finish(), 0) << "quit ends the daemon normally";
    std::string log = read_text(err_path);

    /* ---- plane 1: the logo under the bug ---- */
    auto p1 = frames(1);
    ASSERT_GT(p1.size(), 30u);
    for (const auto &s : p1)
        ASSERT_TRUE(s.clean) << s.why << " at " << s.wall;
    auto logo = showing(p1, LOGO);
    ASSERT_FALSE(logo.empty());
    auto logo_steps = steps(logo);
    EXPECT_TRUE(subsequence(logo_steps, cycle(10, 20))) << "images in order, two loops";
    EXPECT_GE(logo_steps.size(), 16u) << "most of the 20 image changes were on air";
    EXPECT_EQ(logo.front().second, 0);
    EXPECT_EQ(logo.back().second, 9) << "the last image is held until the duration ends";
    EXPECT_NEAR((logo.back().first - logo.front().first) / 1000 + 40, 1200, 120) << "durms=1200: 30 frames";
    EXPECT_NEAR((logo.front().first - sent["action=seq_start, assetid=logo, seq_id=LOGO"]) / 1000, 160, 80)
        << "on air 160 ms after the command";
    /* frame by frame: each frame shows the image due at its time (one frame of slack) */
    auto due = [](long long f) { return f < 0 ? 0 : f < 20 ? (int)(f % 10) : 9; };
    for (const auto &p : logo) {
        long long f = (p.first - logo.front().first + 20000) / 40000;
        EXPECT_TRUE(p.second == due(f) || p.second == due(f - 1) || p.second == due(f + 1))
            << "frame " << f << " shows image " << p.second;
    }
    EXPECT_FALSE(logo.back().first > logo.front().first + 1400000) << "not shown after its end";

    auto bug = showing(p1, BUG);
    ASSERT_FALSE(bug.empty());
    EXPECT_TRUE(subsequence(steps(bug), cycle(4, 400)));
    long long bug_stop = sent["action=seq_stop, seq_id=BUG"];
    EXPECT_LT(bug.back().first, bug_stop + 300000) << "the bug ended at its seq_stop";
    EXPECT_GT(bug.back().first, bug_stop - 100000);
    /* priority: where both lie the bug (priority 9) covers the logo (priority 5) */
    int overlap_frames = 0;
    FILE *f1 = fopen(root.at("/rec/fb1.rec").c_str(), "rb");
    ASSERT_NE(f1, nullptr);
    tvo_fbdev_frame fr{};
    while (tvo_fbdev_record_next(f1, &fr) == 1) {
        Shown s = read_frame(fr, 1);
        if (s.frame[BUG] < 0 || s.frame[LOGO] < 0)
            continue;
        overlap_frames++;
        for (int y = 104; y < 108; y++)
            for (int x = 108; x < 116; x++)
                ASSERT_EQ(fr.pixels[y * fr.hdr.xres + x], colour(BUG, s.frame[BUG])) << x << "," << y;
        ASSERT_EQ(fr.pixels[100 * fr.hdr.xres + 100], colour(LOGO, s.frame[LOGO]));
    }
    tvo_fbdev_frame_release(&fr);
    fclose(f1);
    EXPECT_GT(overlap_frames, 20);

    /* ---- plane 0: the squeeze at its start time, the dots ---- */
    auto p0 = frames(0);
    for (const auto &s : p0)
        ASSERT_TRUE(s.clean) << s.why;
    auto sq = showing(p0, SQUEEZE);
    ASSERT_FALSE(sq.empty());
    EXPECT_GE(sq.front().first, sq_start + 160000 - 20000) << "not before its start time";
    EXPECT_LE(sq.front().first, sq_start + 160000 + 200000);
    EXPECT_EQ(sq.front().second, 0);
    EXPECT_NEAR((sq.back().first - sq.front().first) / 1000 + 40, 600, 100) << "durms=600";
    EXPECT_TRUE(subsequence(steps(sq), cycle(5, 15)));
    EXPECT_FALSE(showing(p0, DOT).empty());
    EXPECT_TRUE(showing(p0, SECRET).empty()) << "a file outside the graphics folder went on air";

    /* ---- plane 2: two subtitle pictures, the live-on graphics ---- */
    auto p2 = frames(2);
    for (const auto &s : p2)
        ASSERT_TRUE(s.clean) << s.why;
    auto sub = showing(p2, SUB);
    ASSERT_FALSE(sub.empty());
    EXPECT_EQ(steps(sub), (std::vector<int>{3, 4}));
    EXPECT_NEAR(on_air_ms(p2, SUB, 3), 400, 80) << "durms=400";
    EXPECT_NEAR(on_air_ms(p2, SUB, 4), 400, 80);
    long long sub3 = sub.front().first;
    EXPECT_NEAR((sub3 - sent["action=seq_start, assetid=sub_eng_576i_AD1, seq_id=sub_eng_576i_AD1, durms=400, "
                            "frames=1, stframe=3"]) / 1000,
                160, 80);
    auto live = showing(p2, LIVE);
    ASSERT_FALSE(live.empty());
    long long on = sent["action=set_liveon_mode, liveon=1"], off = sent["action=set_liveon_mode, liveon=0"];
    EXPECT_GE(live.front().first, on) << "hidden while the mode was 0";
    EXPECT_LE(live.front().first, on + 300000);
    EXPECT_NEAR(on_air_ms(p2, LIVE, 0), (off - on) / 1000, 80) << "hidden again when the mode went back";

    /* ---- the log ---- */
    auto count = [&](const std::string &t) {
        size_t n = 0;
        for (size_t p = log.find(t); p != std::string::npos; p = log.find(t, p + 1))
            n++;
        return n;
    };
    EXPECT_EQ(count("Maximum number of sequnces reached; rejecting new sequence"), 1u) << log;
    EXPECT_EQ(count("Playing Seq Id DOT"), 20u);
    EXPECT_EQ(count("Seq Id LOGO played. Cookie station Asset Id logo"), 1u);
    EXPECT_EQ(count("Invalid asset id ../../etc"), 1u);
    EXPECT_EQ(count("Invalid asset id ../../../etc"), 1u);
    EXPECT_EQ(count("Invalid file name pattern"), 3u);
    EXPECT_EQ(count("Invalid sequence length"), 1u) << "a loop shorter than a frame is refused";
    EXPECT_EQ(count("Switch to state liveon=1 from liveon=0"), 1u);
    EXPECT_EQ(count("Switch to state liveon=0 from liveon=1"), 1u);
    EXPECT_EQ(count("Playing Seq Id EVIL"), 0u);

    char buf[4096];
    EXPECT_LT(read(in, buf, sizeof buf), 0) << "a file outside the graphics folder was opened";
    close(in);
}

/* Asset files that are no regular files (a FIFO without a writer, a folder) are refused at
 * once: neither the command loop (meta.txt) nor the scene manager (an image) waits on them,
 * and quit is still read. */
TEST_F(Board, AssetFilesThatAreNoRegularFilesNeverHoldTheDaemon)
{
    root.mkdirs("/mnt/ops/bugs/fifometa");
    ASSERT_EQ(mkfifo(root.at("/mnt/ops/bugs/fifometa/meta.txt").c_str(), 0644), 0);
    root.mkdirs("/mnt/ops/bugs/dirmeta/meta.txt");
    /* a FIFO image above the dot: the dot is drawn, the scene's drawing stops at the FIFO */
    root.write("/mnt/ops/bugs/fifoimg/meta.txt", "path=img_%d.tga\nframes=1\nprio=9\nlayer=0\nrep=0\n");
    ASSERT_EQ(mkfifo(root.at("/mnt/ops/bugs/fifoimg/img_0.tga").c_str(), 0644), 0);
    start();
    send("action=seq_start, assetid=fifometa, seq_id=F1, path=x_%d.tga, frames=1, layer=0, rep=0, dur=0");
    send("action=seq_start, assetid=dirmeta, seq_id=F2, path=x_%d.tga, frames=1, layer=0, rep=0, dur=0");
    send("action=seq_start, assetid=fifoimg, seq_id=F3, durms=400");
    send("action=seq_start, assetid=dot, seq_id=DOT1");
    auto logged = [&](const char *t) { return read_text(err_path).find(t) != std::string::npos; };
    auto t0 = std::chrono::steady_clock::now();
    while (!logged("Seq Id F3 played.") && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
        usleep(20 * 1000);
    EXPECT_TRUE(logged("Seq Id F3 played.")) << "the scene manager went past the FIFO image";
    EXPECT_EQ(finish(), 0) << "quit is read and ends the daemon normally";

    std::string log = read_text(err_path);
    EXPECT_NE(log.find("Error parsing meta data file for asset id fifometa"), std::string::npos) << log;
    EXPECT_NE(log.find("Error parsing meta data file for asset id dirmeta"), std::string::npos);
    EXPECT_EQ(log.find("Playing Seq Id F1"), std::string::npos);
    EXPECT_NE(log.find("Playing Seq Id DOT1"), std::string::npos);
    auto p0 = frames(0);
    for (const auto &f : p0)
        ASSERT_TRUE(f.clean) << f.why;
    EXPECT_FALSE(showing(p0, DOT).empty());
}

} // namespace
