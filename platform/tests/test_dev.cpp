#include "tvo_dev.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

/* A small pipe-like device: writes queue bytes, reads take them, poll waits for data,
 * ioctl 1 returns the queued count, mmap hands out a page of the model. */
struct PipeDev {
    std::mutex m;
    std::condition_variable cv;
    std::vector<char> data;
    int opens = 0, releases = 0;
    alignas(4096) char page[4096];
};

int pd_open(tvo_dev_file *f)
{
    auto *d = static_cast<PipeDev *>(f->model);
    if ((f->flags & O_ACCMODE) == O_WRONLY && d->opens >= 3)
        return -EBUSY;
    std::lock_guard<std::mutex> g(d->m);
    d->opens++;
    f->private_data = d;
    return 0;
}
int pd_release(tvo_dev_file *f)
{
    auto *d = static_cast<PipeDev *>(f->private_data);
    std::lock_guard<std::mutex> g(d->m);
    d->releases++;
    return 0;
}
ssize_t pd_read(tvo_dev_file *f, void *buf, size_t n)
{
    auto *d = static_cast<PipeDev *>(f->private_data);
    std::lock_guard<std::mutex> g(d->m);
    if (d->data.empty())
        return -EAGAIN;
    n = std::min(n, d->data.size());
    memcpy(buf, d->data.data(), n);
    d->data.erase(d->data.begin(), d->data.begin() + (long)n);
    return (ssize_t)n;
}
ssize_t pd_write(tvo_dev_file *f, const void *buf, size_t n)
{
    auto *d = static_cast<PipeDev *>(f->private_data);
    std::lock_guard<std::mutex> g(d->m);
    d->data.insert(d->data.end(), (const char *)buf, (const char *)buf + n);
    d->cv.notify_all();
    return (ssize_t)n;
}
long pd_ioctl(tvo_dev_file *f, unsigned long cmd, void *arg)
{
    auto *d = static_cast<PipeDev *>(f->private_data);
    if (cmd != 1)
        return -ENOTTY;
    std::lock_guard<std::mutex> g(d->m);
    *(int *)arg = (int)d->data.size();
    return 0;
}
void *pd_mmap(tvo_dev_file *f, size_t len, int, int, off_t off, int *err)
{
    auto *d = static_cast<PipeDev *>(f->private_data);
    if (off != 0 || len > sizeof d->page) {
        *err = -EINVAL;
        return nullptr;
    }
    return d->page;
}
int pd_poll(tvo_dev_file *f, short events, int timeout_ms)
{
    auto *d = static_cast<PipeDev *>(f->private_data);
    std::unique_lock<std::mutex> g(d->m);
    auto ready = [&] { return !d->data.empty(); };
    if (timeout_ms < 0)
        d->cv.wait(g, ready);
    else
        d->cv.wait_for(g, std::chrono::milliseconds(timeout_ms), ready);
    return (ready() ? POLLIN : 0) & events;
}
const tvo_dev_ops pd_ops = {pd_open, pd_release, pd_read, pd_write, pd_ioctl, pd_mmap, pd_poll};

class DevSeam : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(tvo_dev_register("/dev/testpipe", &pd_ops, &dev), 0); }
    void TearDown() override { tvo_dev_unregister("/dev/testpipe"); }
    PipeDev dev;
};

} // namespace

TEST_F(DevSeam, ModelAnswersEveryCall)
{
    int fd = tvo_open("/dev/testpipe", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(tvo_dev_is_simulated(fd));
    EXPECT_EQ(tvo_write(fd, "abcdef", 6), 6);
    int queued = -1;
    EXPECT_EQ(tvo_ioctl(fd, 1UL, &queued), 0);
    EXPECT_EQ(queued, 6);
    char buf[4];
    EXPECT_EQ(tvo_read(fd, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    EXPECT_EQ(tvo_ioctl(fd, 99UL, &queued), -1);
    EXPECT_EQ(errno, ENOTTY);

    auto *p = static_cast<char *>(tvo_mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(p, MAP_FAILED);
    p[10] = 42;
    EXPECT_EQ(dev.page[10], 42);
    EXPECT_EQ(tvo_mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 4096), MAP_FAILED);
    EXPECT_EQ(errno, EINVAL);

    EXPECT_EQ(tvo_close(fd), 0);
    EXPECT_EQ(dev.releases, 1);
    EXPECT_FALSE(tvo_dev_is_simulated(fd));
}

TEST_F(DevSeam, OpenFailureAndDuplicateRegistration)
{
    EXPECT_EQ(tvo_dev_register("/dev/testpipe", &pd_ops, &dev), -EEXIST);
    dev.opens = 3;
    EXPECT_EQ(tvo_open("/dev/testpipe", O_WRONLY), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(tvo_open("/dev/no_such_model_here", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(DevSeam, PollWaitsForTheModelAndMixesWithRealDescriptors)
{
    int fd = tvo_open("/dev/testpipe", O_RDWR);
    ASSERT_GE(fd, 0);
    pollfd one{fd, POLLIN, 0};
    EXPECT_EQ(tvo_poll(&one, 1, 20), 0);

    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        tvo_write(fd, "x", 1);
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(tvo_poll(&one, 1, 2000), 1);
    EXPECT_TRUE(one.revents & POLLIN);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    writer.join();

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    char c;
    tvo_read(fd, &c, 1);
    pollfd two[2] = {{fd, POLLIN, 0}, {p[0], POLLIN, 0}};
    EXPECT_EQ(tvo_poll(two, 2, 10), 0);
    ASSERT_EQ(write(p[1], "y", 1), 1);
    EXPECT_EQ(tvo_poll(two, 2, 1000), 1);
    EXPECT_EQ(two[0].revents, 0);
    EXPECT_TRUE(two[1].revents & POLLIN);
    close(p[0]);
    close(p[1]);
    tvo_close(fd);
}

TEST(DevSeamReal, UnregisteredPathsUseTheSystemCalls)
{
    char dir[] = "/tmp/tvo_dev_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("TVO_ROOT", dir, 1);
    std::string devdir = std::string(dir) + "/dev";
    mkdir(devdir.c_str(), 0755);
    int fd = tvo_open("/dev/plainfile", O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(tvo_dev_is_simulated(fd));
    EXPECT_EQ(tvo_write(fd, "hi", 2), 2);
    EXPECT_EQ(tvo_close(fd), 0);
    EXPECT_EQ(access((devdir + "/plainfile").c_str(), F_OK), 0);
    unsetenv("TVO_ROOT");
    unlink((devdir + "/plainfile").c_str());
    rmdir(devdir.c_str());
    rmdir(dir);
}
