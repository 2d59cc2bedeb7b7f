/* The media kits' DMAI and TIMM OSAL stand-ins: they keep state, wait and fail as the kits do. */
#include "dmai.h"
#include "timm_osal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t0)
{
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

TEST(Dmai, BufferReaimedSizedAndStamped)
{
    Buffer_Attrs ref = {1};
    Buffer_Handle b = Buffer_create(0, &ref);
    ASSERT_NE(b, nullptr);
    int8_t area[100];
    EXPECT_EQ(Buffer_setUserPtr(b, area), Dmai_EOK);
    EXPECT_EQ(Buffer_setSize(b, 100), Dmai_EOK);
    EXPECT_EQ(Buffer_getUserPtr(b), area);
    EXPECT_EQ(Buffer_setNumBytesUsed(b, 101), Dmai_EINVAL);
    EXPECT_EQ(Buffer_setNumBytesUsed(b, 60), Dmai_EOK);
    EXPECT_EQ(Buffer_setSize(b, 40), Dmai_EOK);
    EXPECT_EQ(Buffer_getNumBytesUsed(b), 40) << "never more used than there is";
    Buffer_setTimeStamp(b, 90000);
    EXPECT_EQ(Buffer_getTimeStamp(b), 90000u);
    Buffer_delete(b);

    Buffer_Handle own = Buffer_create(64, &Buffer_Attrs_DEFAULT);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(Buffer_getUserPtr(own), nullptr);
    EXPECT_EQ(Buffer_getSize(own), 64);
    EXPECT_EQ(Buffer_setUserPtr(own, area), Dmai_EINVAL) << "its own memory stays its own";
    Buffer_delete(own);
}

TEST(Dmai, RendezvousMeetsAndAForceFreesTheMeeters)
{
    Rendezvous_Handle r = Rendezvous_create(3, &Rendezvous_Attrs_DEFAULT);
    std::atomic<int> through{0};
    std::thread a([&] { Rendezvous_meet(r); through++; });
    std::thread b([&] { Rendezvous_meet(r); through++; });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(through.load(), 0) << "two of three wait";
    Rendezvous_meet(r);
    a.join();
    b.join();
    EXPECT_EQ(through.load(), 2);

    std::thread c([&] { Rendezvous_meet(r); through++; });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(through.load(), 2);
    Rendezvous_force(r);
    c.join();
    EXPECT_EQ(through.load(), 3);
    Rendezvous_meet(r); /* forced: nobody waits until the reset */
    Rendezvous_delete(r);
}

TEST(Dmai, TimeIsMonotonicMicroseconds)
{
    Time_Handle t = Time_create(&Time_Attrs_DEFAULT);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint32_t d1 = 0, d2 = 0, total = 0;
    ASSERT_EQ(Time_delta(t, &d1), Dmai_EOK);
    EXPECT_GE(d1, 20000u);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(Time_delta(t, &d2), Dmai_EOK);
    EXPECT_GE(d2, 5000u) << "from the last delta, not from the reset";
    ASSERT_EQ(Time_total(t, &total), Dmai_EOK);
    EXPECT_GE(total, d1 + d2);
    Time_delete(t);
}

TEST(TimmOsal, EventFlagsOrSetConsumeAndTimeOut)
{
    TIMM_OSAL_PTR ev;
    ASSERT_EQ(TIMM_OSAL_EventCreate(&ev), TIMM_OSAL_ERR_NONE);
    TIMM_OSAL_U32 got = 0;
    auto t0 = Clock::now();
    EXPECT_EQ(TIMM_OSAL_EventRetrieve(ev, 0x1, TIMM_OSAL_EVENT_OR_CONSUME, &got, 50), TIMM_OSAL_WAR_TIMEOUT);
    EXPECT_GE(ms_since(t0), 45);
    EXPECT_EQ(TIMM_OSAL_EventRetrieve(ev, 0x1, TIMM_OSAL_EVENT_OR, &got, TIMM_OSAL_NO_SUSPEND), TIMM_OSAL_WAR_TIMEOUT);

    TIMM_OSAL_EventSet(ev, 0x4, TIMM_OSAL_EVENT_OR);
    TIMM_OSAL_EventSet(ev, 0x1, TIMM_OSAL_EVENT_OR);
    ASSERT_EQ(TIMM_OSAL_EventRetrieve(ev, 0x3, TIMM_OSAL_EVENT_OR_CONSUME, &got, TIMM_OSAL_SUSPEND), TIMM_OSAL_ERR_NONE);
    EXPECT_EQ(got, 0x5u);
    ASSERT_EQ(TIMM_OSAL_EventRetrieve(ev, 0x4, TIMM_OSAL_EVENT_OR, &got, 0), TIMM_OSAL_ERR_NONE);
    EXPECT_EQ(got, 0x4u) << "only the requested bits were consumed";

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        TIMM_OSAL_EventSet(ev, 0x2, TIMM_OSAL_EVENT_OR);
    });
    EXPECT_EQ(TIMM_OSAL_EventRetrieve(ev, 0x6, TIMM_OSAL_EVENT_AND_CONSUME, &got, 5000), TIMM_OSAL_ERR_NONE);
    setter.join();
    EXPECT_EQ(got, 0x6u);
    EXPECT_EQ(TIMM_OSAL_EventRetrieve(ev, 0x6, TIMM_OSAL_EVENT_OR, &got, 0), TIMM_OSAL_WAR_TIMEOUT);
    TIMM_OSAL_EventDelete(ev);
}

