/* The simulated OpenMAX IL core and its capture component "OMX.TI.VPSSM3.VFCC": handles, the
 * IL state machine, recorded parameters, buffers in simulated physical memory, and captured
 * frames paced at the input's standard, with the input's injected faults. */
#include "domx_core.h"
#include "omx_component.h"
#include "omx_il.h"
#include "tvo_board.h"
#include "tvo_frame_stamp.h"
#include "tvo_omx_deinit.h"
#include "tvo_physmem.h"
#include "tvo_sdi_input.h"
#include "vfcc_capture.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Event {
    OMX_EVENTTYPE event;
    OMX_U32 data1, data2;
};

struct Done {
    OMX_BUFFERHEADERTYPE *hdr;
    OMX_U32 filled;
    OMX_TICKS ts;
    uint32_t number; /* stamp read from the picture, or ~0 */
    bool stamped;
    pid_t tid;
};

/* An IL client that records what the component tells it. */
struct Client {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Event> events;
    std::deque<Done> done;
    int width = 256, height = 64;
    /* when set, every captured frame's buffer goes straight back to this component */
    std::atomic<OMX_HANDLETYPE> requeue{nullptr};

    OMX_CALLBACKTYPE cb{OnEvent, OnEmpty, OnFill};

    static OMX_ERRORTYPE OnEvent(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2, OMX_PTR)
    {
        auto *c = static_cast<Client *>(app);
        std::lock_guard<std::mutex> g(c->m);
        c->events.push_back({e, d1, d2});
        c->cv.notify_all();
        return OMX_ErrorNone;
    }
    static OMX_ERRORTYPE OnEmpty(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE *) { return OMX_ErrorNone; }
    static OMX_ERRORTYPE OnFill(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE *h)
    {
        auto *c = static_cast<Client *>(app);
        Done d{h, h->nFilledLen, h->nTimeStamp, ~0u, false, (pid_t)syscall(SYS_gettid)};
        if (h->nFilledLen > 0)
            d.stamped = tvo_frame_stamp_read(h->pBuffer, h->nFilledLen, c->width, 0, &d.number) == 1;
        {
            std::lock_guard<std::mutex> g(c->m);
            c->done.push_back(d);
            c->cv.notify_all();
        }
        OMX_HANDLETYPE r = c->requeue.load();
        if (r && h->nFilledLen > 0)
            OMX_FillThisBuffer(r, h);
        return OMX_ErrorNone;
    }

    /* Waits for a command completion and takes it, so a later wait needs a later one. */
    bool WaitCmd(OMX_U32 cmd, OMX_U32 data2, int ms = 2000)
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::milliseconds(ms), [&] {
            for (auto it = events.begin(); it != events.end(); ++it) {
                if (it->event == OMX_EventCmdComplete && it->data1 == cmd && it->data2 == data2) {
                    events.erase(it);
                    return true;
                }
            }
            return false;
        });
    }
    bool WaitError(OMX_ERRORTYPE err, int ms = 2000)
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::milliseconds(ms), [&] {
            for (const Event &e : events)
                if (e.event == OMX_EventError && e.data1 == (OMX_U32)err)
                    return true;
            return false;
        });
    }
    bool WaitDone(size_t n, int ms = 3000)
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return done.size() >= n; });
    }
    std::vector<Done> TakeDone()
    {
        std::lock_guard<std::mutex> g(m);
        std::vector<Done> out(done.begin(), done.end());
        done.clear();
        return out;
    }
};

