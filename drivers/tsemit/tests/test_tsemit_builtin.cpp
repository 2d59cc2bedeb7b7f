/* A program of the simulated board that links tsemit_builtin finds the module loaded and its
 * node made from its start, as the board's start-up leaves them. */
#include <kapi/control.h>
#include <kapi/procfs.h>

#include "tsemit_ioctl.h"
#include "tvo_dev.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

TEST(TsemitBoot, TheModuleIsLoadedAndItsNodeIsOwnerOnly)
{
    EXPECT_TRUE(kapi_module_loaded("tsemit"));
    kapi_node_stat st{};
    ASSERT_EQ(kapi_stat_node("/dev/tsemit", &st), 0);
    EXPECT_EQ(st.mode, KAPI_S_IFCHR | 0600u);
    EXPECT_EQ(st.rdev, (kapi_dev_t)((TSEMIT_MAJOR << 20) | 0));
    EXPECT_EQ(st.uid, (unsigned)geteuid());
    EXPECT_TRUE(kapi_proc_exists("/proc/tppss/tso0"));
    int fd = tvo_open("/dev/tsemit", O_RDWR);
    ASSERT_GE(fd, 0);
    tso_ioctl_id_msg m{0};
    EXPECT_EQ(tvo_ioctl(fd, TSO_IOCTL_STOP, &m), -1); /* never started */
    EXPECT_EQ(errno, 2010);
    tvo_close(fd);
}
