/* The command queue, the daemon's exit status, the keepalive client and the status files.
 * Runs in an IPC namespace of its own (the system's fixed queue names). */
#include "gfx_conf.h"
#include "gfx_main.h"
#include "gfx_msghandler.h"
#include "gfx_state.h"
#include "overlay_test_util.h"
#include "tvo_fbdev.h"
#include "tvo_msgq.h"
#include "tvo_relay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <mqueue.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using namespace overlay_test;

namespace {

mode_t queue_mode(int mqd)
{
    struct stat st;
    if (fstat(mqd, &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

long waiting(int mqd)
{
    struct mq_attr a;
    mq_getattr((mqd_t)mqd, &a);
    return a.mq_curmsgs;
}

/* Runs the daemon in a child process on the board's planes, its standard error in `err`, after
 * `prepare` (false: the child ends with 90). Its wait status, or -1 when it did not end within
 * 20 s (it is killed then). */
int run_daemon(const std::string &err, const std::function<bool()> &prepare)
{
    mq_unlink(GFX_CMD_QUEUE);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        if (tvo_fbdev_register_board() != 0 || !prepare())
            _exit(90);
        char *argv[] = {(char *)"overlayd", nullptr};
        _exit(overlayd_main(1, argv));
    }
    int st = 0;
    auto t0 = std::chrono::steady_clock::now();
    while (waitpid(pid, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(20)) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            return -1;
        }
        usleep(20 * 1000);
    }
    return st;
}

TEST(CommandQueue, CreatedForOwnerAndGroupOnlyAndEmptiedAtStart)
{
    for (mode_t mask : {(mode_t)0, (mode_t)022, (mode_t)077}) {
        mq_unlink(GFX_CMD_QUEUE);
        mode_t old = umask(mask);
        gfx_msghandler *h = nullptr;
        ASSERT_EQ(gfx_msghandler_create(&h, nullptr, nullptr), 0);
        umask(old);
        EXPECT_EQ(queue_mode(h->mqd), 0660u) << "umask " << mask;
        gfx_msghandler_destroy(h);
    }

    /* a queue left world-writable, with old commands in it */
    mq_unlink(GFX_CMD_QUEUE);
    mode_t old = umask(0);
    mqd_t q = mq_open(GFX_CMD_QUEUE, O_RDWR | O_CREAT, 0777, nullptr);
    umask(old);
    ASSERT_NE(q, (mqd_t)-1);
    ASSERT_EQ(queue_mode((int)q), 0777u);
    for (const char *m : {"action=quit", "action=seq_stop_all"})
        ASSERT_EQ(mq_send(q, m, strlen(m) + 1, 0), 0);
    gfx_msghandler *h = nullptr;
    ASSERT_EQ(gfx_msghandler_create(&h, nullptr, nullptr), 0);
    EXPECT_EQ(queue_mode(h->mqd), 0660u);
    EXPECT_EQ(waiting(h->mqd), 0) << "old commands are discarded at start";
    EXPECT_GT(h->msg_size, 0);
    gfx_msghandler_destroy(h);
    mq_close(q);
    mq_unlink(GFX_CMD_QUEUE);
}

/* The daemon in a child process: its command queue's descriptor is swapped for another
 * file while it waits, so its next receive fails. */
TEST(Daemon, AFailedReceiveEndsTheDaemonWithAFailureStatus)
{
    TempRoot root;
    root.write("/etc/board.conf", "bugsdir=/mnt/ops/bugs\nsplicer_output_mode=480i\n");
    std::string err = root.dir() + "/stderr.txt";
    int st = run_daemon(err, [] {
        std::thread saboteur([] {
            mqd_t q;
            while ((q = mq_open(GFX_CMD_QUEUE, O_WRONLY)) == (mqd_t)-1)
                usleep(10 * 1000);
            usleep(100 * 1000);
            /* the daemon's descriptor of the queue (not ours) */
            DIR *d = opendir("/proc/self/fd");
            int target = -1;
            while (struct dirent *de = readdir(d)) {
                int n = atoi(de->d_name);
                char link[256] = {0};
                std::string p = std::string("/proc/self/fd/") + de->d_name;
                if (n != (int)q && readlink(p.c_str(), link, sizeof link - 1) > 0 &&
                    strcmp(link, GFX_CMD_QUEUE) == 0)
                    target = n;
            }
            closedir(d);
            int null = open("/dev/null", O_RDONLY);
            dup2(null, target);
            const char m[] = "action=wake_up";
            mq_send(q, m, sizeof m, 0);
            mq_close(q);
        });
        saboteur.detach();
        return true;
    });
    ASSERT_TRUE(WIFEXITED(st)) << "status " << st;
    EXPECT_EQ(WEXITSTATUS(st), 1);
    std::string log = read_text(err);
    EXPECT_NE(log.find("received unknown command wake_up"), std::string::npos) << log;
    EXPECT_NE(log.find("msg q receive failed!"), std::string::npos) << log;
    mq_unlink(GFX_CMD_QUEUE);
}

/* A plane that refuses its geometry at start: the renderer cannot be made, and the daemon
 * says so and ends with status 1. */
TEST(Daemon, APlaneThatCannotBeConfiguredEndsTheDaemonWithStatus1)
{
    TempRoot root;
    root.write("/etc/board.conf", "bugsdir=/mnt/ops/bugs\nsplicer_output_mode=1080i50\n");
    std::string err = root.dir() + "/stderr.txt";
    int st = run_daemon(err, [] { return tvo_fbdev_fail_next("/dev/fb1", FBIOPUT_VSCREENINFO, 1, EINVAL) == 0; });
    ASSERT_TRUE(WIFEXITED(st)) << "status " << st;
    EXPECT_EQ(WEXITSTATUS(st), 1);
    std::string log = read_text(err);
    EXPECT_NE(log.find("ERROR, com.telvo.rova.overlayd.rendr, Error initializing fb module"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR, com.telvo.rova.ops.overlayd.main, Problem creating renderer"), std::string::npos)
        << log;
    mq_unlink(GFX_CMD_QUEUE);
}

struct timeval g_now;
int fake_clock(struct timeval *now)
{
    *now = g_now;
    return 0;
}

void set_ms(long ms)
{
    g_now.tv_sec = 1000 + ms / 1000;
    g_now.tv_usec = (ms % 1000) * 1000;
}

TEST(Keepalive, SentAtMostEvery160Milliseconds)
{
    gfx_relay_state s;
    EXPECT_EQ(gfx_relayKeepalivePlayState(nullptr), 1);
    ASSERT_EQ(gfx_relayInit(&s), 0);
    gfx_relay_set_clock(fake_clock);
    set_ms(0);
    mq_unlink(RELAY_KEEPALIVE_QUEUE);
    EXPECT_EQ(gfx_relayKeepalivePlayState(&s), 0) << "no daemon: the keepalive is lost, nothing fails";
    EXPECT_EQ(relaySendMsg(RELAY_KEEPALIVE_QUEUE, "x"), 0);

    int q = create_queue_nonblock(RELAY_KEEPALIVE_QUEUE);
    ASSERT_GE(q, 0);
    gfx_relayInit(&s);
    struct Step {
        long ms;
        int sent;
    } steps[] = {{0, 1}, {100, 0}, {160, 0}, {161, 1}, {300, 0}, {400, 1}, {600, 1}};
    for (const auto &st : steps) {
        set_ms(st.ms);
        EXPECT_EQ(gfx_relayKeepalivePlayState(&s), 0);
        char buf[TVO_TEXTQ_MSG_SIZE];
        int n = 0;
        while (mq_receive((mqd_t)q, buf, sizeof buf, nullptr) > 0) {
            EXPECT_STREQ(buf, "cmd=KEEPALIVE,keepaliveid=overlayd,msecsvalid=480,state=10000,"
                              "keepalivetimeoutstate=5000");
            n++;
        }
        EXPECT_EQ(n, st.sent) << "at " << st.ms << " ms";
    }
    EXPECT_EQ(relaySendMsg(RELAY_KEEPALIVE_QUEUE, "hello"), 1);
    gfx_relay_set_clock(nullptr);
    close_queue(q);
    mq_unlink(RELAY_KEEPALIVE_QUEUE);
}

TEST(StatusFiles, AddRemoveAndCleanUp)
{
    TempRoot root;
    std::string dir = root.at(GFX_STATE_DIR);
    root.mkdirs("/var/volatile");
    ASSERT_EQ(gfx_state_cleanUp(), 0);
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_EQ(gfx_state_add("layer1", "on", "1"), 0);
    EXPECT_EQ(read_text(dir + "/layer1.on"), "1\n");
    const char *odd = "it's \"$(touch x)\"; $HOME `id`";
    ASSERT_EQ(gfx_state_add("layer2", "off", odd), 0);
    EXPECT_EQ(read_text(dir + "/layer2.off"), std::string(odd) + "\n") << "written as it is";
    ASSERT_EQ(gfx_state_add("mode", "xon", "z"), 0);
    ASSERT_EQ(gfx_state_remove("on"), 0);
    EXPECT_NE(access((dir + "/layer1.on").c_str(), F_OK), 0);
    EXPECT_EQ(access((dir + "/layer2.off").c_str(), F_OK), 0);
    EXPECT_EQ(access((dir + "/mode.xon").c_str(), F_OK), 0) << "only names ending in a point and the kind";
    EXPECT_EQ(gfx_state_remove("none"), 0);

    mkdir((dir + "/sub").c_str(), 0700);
    write_file(dir + "/sub/f", {1, 2});
    ASSERT_EQ(gfx_state_cleanUp(), 0);
    DIR *d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    int entries = 0;
    while (struct dirent *de = readdir(d))
        entries += strcmp(de->d_name, ".") && strcmp(de->d_name, "..");
    closedir(d);
    EXPECT_EQ(entries, 0);

    rmdir(dir.c_str());
    write_file(dir, {1});
    EXPECT_EQ(gfx_state_cleanUp(), -1) << "a regular file in place of the folder";
    EXPECT_NE(gfx_state_add("a", "b", "c"), 0);
}

} // namespace