class OmxCore : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char t[] = "/dev/shm/tvo_omx_XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        root = t;
        setenv("TVO_ROOT", root.c_str(), 1);
        setenv("TVO_PHYSMEM_MB", "64", 1);
    }
    static void TearDownTestSuite()
    {
        (void)system(("rm -rf '" + root + "'").c_str());
        unsetenv("TVO_ROOT");
    }
    void SetUp() override
    {
        tvo_sdi_input_reset();
        OMX_Init();
    }
    void TearDown() override
    {
        if (h)
            OMX_FreeHandle(h);
        h = nullptr;
        OMX_Deinit();
        tvo_sdi_input_reset();
    }

    void GetCapture()
    {
        ASSERT_EQ(OMX_GetHandle(&h, (OMX_STRING) "OMX.TI.VPSSM3.VFCC", &client, &client.cb), OMX_ErrorNone);
        ASSERT_NE(h, nullptr);
    }

    void SetPort(int count)
    {
        OMX_PARAM_PORTDEFINITIONTYPE d;
        memset(&d, 0, sizeof d);
        OMX_INIT_PARAM(&d);
        d.nPortIndex = 0;
        ASSERT_EQ(OMX_GetParameter(h, OMX_IndexParamPortDefinition, &d), OMX_ErrorNone);
        d.nBufferCountActual = (OMX_U32)count;
        d.nBufferSize = (OMX_U32)(client.width * client.height * 2);
        d.format.video.nFrameWidth = (OMX_U32)client.width;
        d.format.video.nFrameHeight = (OMX_U32)client.height;
        d.format.video.nStride = client.width * 2;
        ASSERT_EQ(OMX_SetParameter(h, OMX_IndexParamPortDefinition, &d), OMX_ErrorNone);
    }

    /* Loaded -> Idle with `count` buffers -> Executing. */
    void Run(int count)
    {
        SetPort(count);
        ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
        for (int i = 0; i < count; i++) {
            OMX_BUFFERHEADERTYPE *b = nullptr;
            ASSERT_EQ(OMX_AllocateBuffer(h, &b, 0, nullptr, (OMX_U32)(client.width * client.height * 2)),
                      OMX_ErrorNone);
            bufs.push_back(b);
        }
        ASSERT_TRUE(client.WaitCmd(OMX_CommandStateSet, OMX_StateIdle));
        ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateExecuting, nullptr), OMX_ErrorNone);
        ASSERT_TRUE(client.WaitCmd(OMX_CommandStateSet, OMX_StateExecuting));
    }

    /* Executing -> Idle -> Loaded, buffers freed, handle freed. */
    void Finish()
    {
        ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
        ASSERT_TRUE(client.WaitCmd(OMX_CommandStateSet, OMX_StateIdle, 3000));
        ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateLoaded, nullptr), OMX_ErrorNone);
        for (auto *b : bufs)
            ASSERT_EQ(OMX_FreeBuffer(h, 0, b), OMX_ErrorNone);
        bufs.clear();
        ASSERT_TRUE(client.WaitCmd(OMX_CommandStateSet, OMX_StateLoaded));
        ASSERT_EQ(OMX_FreeHandle(h), OMX_ErrorNone);
        h = nullptr;
    }

    /* Polls `cond` until it holds, for up to `ms`. */
    template <typename F>
    static bool WaitFor(F cond, int ms = 2000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            usleep(2000);
        }
        return true;
    }

    tvo_omx::VfccCapture *Model() { return dynamic_cast<tvo_omx::VfccCapture *>(tvo_omx_component_of(h)); }

    static std::string root;
    Client client;
    OMX_HANDLETYPE h = nullptr;
    std::vector<OMX_BUFFERHEADERTYPE *> bufs;
};

std::string OmxCore::root;

} // namespace

