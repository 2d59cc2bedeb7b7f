/* The SPI core of the kernel-API layer with a chip of the test's own: words leave most
 * significant bit first at every width, chip select frames follow cs_change as the board's
 * McSPI driver does, a transfer takes its bits' time, drivers bind and unbind by name. */
#include <kapi/control.h>
#include <kapi/spi.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

/* Records every chip-select stretch and answers each byte with its complement. */
struct Probe {
    std::vector<std::vector<u8>> frames;
};
Probe g_probe;

void probe_frame(void *, const u8 *tx, u8 *rx, size_t n)
{
    g_probe.frames.emplace_back(tx, tx + n);
    for (size_t i = 0; i < n; i++)
        rx[i] = (u8)~tx[i];
}

struct spi_device *g_bound;
int g_removes;

int drv_probe(struct spi_device *spi)
{
    g_bound = spi;
    return 0;
}

int drv_remove(struct spi_device *)
{
    g_bound = nullptr;
    g_removes++;
    return 0;
}

struct spi_driver g_drv;

class KapiSpi : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_probe = Probe{};
        g_removes = 0;
        kapi_fault_clear();
        kapi_spi_chip chip = {probe_frame, nullptr};
        ASSERT_EQ(kapi_spi_device_add("echo", 2, 1, 1000000, &chip), 0);
        memset(&g_drv, 0, sizeof g_drv);
        g_drv.driver.name = "echo";
        g_drv.probe = drv_probe;
        g_drv.remove = drv_remove;
        ASSERT_EQ(spi_register_driver(&g_drv), 0);
        ASSERT_NE(g_bound, nullptr);
    }
    void TearDown() override
    {
        spi_unregister_driver(&g_drv);
        kapi_spi_device_remove("echo");
        kapi_fault_clear();
    }
    static int send(std::vector<spi_transfer> &ts)
    {
        spi_message m;
        spi_message_init(&m);
        for (auto &t : ts)
            spi_message_add_tail(&t, &m);
        return spi_sync(g_bound, &m);
    }
};

spi_transfer xfer(const void *tx, void *rx, unsigned len, u8 bits, int cs_change = 0)
{
    spi_transfer t;
    memset(&t, 0, sizeof t);
    t.tx_buf = tx;
    t.rx_buf = rx;
    t.len = len;
    t.bits_per_word = bits;
    t.cs_change = cs_change;
    return t;
}

} // namespace

TEST_F(KapiSpi, WordsLeaveMostSignificantBitFirstAndFramesFollowChipSelect)
{
    u32 w32 = 0x9123ABCD, r32 = 0;
    u16 w16[2] = {0x1234, 0x5678}, r16[2] = {};
    u8 w8[2] = {0xA1, 0xB2};
    std::vector<spi_transfer> ts = {xfer(&w32, &r32, 4, 32), xfer(w16, r16, 4, 16, 1), xfer(w8, nullptr, 2, 8, 1)};
    ASSERT_EQ(send(ts), 0);
    /* cs_change between transfers releases chip select; on the last it is a hint, and the
     * controller releases it at the end anyway */
    ASSERT_EQ(g_probe.frames.size(), 2u);
    EXPECT_EQ(g_probe.frames[0], (std::vector<u8>{0x91, 0x23, 0xAB, 0xCD, 0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(g_probe.frames[1], (std::vector<u8>{0xA1, 0xB2}));
    EXPECT_EQ(r32, ~0x9123ABCDu); /* received words in host order */
    EXPECT_EQ(r16[0], (u16)~0x1234);
    EXPECT_EQ(r16[1], (u16)~0x5678);
    kapi_spi_stats st{};
    ASSERT_EQ(kapi_spi_get_stats("echo", &st), 0);
    EXPECT_EQ(st.messages, 1u);
    EXPECT_EQ(st.frames, 2u);
    EXPECT_EQ(st.last_cs_hint, 1);
    EXPECT_EQ(st.last_bits, 80u);
}

TEST_F(KapiSpi, TransfersTakeTheirBitsTimeFailOnDemandAndCheckTheirShape)
{
    std::vector<u8> tx(1250, 0x55);
    std::vector<spi_transfer> ts = {xfer(tx.data(), nullptr, (unsigned)tx.size(), 8)};
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(send(ts), 0);
    /* 10000 bits at 1 MHz */
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(10));

    kapi_fault_inject("spi_sync", 0, 1);
    size_t frames = g_probe.frames.size();
    EXPECT_EQ(send(ts), -EIO);
    EXPECT_EQ(g_probe.frames.size(), frames); /* nothing reached the chip */

    u16 odd[2] = {};
    std::vector<spi_transfer> bad_len = {xfer(odd, nullptr, 3, 16)};
    EXPECT_EQ(send(bad_len), -EINVAL);
    std::vector<spi_transfer> bad_bits = {xfer(odd, nullptr, 4, 12)};
    EXPECT_EQ(send(bad_bits), -EINVAL);
    EXPECT_EQ(g_probe.frames.size(), frames);
}

TEST_F(KapiSpi, DriversBindByNameAndUnbindAtRemoval)
{
    EXPECT_TRUE(kapi_spi_device_bound("echo"));
    ASSERT_EQ(kapi_spi_device_remove("echo"), 0);
    EXPECT_EQ(g_removes, 1);
    EXPECT_EQ(g_bound, nullptr);
    EXPECT_EQ(kapi_spi_device_remove("echo"), -ENOENT);
    kapi_spi_chip chip = {probe_frame, nullptr};
    ASSERT_EQ(kapi_spi_device_add("echo", 2, 1, 1000000, &chip), 0); /* the driver is there: bound */
    EXPECT_NE(g_bound, nullptr);
    EXPECT_EQ(kapi_spi_device_add("echo", 2, 1, 1000000, &chip), -EEXIST);
    spi_unregister_driver(&g_drv);
    EXPECT_EQ(g_removes, 2);
    EXPECT_FALSE(kapi_spi_device_bound("echo"));
    ASSERT_EQ(spi_register_driver(&g_drv), 0);
    EXPECT_TRUE(kapi_spi_device_bound("echo"));
}
