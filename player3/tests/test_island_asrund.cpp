/* As-run records of an island into the system's own as-run daemon: asrund runs on the as-run
 * tests' playlist with the 20:00 window open; the island's ads are reported shown, and asrund
 * writes them as played lines of that window. */
#include "spotd_island.h"

#include "asrun_test_util.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mqueue.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace asrun_test;

const std::string kData = ASRUN_TEST_DATA;

/* "<seconds>.<microseconds>" of today's hh:mm:ss in the zone in force. */
std::string display_start(int h, int m, int s)
{
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    char buf[32];
    snprintf(buf, sizeof buf, "%lld.000000", (long long)mktime(&tm));
    return buf;
}

void no_queue(void *, const spotd_player_cmd_t *) {}

TEST(IslandAsrund, AsrundWritesTheIslandsAdsAsPlayed)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    ASSERT_EQ(0, mkdir((dir / "etc").c_str(), 0755));
    write_file(dir / "etc/asrund.conf", read_file(kData + "/asrund.conf"));
    const std::string sch = dir / "playlist.sch", ver = dir / "asrun.ver";
    write_file(sch, read_file(kData + "/playlist.sch"));
    const std::string tz = noon_zone();
    setenv("TZ", tz.c_str(), 1);
    tzset();
    setenv("TVO_ROOT", dir.path.c_str(), 1);
    mq_unlink(SPOTD_ASRUND_QUEUE);

    const std::string log = dir / "asrund.log";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        execl(ASRUND_BIN, ASRUND_BIN, sch.c_str(), ver.c_str(), (char *)nullptr);
        _exit(127);
    }
    /* asrund drops what came before it emptied its new queue: the window is opened until the
     * playlist load shows */
    const std::string winbegin = "winbegin 20:00:00.00 20:30:00.00";
    bool loaded = wait_until(
        [&] {
            mqd_t q = mq_open(SPOTD_ASRUND_QUEUE, O_WRONLY | O_NONBLOCK);
            if (q == (mqd_t)-1)
                return false;
            mq_send(q, winbegin.c_str(), winbegin.size() + 1, 0);
            mq_close(q);
            return wait_until([&] { return count_of(read_file(log), "Loading playlist file") > 0; }, 250);
        },
        5000);
    ASSERT_TRUE(loaded) << read_file(log);

    /* island 5 of the playlist: two ads, its cookie the window's begin */
    spotd_island_config_t cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.localization = 1;
    spotd_island_ops_t ops = {nullptr, no_queue, nullptr, nullptr};
    spotd_island_ctx *ctx = spotd_island_create(&cfg, &ops);
    ASSERT_NE(ctx, nullptr);
    spotd_localization_msg_t island;
    memset(&island, 0, sizeof island);
    island.island_id = 5;
    island.num_ads = 2;
    island.num_cookies = 2;
    snprintf(island.cookies[0], sizeof island.cookies[0], "20:00:00.00");
    snprintf(island.cookies[1], sizeof island.cookies[1], "20:00:00.00");
    ASSERT_EQ(spotd_island_enqueue(ctx, &island), 0);
    spotd_localization_send_msg_to_asrund(ctx, "e1.ts", display_start(20, 0, 5).c_str(), 20000, "20:00:00.00", 0);
    spotd_localization_send_msg_to_asrund(ctx, "e2.ts", display_start(20, 0, 25).c_str(), 30000, "20:00:00.00", 0);
    EXPECT_EQ(spotd_island_count(ctx), 0) << "the island is complete";

    ASSERT_TRUE(wait_until([&] { return read_file(ver).find("EVENING_SPOT_E2") != std::string::npos; }, 5000))
        << read_file(log);
    const std::string text = read_file(ver);
    auto line_of = [&](const std::string &name) {
        size_t at = text.find(name + "\r");
        size_t begin = text.rfind('\n', at);
        return at == std::string::npos ? std::string() : text.substr(begin + 1, at - begin - 1);
    };
    EXPECT_NE(line_of("EVENING_SPOT_E").find("20:00:05.00 00:00:20.00 0001 0005 01"), std::string::npos) << text;
    EXPECT_NE(line_of("EVENING_SPOT_E2").find("20:00:25.00 00:00:30.00 0001 0005 02"), std::string::npos) << text;
    const std::string l = read_file(log);
    EXPECT_NE(l.find("Ad EVENING_SPOT_E Island Id 0005 Ad Id 01 played in window 20:00:00.00-20:30:00.00"),
              std::string::npos)
        << l;

    spotd_island_destroy(ctx);
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
    mq_unlink(SPOTD_ASRUND_QUEUE);
}

} // namespace
