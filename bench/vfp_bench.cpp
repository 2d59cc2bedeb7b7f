/* Video fingerprint verification: build/bench/vfp_bench. BM_Fingerprint computes the fingerprint
 * of one 720x576 NV12 frame (5120 blocks), BM_Memcpy copies the same frame's bytes (622,080),
 * BM_Verify answers one verification (21 shifts of 8 fingerprint comparisons against a full
 * 8 s history) through the task's queues, the round trip included. The task runs on queues of
 * its own name, so the benchmark can run beside a running system. */
#include "vfp_detect.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <mqueue.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int W = 720, H = 576, kFps = 25;
constexpr size_t kFrame = (size_t)W * H * 3 / 2;

std::vector<uint8_t> random_frame(unsigned seed)
{
    std::vector<uint8_t> f(kFrame);
    std::mt19937 rng(seed);
    for (uint8_t &b : f)
        b = (uint8_t)rng();
    return f;
}

void BM_Fingerprint(benchmark::State &state)
{
    vfp_geometry g;
    if (init_vsig_module(&g, W, H, 16, "nv12") != 0)
        abort();
    const std::vector<uint8_t> frame = random_frame(1);
    std::vector<uint8_t> ffp((size_t)g.ffp_size);
    for (auto _ : state) {
        vfp_fingerprint(&g, frame.data(), ffp.data());
        benchmark::DoNotOptimize(ffp.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kFrame);
}
BENCHMARK(BM_Fingerprint);

void BM_Memcpy(benchmark::State &state)
{
    const std::vector<uint8_t> frame = random_frame(1);
    std::vector<uint8_t> out(kFrame);
    for (auto _ : state) {
        memcpy(out.data(), frame.data(), kFrame);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kFrame);
}
BENCHMARK(BM_Memcpy);

void BM_Verify(benchmark::State &state)
{
    const std::string queue = "/vfp_bench_" + std::to_string(getpid());
    const std::string answers = queue + "_answers";
    char dir[] = "/tmp/vfp_bench_XXXXXX";
    if (!mkdtemp(dir))
        abort();
    vfp_geometry g;
    if (init_vsig_module(&g, W, H, 16, "nv12") != 0)
        abort();
    {
        /* a 3000 ms signature of random fingerprints */
        FILE *f = fopen((std::string(dir) + "/B_VID.dat").c_str(), "wb");
        const int32_t head[2] = {3000, kFps};
        fwrite(head, 4, 2, f);
        std::mt19937 rng(2);
        for (int i = 0; i < 75 * g.ffp_size; i++)
            fputc((int)(rng() & 0xff), f);
        const int32_t keys = 0;
        fwrite(&keys, 4, 1, f);
        fclose(f);
    }
    struct mq_attr a = {};
    a.mq_maxmsg = 10;
    a.mq_msgsize = VFP_MSG_LEN;
    const mqd_t ans = mq_open(answers.c_str(), O_RDONLY | O_CREAT, 0600, &a);
    void *vfp = nullptr;
    if (ans == (mqd_t)-1 ||
        vfp_detect_init(W, H, 16, "nv12", kFps, queue.c_str(), answers.c_str(), &vfp) != 0)
        abort();
    const mqd_t q = mq_open(queue.c_str(), O_WRONLY);
    auto send = [&](const std::string &t) {
        if (mq_send(q, t.c_str(), t.size() + 1, 0) != 0)
            abort();
    };
    send(std::string("fp_register_signatures ") + dir + " 1 B 1");
    /* a full history: 200 frames, 40 ms apart */
    std::vector<std::vector<uint8_t>> frames;
    for (unsigned i = 0; i < 8; i++)
        frames.push_back(random_frame(10 + i));
    /* lines of 720 bytes: the pitch is the width (a multiple of the cache width 16) */
    for (auto &f : frames)
        if (vfp_frame_area_declare(f.data(), f.size()) != 0 || g.frame_extent > f.size())
            abort();
    char text[96];
    for (int i = 0; i < 200; i++) {
        vfp_new_frame_format(text, sizeof text, frames[(size_t)i % frames.size()].data(), 100 + i / kFps,
                             (i % kFps) * 40000000L);
        send(text);
    }
    const std::string verify = "verify_trigger B 102 0"; /* frame 50: 149 frames behind the newest */
    std::vector<char> buf(VFP_MSG_LEN);
    /* the history and the signature are in place: a correction, not "404" */
    send(verify);
    if (mq_receive(ans, buf.data(), buf.size(), nullptr) <= 0 || strncmp(buf.data(), "vfp_correction 1 ", 17) != 0) {
        state.SkipWithError(("answer: " + std::string(buf.data())).c_str());
        return;
    }
    for (auto _ : state) {
        send(verify);
        if (mq_receive(ans, buf.data(), buf.size(), nullptr) <= 0)
            abort();
    }
    destruct_vfp_handle(vfp);
    for (auto &f : frames)
        vfp_frame_area_withdraw(f.data());
    mq_close(q);
    mq_close(ans);
    mq_unlink(queue.c_str());
    mq_unlink(answers.c_str());
    unlink((std::string(dir) + "/B_VID.dat").c_str());
    rmdir(dir);
}
BENCHMARK(BM_Verify)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