TEST(OmxCoreHandles, RejectsCallsBeforeInitUnknownNamesAndStaleHandles)
{
    Client c;
    OMX_HANDLETYPE h = nullptr;
    EXPECT_EQ(OMX_GetHandle(&h, (OMX_STRING) "OMX.TI.VPSSM3.VFCC", &c, &c.cb), OMX_ErrorNotReady);
    ASSERT_EQ(OMX_Init(), OMX_ErrorNone);
    EXPECT_EQ(OMX_GetHandle(&h, (OMX_STRING) "OMX.TI.NOSUCH", &c, &c.cb), OMX_ErrorComponentNotFound);
    EXPECT_EQ(OMX_GetHandle(&h, nullptr, &c, &c.cb), OMX_ErrorBadParameter);
    EXPECT_EQ(OMX_GetHandle(&h, (OMX_STRING) "OMX.TI.VPSSM3.VFCC", &c, nullptr), OMX_ErrorBadParameter);

    int bogus = 0;
    EXPECT_EQ(OMX_FreeHandle(&bogus), OMX_ErrorInvalidComponent);
    EXPECT_EQ(OMX_SendCommand(&bogus, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorInvalidComponent);

    ASSERT_EQ(OMX_GetHandle(&h, (OMX_STRING) "OMX.TI.VPSSM3.VFCC", &c, &c.cb), OMX_ErrorNone);
    EXPECT_EQ(tvo_omx_open_handles(), 1);
    OMX_STATETYPE st;
    ASSERT_EQ(OMX_GetState(h, &st), OMX_ErrorNone);
    EXPECT_EQ(st, OMX_StateLoaded);
    ASSERT_EQ(OMX_FreeHandle(h), OMX_ErrorNone);
    EXPECT_EQ(tvo_omx_open_handles(), 0);
    EXPECT_EQ(OMX_GetState(h, &st), OMX_ErrorInvalidComponent);
    EXPECT_EQ(OMX_FreeHandle(h), OMX_ErrorInvalidComponent);
    OMX_Deinit();
}

TEST_F(OmxCore, RecordsTheParametersItIsGivenAndChecksTheirSize)
{
    GetCapture();
    SetPort(3);

    OMX_PARAM_VFCC_HWPORT_PROPERTIES props;
    static_assert(sizeof props == 44, "the hardware port record is 44 bytes");
    memset(&props, 0, sizeof props);
    OMX_INIT_PARAM(&props);
    props.nPortIndex = 0;
    props.eCaptMode = 1;
    props.eVifMode = 2;
    props.eInColorFormat = OMX_COLOR_FormatYCbYCr;
    props.eScanType = OMX_VIDEO_SCAN_PROGRESSIVE;
    props.nMaxWidth = 1280;
    props.nMaxHeight = 720;
    props.nMaxChnlsPerHwPort = 1;
    props.bFieldMerged = 1;
    ASSERT_EQ(OMX_SetParameter(h, OMX_TI_IndexParamVFCCHwPortProperties, &props), OMX_ErrorNone);
    std::vector<uint8_t> rec = tvo_omx_component_of(h)->RecordedParam(OMX_TI_IndexParamVFCCHwPortProperties, 0);
    ASSERT_EQ(rec.size(), sizeof props);
    EXPECT_EQ(memcmp(rec.data(), &props, sizeof props), 0);
    OMX_PARAM_VFCC_HWPORT_PROPERTIES back;
    memset(&back, 0, sizeof back);
    OMX_INIT_PARAM(&back);
    ASSERT_EQ(OMX_GetParameter(h, OMX_TI_IndexParamVFCCHwPortProperties, &back), OMX_ErrorNone);
    EXPECT_EQ(back.nMaxWidth, 1280u);
    EXPECT_EQ(back.eScanType, (OMX_U32)OMX_VIDEO_SCAN_PROGRESSIVE);

    OMX_PARAM_VFCC_HWPORT_ID id;
    memset(&id, 0, sizeof id);
    OMX_INIT_PARAM(&id);
    id.eHwPortId = 3;
    ASSERT_EQ(OMX_SetParameter(h, OMX_TI_IndexParamVFCCHwPortID, &id), OMX_ErrorNone);
    EXPECT_EQ(tvo_omx_component_of(h)->ParamSetCount(OMX_TI_IndexParamVFCCHwPortID), 1);

    /* a record of the wrong size, an unknown index, a bad port */
    id.nSize = sizeof id + 4;
    EXPECT_EQ(OMX_SetParameter(h, OMX_TI_IndexParamVFCCHwPortID, &id), OMX_ErrorBadParameter);
    EXPECT_EQ(OMX_SetParameter(h, (OMX_INDEXTYPE)0x7F0000FF, &props), OMX_ErrorUnsupportedIndex);
    props.nPortIndex = 7;
    EXPECT_EQ(OMX_SetParameter(h, OMX_TI_IndexParamVFCCHwPortProperties, &props), OMX_ErrorBadPortIndex);
    EXPECT_EQ(OMX_SetParameter(h, OMX_TI_IndexParamVFCCHwPortID, nullptr), OMX_ErrorBadParameter);

    OMX_PARAM_PORTDEFINITIONTYPE d;
    memset(&d, 0, sizeof d);
    OMX_INIT_PARAM(&d);
    ASSERT_EQ(OMX_GetParameter(h, OMX_IndexParamPortDefinition, &d), OMX_ErrorNone);
    EXPECT_EQ(d.nBufferCountActual, 3u);
    EXPECT_EQ(d.format.video.nFrameWidth, 256u);
    EXPECT_EQ(d.eDir, OMX_DirOutput);
    EXPECT_EQ(d.format.video.eColorFormat, OMX_COLOR_FormatYCbYCr);
    d.nBufferCountActual = 0; /* below the minimum */
    EXPECT_EQ(OMX_SetParameter(h, OMX_IndexParamPortDefinition, &d), OMX_ErrorBadParameter);
}

TEST_F(OmxCore, StateMachineWaitsForBuffersAndGivesThemBackOnTheWayDown)
{
    GetCapture();
    SetPort(3);

    /* no jump from Loaded to Executing; no buffers accepted for filling while Loaded */
    ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateExecuting, nullptr), OMX_ErrorNone);
    EXPECT_TRUE(client.WaitError(OMX_ErrorIncorrectStateTransition));
    ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateLoaded, nullptr), OMX_ErrorNone);
    EXPECT_TRUE(client.WaitError(OMX_ErrorSameState));

    /* Idle only once every buffer is there */
    ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
    for (int i = 0; i < 2; i++) {
        OMX_BUFFERHEADERTYPE *b = nullptr;
        ASSERT_EQ(OMX_AllocateBuffer(h, &b, 0, this, 256 * 64 * 2), OMX_ErrorNone);
        bufs.push_back(b);
    }
    EXPECT_EQ(OMX_FillThisBuffer(h, bufs[0]), OMX_ErrorIncorrectStateOperation);
    EXPECT_FALSE(client.WaitCmd(OMX_CommandStateSet, OMX_StateIdle, 150));
    OMX_BUFFERHEADERTYPE *b = nullptr;
    EXPECT_EQ(OMX_AllocateBuffer(h, &b, 0, this, 100), OMX_ErrorBadParameter); /* smaller than the port's */
    ASSERT_EQ(OMX_AllocateBuffer(h, &b, 0, this, 256 * 64 * 2), OMX_ErrorNone);
    bufs.push_back(b);
    ASSERT_TRUE(client.WaitCmd(OMX_CommandStateSet, OMX_StateIdle));
    EXPECT_EQ(OMX_AllocateBuffer(h, &b, 0, this, 256 * 64 * 2), OMX_ErrorIncorrectStateOperation);

    /* the buffers are simulated physical memory: another mapping sees what the component wrote */
    for (auto *buf : bufs) {
        EXPECT_EQ(buf->pAppPrivate, this);
        EXPECT_EQ(buf->nAllocLen, 256u * 64u * 2u);
        uint32_t phys = DomxCore_mapUsrVirtualAddr2phy(buf->pBuffer);
        ASSERT_NE(phys, 0u);
        EXPECT_EQ(DomxCore_mapUsrVirtualAddr2phy(buf->pBuffer + 100), phys + 100);
        void *other = tvo_phys_map(phys, 4096);
        ASSERT_NE(other, nullptr);
        buf->pBuffer[17] = 0x5A;
        EXPECT_EQ(static_cast<uint8_t *>(other)[17], 0x5A);
        tvo_phys_unmap(other, 4096);
    }

    /* no signal: buffers handed in stay with the component, and come back on the way to Idle */
    ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateExecuting, nullptr), OMX_ErrorNone);
    ASSERT_TRUE(client.WaitCmd(OMX_CommandStateSet, OMX_StateExecuting));
    for (auto *buf : bufs)
        ASSERT_EQ(OMX_FillThisBuffer(h, buf), OMX_ErrorNone);
    EXPECT_EQ(OMX_FillThisBuffer(h, bufs[0]), OMX_ErrorBadParameter); /* already there */
    EXPECT_EQ(tvo_omx_component_of(h)->BuffersHeld(0), 3);
    EXPECT_EQ(OMX_FreeBuffer(h, 0, bufs[0]), OMX_ErrorIncorrectStateOperation);
    ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
    ASSERT_TRUE(client.WaitCmd(OMX_CommandStateSet, OMX_StateIdle));
    std::vector<Done> back = client.TakeDone();
    ASSERT_EQ(back.size(), 3u);
    for (const Done &d : back)
        EXPECT_EQ(d.filled, 0u);

    /* Loaded once every buffer is freed */
    ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateLoaded, nullptr), OMX_ErrorNone);
    ASSERT_EQ(OMX_FreeBuffer(h, 0, bufs[0]), OMX_ErrorNone);
    EXPECT_FALSE(client.WaitCmd(OMX_CommandStateSet, OMX_StateLoaded, 150));
    ASSERT_EQ(OMX_FreeBuffer(h, 0, bufs[1]), OMX_ErrorNone);
    ASSERT_EQ(OMX_FreeBuffer(h, 0, bufs[2]), OMX_ErrorNone);
    bufs.clear();
    EXPECT_TRUE(client.WaitCmd(OMX_CommandStateSet, OMX_StateLoaded));
}

