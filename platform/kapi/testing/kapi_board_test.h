/* A board of a test's own: a temporary board root, the kernel log and injected faults
 * cleared, and one module loaded; torn down in the reverse order. */
#ifndef KAPI_BOARD_TEST_H
#define KAPI_BOARD_TEST_H

#include <kapi/control.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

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

#endif
