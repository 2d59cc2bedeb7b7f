/* A board of a test's own: a temporary board root, the kernel log and injected faults
 * cleared, and one module loaded; torn down in the reverse order. */
#ifndef KAPI_BOARD_TEST_H
#define KAPI_BOARD_TEST_H

#include <kapi/control.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

class KapiBoardTest : public ::testing::Test {
protected:
    explicit KapiBoardTest(const char *module) : module_(module)
    {
        std::snprintf(dir, sizeof dir, "/dev/shm/tvo_%.8s_XXXXXX", module);
    }
    void SetUp() override
    {
        ASSERT_NE(mkdtemp(dir), nullptr);
        setenv("TVO_ROOT", dir, 1);
        kapi_fault_clear();
        kapi_dmesg_clear();
        ASSERT_EQ(kapi_module_load(module_, nullptr), 0);
    }
    void TearDown() override
    {
        kapi_fault_clear();
        if (kapi_module_loaded(module_)) {
            EXPECT_EQ(kapi_module_unload(module_), 0);
        }
        unsetenv("TVO_ROOT");
        std::string cmd = std::string("rm -rf ") + dir;
        (void)system(cmd.c_str());
    }

    char dir[40];

private:
    const char *module_;
};

/* Runs fn in a child process with another user's credentials; its exit status. */
inline int as_other_user(const std::function<int()> &fn)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(99);
        _exit(fn());
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

/* A buffer below 4 GB, whose address fits the 32-bit user fields of the drivers' records. */
struct LowBuffer {
    explicit LowBuffer(size_t n) : len(n)
    {
        p = static_cast<uint8_t *>(mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
    }
    ~LowBuffer() { munmap(p, len); }
    LowBuffer(const LowBuffer &) = delete;
    LowBuffer &operator=(const LowBuffer &) = delete;
    uint32_t addr() const { return (uint32_t)(uintptr_t)p; }
    uint8_t *p;
    size_t len;
};

#endif
