/* TS file seek on a clip of about 400 MB (320x240 H.264 at 25 fps, a key frame a second, 400 s
 * padded with null packets to 8 Mbit/s; made once by ffmpeg into the build tree).
 *
 * BM_SeekOnceProcess and BM_FfprobeKeyFrame time the same lookup the same way: each iteration
 * starts one process (posix_spawn, standard output read through a pipe to its end, then
 * waitpid), which opens the file and finds the key frame at or before a target, the targets
 * taken in turn from nine spread over the file, each three times. Ours is ts_seek_once (one seek, log4c started
 * as the daemon has it); ffprobe's is `ffprobe -read_intervals START%TARGET` from 1.5 s before
 * the target (the GOP is 1 s), the last key packet at or before the target taken from its
 * output. Both read a file already in the page cache (a first run of each before timing). At
 * start every target is checked to give the same key frame in both. The *StartOnly benchmarks
 * time each process's start alone; BM_SeekInProcess times the seek alone, inside this process. */
#include "spotd_ts_seek.h"

#include "tvo_log.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#ifndef TS_SEEK_BENCH_CACHE
#define TS_SEEK_BENCH_CACHE "/tmp/ts_seek_bench_cache"
#endif

extern char **environ;

namespace {

constexpr int kPid = 480;
constexpr int kSeconds = 400;
constexpr int kFrameRate = 2500;
const double kFractions[] = {0.05, 0.17, 0.29, 0.41, 0.53, 0.65, 0.77, 0.89, 0.97};
constexpr size_t kTargets = sizeof kFractions / sizeof *kFractions;
constexpr int kRounds = 3; /* every target this many times in each benchmark */

const std::string &Clip()
{
    static const std::string path = [] {
        std::filesystem::create_directories(TS_SEEK_BENCH_CACHE);
        const std::string p = std::string(TS_SEEK_BENCH_CACHE) + "/320x240_400s_g25_mux8M.ts";
        if (std::filesystem::exists(p))
            return p;
        const std::string tmp = p + ".part.ts";
        const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t " +
                                std::to_string(kSeconds) +
                                " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -keyint_min 25 "
                                "-sc_threshold 0 -flags +cgop -bf 0 -b:v 600k -streamid 0:480 -muxrate 8000k "
                                "-f mpegts '" + tmp + "'";
        if (system(cmd.c_str()) != 0)
            return std::string();
        std::filesystem::rename(tmp, p);
        return p;
    }();
    return path;
}

/* Runs a command with its standard output into `out` (standard error dropped); true when it
 * exits with 0. */
bool Run(const std::vector<std::string> &args, std::string *out)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    out->clear();
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            out->append(buf, size_t(n));
    }
    close(fds[0]);
    int status = 0;
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Found {
    long long pos = -1; /* the first packet of the key frame's unit */
    int ms = 0;         /* ours: the start time code; ffprobe's: the key frame's time */
};

/* The first key frame's time: the targets are counted from it. */
int FirstKeyMs()
{
    static const int ms = [] {
        spotd_ts_seek_params_t p{};
        snprintf(p.path, sizeof p.path, "%s", Clip().c_str());
        p.video_pid = kPid;
        p.frame_rate = kFrameRate;
        p.segment_flag = 1;
        spotd_ts_seek_result r{};
        return spotd_ts_seek(&p, &r) == 0 ? r.start_time_code_ms : -1;
    }();
    return ms;
}

int TargetMs(size_t i)
{
    return FirstKeyMs() + int(kFractions[i % kTargets] * (kSeconds - 2) * 1000);
}

bool OursOnce(int target, Found *f)
{
    std::string out;
    if (!Run({TS_SEEK_ONCE, Clip(), std::to_string(kPid), std::to_string(target - FirstKeyMs()),
              std::to_string(kFrameRate)},
             &out))
        return false;
    return sscanf(out.c_str(), "%lld %d", &f->pos, &f->ms) == 2;
}

std::string Seconds(int ms)
{
    char b[32];
    snprintf(b, sizeof b, "%d.%03d", ms / 1000, ms % 1000);
    return b;
}

