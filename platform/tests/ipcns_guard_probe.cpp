/* An IPC-namespace test in small: it creates a queue larger than the machine's default limits
 * allow, which only works inside ipcns-run. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>

#include <cerrno>
#include <cstring>

TEST(IpcnsGuardProbe, CreatesAQueueBeyondTheDefaultLimits)
{
    mq_attr a{};
    a.mq_maxmsg = 16; /* default limit: 10 messages of 8192 bytes */
    a.mq_msgsize = 16384;
    mqd_t q = mq_open("/com.telvo.rova.ipcns_guard_probe", O_RDWR | O_CREAT, 0600, &a);
    ASSERT_NE(q, (mqd_t)-1) << strerror(errno);
    mq_close(q);
    mq_unlink("/com.telvo.rova.ipcns_guard_probe");
}