TEST(TimmOsal, PipeOfOneMessage)
{
    TIMM_OSAL_PTR p;
    const uint32_t msg = 0xCAFE, other = 7;
    ASSERT_EQ(TIMM_OSAL_CreatePipe(&p, sizeof msg, sizeof msg, 1), TIMM_OSAL_ERR_NONE);
    EXPECT_EQ(TIMM_OSAL_WriteToPipe(p, &msg, sizeof msg, TIMM_OSAL_NO_SUSPEND), TIMM_OSAL_ERR_NONE);
    EXPECT_EQ(TIMM_OSAL_WriteToPipe(p, &other, sizeof other, TIMM_OSAL_NO_SUSPEND), TIMM_OSAL_ERR_PIPE_FULL);
    EXPECT_EQ(TIMM_OSAL_WriteToPipe(p, &other, sizeof other, 30), TIMM_OSAL_WAR_TIMEOUT);
    TIMM_OSAL_U32 n = 0;
    TIMM_OSAL_GetPipeReadyMessageCount(p, &n);
    EXPECT_EQ(n, 1u);
    uint32_t got = 0;
    TIMM_OSAL_U32 actual = 0;
    ASSERT_EQ(TIMM_OSAL_ReadFromPipe(p, &got, sizeof got, &actual, TIMM_OSAL_SUSPEND), TIMM_OSAL_ERR_NONE);
    EXPECT_EQ(got, msg);
    EXPECT_EQ(actual, sizeof got);
    EXPECT_EQ(TIMM_OSAL_ReadFromPipe(p, &got, sizeof got, &actual, TIMM_OSAL_NO_SUSPEND), TIMM_OSAL_ERR_PIPE_EMPTY);

    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        TIMM_OSAL_WriteToPipe(p, &other, sizeof other, TIMM_OSAL_SUSPEND);
    });
    EXPECT_EQ(TIMM_OSAL_ReadFromPipe(p, &got, sizeof got, &actual, 5000), TIMM_OSAL_ERR_NONE);
    writer.join();
    EXPECT_EQ(got, other);
    uint16_t small = 1;
    EXPECT_EQ(TIMM_OSAL_WriteToPipe(p, &small, sizeof small, 0), TIMM_OSAL_ERR_PARAMETER) << "fixed-size messages";
    TIMM_OSAL_DeletePipe(p);
}

void task_body(TIMM_OSAL_U32 argc, TIMM_OSAL_PTR argv)
{
    auto *seen = static_cast<std::atomic<unsigned> *>(argv);
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    *seen = argc + (strcmp(name, "VideoLoader") == 0 ? 100 : 0);
}

TEST(TimmOsal, TaskSemaphoreAllocatorAndTrace)
{
    std::atomic<unsigned> seen{0};
    TIMM_OSAL_PTR task;
    ASSERT_EQ(TIMM_OSAL_CreateTask(&task, task_body, 7, &seen, 32768, 99, "VideoLoader"), TIMM_OSAL_ERR_NONE);
    TIMM_OSAL_DeleteTask(task);
    EXPECT_EQ(seen.load(), 107u);

    TIMM_OSAL_PTR sem;
    ASSERT_EQ(TIMM_OSAL_SemaphoreCreate(&sem, 1), TIMM_OSAL_ERR_NONE);
    EXPECT_EQ(TIMM_OSAL_SemaphoreObtain(sem, TIMM_OSAL_SUSPEND), TIMM_OSAL_ERR_NONE);
    auto t0 = Clock::now();
    EXPECT_EQ(TIMM_OSAL_SemaphoreObtain(sem, 30), TIMM_OSAL_WAR_TIMEOUT);
    EXPECT_GE(ms_since(t0), 25);
    TIMM_OSAL_SemaphoreRelease(sem);
    EXPECT_EQ(TIMM_OSAL_SemaphoreObtain(sem, TIMM_OSAL_NO_SUSPEND), TIMM_OSAL_ERR_NONE);
    TIMM_OSAL_SemaphoreDelete(sem);

    long before = TIMM_OSAL_BlocksOut();
    void *p = TIMM_OSAL_Malloc(100, 0, 128, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 128, 0u);
    EXPECT_EQ(static_cast<uint8_t *>(p)[99], 0);
    EXPECT_EQ(TIMM_OSAL_BlocksOut(), before + 1);
    TIMM_OSAL_Free(p);
    EXPECT_EQ(TIMM_OSAL_BlocksOut(), before);
    EXPECT_EQ(TIMM_OSAL_Malloc(10, 0, 3, 0), nullptr);

    testing::internal::CaptureStderr();
    TIMM_OSAL_Info("hidden %d", 1);
    TIMM_OSAL_Error("shown %d", 2);
    TIMM_OSAL_SetTraceGrp(TIMM_OSAL_TRACEGRP_ERROR | TIMM_OSAL_TRACEGRP_INFO);
    TIMM_OSAL_Info("now %d", 3);
    TIMM_OSAL_SetTraceGrp(TIMM_OSAL_TRACEGRP_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "TIMM_OSAL ERROR: shown 2\nTIMM_OSAL INFO: now 3\n");
}

} // namespace
