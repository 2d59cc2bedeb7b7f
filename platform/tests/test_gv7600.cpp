/* The SDI transmitter's register device of the simulated board (/dev/gv7600): the peek/poke
 * record of the SDI receiver driver, the registers, the faults and the log. */
#include "sdirx_ioctl.h"
#include "tvo_dev.h"
#include "tvo_gv7600.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string read_file(const std::string &p)
{
    std::ifstream f(p);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST(Gv7600, RegistersAnswerThePeekPokeRecordAndFaultOnDemand)
{
    const char *path = "/dev/gv7600-test";
    tvo_gv7600_reset();
    ASSERT_EQ(tvo_gv7600_register(path), 0);
    char log[] = "/dev/shm/tvo_gv7600_XXXXXX";
    int lfd = mkstemp(log);
    ASSERT_GE(lfd, 0);
    close(lfd);
    ASSERT_EQ(tvo_gv7600_set_log(log), 0);
    EXPECT_EQ(J6_SPI_IOC_PEEKPOKE, 0xC00C5A00ul);
    EXPECT_EQ(sizeof(j6_spi_peekpoke), 12u);

    int fd = tvo_open(path, O_RDWR);
    ASSERT_GE(fd, 0);
    auto poke = [&](unsigned reg, unsigned v) {
        j6_spi_peekpoke r = {J6_SPI_PEEKPOKE_WRITE, reg, v};
        return tvo_ioctl(fd, J6_SPI_IOC_PEEKPOKE, &r);
    };
    auto peek = [&](unsigned reg, unsigned *v) {
        j6_spi_peekpoke r = {0, reg, 0xdead};
        int rc = tvo_ioctl(fd, J6_SPI_IOC_PEEKPOKE, &r);
        *v = r.data;
        return rc;
    };
    /* the channel-status write and its read-back */
    const unsigned acs[6] = {0x83, 0, 0, 0, 0, 0};
    for (unsigned i = 0; i < 6; i++)
        EXPECT_EQ(poke(0x820 + i, acs[i]), 0);
    EXPECT_EQ(poke(0x10802, 0xABCD1), 0); /* the low 16 bits of address and data count */
    unsigned v = 0;
    for (unsigned i = 0; i < 6; i++) {
        EXPECT_EQ(peek(0x820 + i, &v), 0);
        EXPECT_EQ(v, acs[i]);
    }
    EXPECT_EQ(tvo_gv7600_peek(0x802), 0xBCD1);

    struct Case {
        const char *fault;
        int write_rc, read_rc;
        bool kept;
    } cases[] = {
        {"drop_writes 1", 0, 0, false},
        {"fail 2", -1, -1, false},
        {"none", 0, 0, true},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(tvo_gv7600_set_fault_text(c.fault), 0) << c.fault;
        EXPECT_EQ(poke(0x821, 0x55), c.write_rc) << c.fault;
        EXPECT_EQ(peek(0x821, &v), c.read_rc) << c.fault;
        if (c.read_rc == 0) {
            EXPECT_EQ(v == 0x55, c.kept) << c.fault;
        }
        EXPECT_EQ(poke(0x821, 0), 0) << c.fault << ": the fault has run out";
    }
    EXPECT_EQ(tvo_gv7600_set_fault_text("melt"), -EINVAL);
    errno = 0;
    EXPECT_EQ(tvo_ioctl(fd, 0x5A01, &v), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(tvo_ioctl(fd, J6_SPI_IOC_PEEKPOKE, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    tvo_close(fd);

    /* the chip keeps its registers across opens */
    fd = tvo_open(path, O_RDWR);
    EXPECT_EQ(peek(0x820, &v), 0);
    EXPECT_EQ(v, 0x83u);
    tvo_close(fd);
    tvo_gv7600_set_log(nullptr);
    std::string l = read_file(log);
    unlink(log);
    EXPECT_NE(l.find(" w 0x820 0x83\n"), std::string::npos);
    EXPECT_NE(l.find(" w 0x821 0x55 dropped\n"), std::string::npos);
    EXPECT_NE(l.find(" r 0x821 0x0 failed\n"), std::string::npos);
    tvo_gv7600_unregister(path);
    tvo_gv7600_reset();
}

} // namespace
