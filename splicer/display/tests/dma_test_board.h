/* A simulated board for the DMA client and compositor tests: a board root, the dmaxfer
 * module loaded, and YUYV frames in CMEM memory. */
#ifndef DMA_TEST_BOARD_H
#define DMA_TEST_BOARD_H

#include "cmem.h"

#include "kapi_board_test.h"
#include <kapi/control.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

class DmaBoard : public KapiBoardTest {
protected:
    DmaBoard() : KapiBoardTest("dmaxfer") {}
    void SetUp() override
    {
        KapiBoardTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(CMEM_init(), 0);
    }
    void TearDown() override
    {
        CMEM_exit();
        KapiBoardTest::TearDown();
    }
    /* A CMEM block of len bytes followed by a guard of 4096 bytes of 0xA5. */
    uint8_t *cmem(size_t len)
    {
        CMEM_AllocParams p = {CMEM_HEAP, CMEM_CACHED, 32};
        auto *b = static_cast<uint8_t *>(CMEM_alloc(len + 4096, &p));
        EXPECT_NE(b, nullptr);
        if (b)
            memset(b + len, 0xA5, 4096);
        return b;
    }
    static bool guard_intact(const uint8_t *b, size_t len)
    {
        for (size_t i = 0; i < 4096; i++)
            if (b[len + i] != 0xA5)
                return false;
        return true;
    }
};

#endif