TEST_F(OmxCore, CaptureDeliversNumberedFramesAtTheRateOfTheStandard)
{
    struct Case {
        const char *standard;
        double period_us;
    } cases[] = {{"1080i50", 40000.0}, {"1080i60", 1001000.0 / 30}, {"720p60", 1001000.0 / 60}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.standard);
        client.TakeDone();
        ASSERT_EQ(tvo_sdi_input_set_standard(c.standard), 0);
        GetCapture();
        /* buffers go straight back, as a client that keeps up does */
        client.requeue = h;
        Run(4);
        for (auto *b : bufs)
            ASSERT_EQ(OMX_FillThisBuffer(h, b), OMX_ErrorNone);
        ASSERT_TRUE(client.WaitDone(8));
        client.requeue = nullptr;
        std::vector<Done> got = client.TakeDone();
        pid_t me = (pid_t)syscall(SYS_gettid);
        for (size_t i = 1; i < 8; i++) {
            ASSERT_TRUE(got[i].stamped);
            EXPECT_EQ(got[i].filled, (OMX_U32)(256 * 64 * 2));
            EXPECT_EQ(got[i].number, got[i - 1].number + 1) << "frames follow one another";
            EXPECT_NEAR((double)(got[i].ts - got[i - 1].ts), c.period_us, 1.0);
            EXPECT_NE(got[i].tid, me) << "callbacks come from the component's thread";
        }
        Finish();
    }
}

