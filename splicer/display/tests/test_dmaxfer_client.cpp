/* The DMA transfer client against the dmaxfer driver of the simulated board. */
#include "dmaxfer_client.h"
#include "dma_test_board.h"

#include <cerrno>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST_F(DmaBoard, ClientOpensCopiesAndCloses)
{
    CaptureStdout();
    int fd = dmaxfer_init();
    EXPECT_EQ(GetCapturedStdout(), "Opening device /dev/dmaxfer0\n");
    ASSERT_GE(fd, 0);

    uint8_t *src = cmem(8192), *dst = cmem(8192);
    for (int i = 0; i < 8192; i++)
        src[i] = (uint8_t)(i * 3);
    memset(dst, 0, 8192);
    dmaxfer_copy_params p{};
    p.acnt = 100;
    p.bcnt = 20;
    p.src_bidx = 28;  /* source lines 128 bytes apart */
    p.dst_bidx = 156; /* destination lines 256 bytes apart */
    p.src = (uint32_t)CMEM_getPhys(src);
    p.dst = (uint32_t)CMEM_getPhys(dst);
    ASSERT_EQ(dmaxfer_trigger_dma(fd, &p), 0);
    for (int b = 0; b < 20; b++) {
        EXPECT_EQ(memcmp(dst + b * 256, src + b * 128, 100), 0) << "line " << b;
        EXPECT_EQ(dst[b * 256 + 100], 0) << "line " << b;
    }

    CaptureStdout();
    EXPECT_EQ(dmaxfer_exit(fd), 0);
    EXPECT_EQ(GetCapturedStdout(), "Closing device /dev/dmaxfer0\n");
}

TEST_F(DmaBoard, ClientReportsEveryFailure)
{
    int fd = dmaxfer_init();
    ASSERT_GE(fd, 0);
    uint8_t *src = cmem(4096), *dst = cmem(4096);
    dmaxfer_copy_params p{};
    p.acnt = 4096;
    p.bcnt = 1;
    p.src = (uint32_t)CMEM_getPhys(src);
    p.dst = (uint32_t)CMEM_getPhys(dst);

    kapi_fault_inject("edma_event_miss", 0, 1);
    CaptureStdout();
    EXPECT_EQ(dmaxfer_trigger_dma(fd, &p), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(GetCapturedStdout(), "FAILED in triggering dma\n");
    EXPECT_EQ(dmaxfer_trigger_dma(fd, &p), 0);
    EXPECT_EQ(dmaxfer_exit(fd), 0);

    CaptureStdout();
    EXPECT_EQ(dmaxfer_exit(-1), -1);
    EXPECT_EQ(GetCapturedStdout(), "Closing device /dev/dmaxfer0\nFAILED in closing device /dev/dmaxfer0\n");

    ASSERT_EQ(kapi_module_unload("dmaxfer"), 0);
    CaptureStdout();
    EXPECT_EQ(dmaxfer_init(), -1);
    EXPECT_EQ(GetCapturedStdout(), "Opening device /dev/dmaxfer0\nFAILED in opening device /dev/dmaxfer0\n");
}