bool FfprobeOnce(int target, Found *f)
{
    std::string out;
    if (!Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-read_intervals",
              Seconds(target - 1500) + "%" + Seconds(target + 1), "-show_entries", "packet=pts,pos,flags", "-of",
              "csv=p=0", Clip()},
             &out))
        return false;
    std::istringstream s(out);
    f->pos = -1;
    for (std::string line; std::getline(s, line);) {
        long long pts = 0, pos = 0;
        char flags[8] = "";
        if (sscanf(line.c_str(), "%lld,%lld,%7[^,]", &pts, &pos, flags) == 3 && flags[0] == 'K' &&
            pts / 90 <= target) {
            f->pos = pos;
            f->ms = int(pts / 90);
        }
    }
    return f->pos >= 0;
}

/* Every target once through both, checking they find the same key frame (which also warms the
 * page cache and both programs). */
bool Agree(benchmark::State &state)
{
    static const std::string error = [] {
        if (Clip().empty())
            return std::string("ffmpeg could not make the clip");
        tvo_log_init();
        if (FirstKeyMs() < 0)
            return std::string("the clip's first I-frame was not found");
        for (size_t i = 0; i < kTargets; i++) {
            Found ours, ff;
            const int t = TargetMs(i);
            if (!OursOnce(t, &ours) || !FfprobeOnce(t, &ff))
                return "a lookup failed at " + std::to_string(t);
            /* the same key frame: at its unit's start, at its time plus whole frames */
            if (ours.pos != ff.pos || ours.ms != ff.ms + (t - ff.ms) / 40 * 40)
                return "the lookups differ at " + std::to_string(t) + ": " + std::to_string(ours.pos) + "/" +
                       std::to_string(ours.ms) + " against " + std::to_string(ff.pos) + "/" + std::to_string(ff.ms);
        }
        return std::string();
    }();
    if (!error.empty())
        state.SkipWithError(error.c_str());
    return error.empty();
}

void BM_SeekOnceProcess(benchmark::State &state)
{
    if (!Agree(state))
        return;
    size_t i = 0;
    for (auto _ : state) {
        Found f;
        if (!OursOnce(TargetMs(i++), &f)) {
            state.SkipWithError("ts_seek_once failed");
            break;
        }
    }
}
BENCHMARK(BM_SeekOnceProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds * kTargets);

void BM_FfprobeKeyFrame(benchmark::State &state)
{
    if (!Agree(state))
        return;
    size_t i = 0;
    for (auto _ : state) {
        Found f;
        if (!FfprobeOnce(TargetMs(i++), &f)) {
            state.SkipWithError("ffprobe failed");
            break;
        }
    }
}
BENCHMARK(BM_FfprobeKeyFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds * kTargets);

/* What a process start costs each of the two alone, to tell it from the lookup: ffprobe printing
 * its version; ts_seek_once starting log4c and failing to open a missing file. */
void BM_FfprobeStartOnly(benchmark::State &state)
{
    std::string out;
    for (auto _ : state)
        if (!Run({"ffprobe", "-v", "error", "-version"}, &out)) {
            state.SkipWithError("ffprobe failed");
            break;
        }
}
BENCHMARK(BM_FfprobeStartOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds * kTargets);

void BM_SeekOnceStartOnly(benchmark::State &state)
{
    std::string out;
    for (auto _ : state)
        if (Run({TS_SEEK_ONCE, Clip() + ".missing", std::to_string(kPid), "0", std::to_string(kFrameRate)}, &out)) {
            state.SkipWithError("a missing file was found");
            break;
        }
}
BENCHMARK(BM_SeekOnceStartOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds * kTargets);

void BM_SeekInProcess(benchmark::State &state)
{
    if (!Agree(state))
        return;
    size_t i = 0;
    for (auto _ : state) {
        spotd_ts_seek_params_t p{};
        snprintf(p.path, sizeof p.path, "%s", Clip().c_str());
        p.video_pid = kPid;
        p.frame_rate = kFrameRate;
        p.segment_flag = 1;
        p.offset_ms = TargetMs(i++) - FirstKeyMs();
        spotd_ts_seek_result r{};
        if (spotd_ts_seek(&p, &r) != 0) {
            state.SkipWithError("seek failed");
            break;
        }
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_SeekInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30 * kRounds * kTargets);

} // namespace