TEST_F(OmxCore, FramesWithoutABufferOrInAStallAreLostAndFaultsComeOutAsInjected)
{
    ASSERT_EQ(tvo_sdi_input_set_standard("720p60"), 0);
    GetCapture();
    Run(4);

    /* two buffers: two frames, then the frames find no buffer and are lost */
    ASSERT_EQ(OMX_FillThisBuffer(h, bufs[0]), OMX_ErrorNone);
    ASSERT_EQ(OMX_FillThisBuffer(h, bufs[1]), OMX_ErrorNone);
    ASSERT_TRUE(client.WaitDone(2));
    const uint64_t lost_before = Model()->GetStats().no_buffer;
    EXPECT_TRUE(WaitFor([&] { return Model()->GetStats().no_buffer >= lost_before + 4; }))
        << "frames without a buffer are not counted as lost";
    std::vector<Done> first = client.TakeDone();
    ASSERT_EQ(OMX_FillThisBuffer(h, bufs[2]), OMX_ErrorNone);
    ASSERT_TRUE(client.WaitDone(1));
    std::vector<Done> later = client.TakeDone();
    EXPECT_GE(later[0].number, first[1].number + 5);

    /* a short frame */
    tvo_sdi_input_inject_short(1);
    ASSERT_EQ(OMX_FillThisBuffer(h, bufs[0]), OMX_ErrorNone);
    ASSERT_TRUE(client.WaitDone(1));
    EXPECT_EQ(client.TakeDone()[0].filled, (OMX_U32)(256 * 64 * 2 - 1));

    /* a swap: with two buffers queued the second completes first. Both are queued while the
     * input has no signal, so that no frame takes the first one alone; the capture thread
     * has seen the signal gone once a frame has been counted as stalled since. */
    const uint64_t stalled_before = Model()->GetStats().stalled;
    ASSERT_EQ(tvo_sdi_input_set_standard("none"), 0);
    ASSERT_TRUE(WaitFor([&] { return Model()->GetStats().stalled > stalled_before; }));
    ASSERT_EQ(OMX_FillThisBuffer(h, bufs[1]), OMX_ErrorNone);
    ASSERT_EQ(OMX_FillThisBuffer(h, bufs[2]), OMX_ErrorNone);
    tvo_sdi_input_inject_swap(1);
    ASSERT_EQ(tvo_sdi_input_set_standard("720p60"), 0);
    ASSERT_TRUE(client.WaitDone(2));
    std::vector<Done> swapped = client.TakeDone();
    EXPECT_EQ(swapped[0].hdr, bufs[2]);
    EXPECT_EQ(swapped[1].hdr, bufs[1]);
    EXPECT_EQ(swapped[1].number, swapped[0].number + 1);

    /* a stall of 200 ms: the frames in it are lost, the numbering runs on */
    const uint64_t stalled_in_stall = Model()->GetStats().stalled;
    tvo_sdi_input_stall(200);
    client.requeue = h;
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(OMX_FillThisBuffer(h, bufs[i]), OMX_ErrorNone);
    ASSERT_TRUE(client.WaitDone(2));
    client.requeue = nullptr;
    std::vector<Done> after = client.TakeDone();
    EXPECT_GE(after[0].number, swapped[1].number + 10);
    EXPECT_GE(Model()->GetStats().stalled, stalled_in_stall + 10);
    Finish();
}

/* OMX_Deinit answers what the board says (omx_deinit_result=), so a program's handling of a core
 * that cannot shut down can be tried; without the key it succeeds. */
TEST(OmxCoreDeinit, AnswersTheBoardsResult)
{
    struct Case {
        const char *text;
        int rc;
        unsigned result;
    } cases[] = {{"0", 0, 0}, {"0x80001000", 0, 0x80001000u}, {"2147487745", 0, 0x80001001u},
                 {"", -EINVAL, 0}, {"-1", -EINVAL, 0}, {"12ab", -EINVAL, 0}, {"0x1ffffffff", -EINVAL, 0}};
    for (const Case &c : cases) {
        tvo_omx_set_deinit_result(7);
        EXPECT_EQ(tvo_omx_set_deinit_result_text(c.text), c.rc) << c.text;
        if (c.rc == 0)
            EXPECT_EQ(tvo_omx_deinit_result(), c.result) << c.text;
        else
            EXPECT_EQ(tvo_omx_deinit_result(), 7u) << c.text << ": a bad value changes nothing";
    }
    tvo_omx_set_deinit_result(0);

    ASSERT_EQ(OMX_Init(), OMX_ErrorNone);
    EXPECT_EQ(OMX_Deinit(), OMX_ErrorNone);

    /* from the board description, on a board of its own (the boot runs once a process) */
    char t[] = "/tmp/tvo_omx_deinit_XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    std::string conf = std::string(t) + "/board.conf";
    FILE *f = fopen(conf.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("sdi_in=none\nomx_deinit_result=0x80001000\n", f);
    fclose(f);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("TVO_BOARD_CONF", conf.c_str(), 1);
        if (tvo_board_boot() != 0)
            _exit(10);
        if (OMX_Init() != OMX_ErrorNone)
            _exit(11);
        OMX_ERRORTYPE first = OMX_Deinit();
        OMX_ERRORTYPE again = OMX_Deinit();
        _exit(first == OMX_ErrorInsufficientResources && again == first ? 0 : 12);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0) << "10: boot refused the key, 12: OMX_Deinit did not answer it";
    unlink(conf.c_str());
    rmdir(t);
}
