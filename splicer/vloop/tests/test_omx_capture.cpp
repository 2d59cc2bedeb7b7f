/* OMXCapture against the simulated capture component: set-up records, the ten-buffer limit,
 * and the one "reset" per instance for short and out-of-order frames. Runs in an IPC namespace
 * of its own (it reads /com.telvo.rova.vcapture). */
#include "omx_capture.h"
#include "tvo_time.h"
#include "omx_component.h"
#include "tvo_frame_stamp.h"
#include "tvo_log.h"
#include "tvo_omx_cap_com.h"
#include "tvo_sdi_input.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint64_t now_ms() { return tvo_monotonic_ms(); }

template <typename F>
bool wait_for(F cond, unsigned ms)
{
    uint64_t end = now_ms() + ms;
    while (!cond()) {
        if (now_ms() > end)
            return false;
        usleep(2000);
    }
    return true;
}

tvo_omx_cap_params params_for(const char *mode, int w, int h, int capture_bufs)
{
    tvo_omx_cap_params p;
    memset(&p, 0, sizeof p);
    p.width = w;
    p.height = h;
    snprintf(p.mode, sizeof p.mode, "%s", mode);
    snprintf(p.iface, sizeof p.iface, "%s", "HD-SDI");
    p.iface_kind = tvo_omx_cap_iface_kind(p.iface, p.mode);
    p.frame_rate = 25;
    p.frame_delay = 5;
    p.interlaced = 1;
    p.num_capture_bufs = capture_bufs;
    return p;
}

class OmxCaptureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char t[] = "/dev/shm/tvo_omxcap_XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        root = t;
        setenv("TVO_ROOT", root.c_str(), 1);
        setenv("TVO_PHYSMEM_MB", "64", 1);
        tvo_log_init();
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
        struct mq_attr a;
        memset(&a, 0, sizeof a);
        a.mq_maxmsg = 16;
        a.mq_msgsize = 512;
        mq_unlink(VCAPTURE_MSGQ);
        q = mq_open(VCAPTURE_MSGQ, O_RDWR | O_CREAT | O_NONBLOCK, 0660, &a);
        ASSERT_NE(q, (mqd_t)-1);
    }
    void TearDown() override
    {
        mq_close(q);
        mq_unlink(VCAPTURE_MSGQ);
        OMX_Deinit();
        tvo_sdi_input_reset();
    }
    std::vector<std::string> Messages()
    {
        std::vector<std::string> out;
        char buf[513];
        ssize_t n;
        while ((n = mq_receive(q, buf, 512, nullptr)) >= 0)
            out.emplace_back(buf, (size_t)n);
        return out;
    }
    tvo_omx::Component *Comp(OMXCapture &c) { return tvo_omx_component_of(c.Handle()); }

    static std::string root;
    mqd_t q = (mqd_t)-1;
};

std::string OmxCaptureTest::root;

} // namespace

TEST(OmxCaptureErrors, NamesFollowTheIlEnumeration)
{
    struct {
        uint32_t code;
        const char *name;
    } cases[] = {
        {0, "OMX_ErrorNone"},
        {0x80001000u, "OMX_ErrorInsufficientResources"},
        {0x80001005u, "OMX_ErrorBadParameter"},
        {0x80001009u, "OMX_ErrorHardware"},
        {0x80001010u, "OMX_ErrorNotReady"},
        {0x80001011u, "OMX_ErrorTimeout"},
        {0x80001012u, "<unknown>"},
        {0x80001020u, "<unknown>"},
        {0x80000FFFu, "<unknown>"},
        {1, "<unknown>"},
    };
    for (auto &c : cases)
        EXPECT_STREQ(tvo_omx_cap_com_ErrorToStr((OMX_ERRORTYPE)c.code), c.name) << std::hex << c.code;
}

TEST(OmxCaptureParams, InterfaceKindFollowsInterfaceAndMode)
{
    EXPECT_EQ(tvo_omx_cap_iface_kind("HD-SDI", "1080i50"), 3);
    EXPECT_EQ(tvo_omx_cap_iface_kind("HD-SDI", "720p60"), 3);
    EXPECT_EQ(tvo_omx_cap_iface_kind("HD-SDI", "576i"), 4);
    EXPECT_EQ(tvo_omx_cap_iface_kind("HD-SDI", "480i"), 4);
    EXPECT_EQ(tvo_omx_cap_iface_kind("HDMI", "576i"), 1);
    EXPECT_EQ(tvo_omx_cap_iface_kind("", "1080i50"), 1);
}

TEST_F(OmxCaptureTest, InitSetsTheComponentUpForTheMode)
{
    struct Case {
        const char *mode;
        int w, h;
        uint32_t kind, vif, scan;
    } cases[] = {
        {"1080i50", 1920, 1080, 3, 2, OMX_VIDEO_SCAN_INTERLACED},
        {"720p60", 1280, 720, 3, 2, OMX_VIDEO_SCAN_PROGRESSIVE},
        {"576i", 720, 576, 4, 1, OMX_VIDEO_SCAN_INTERLACED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        OMXCapture cap;
        tvo_omx_cap_params p = params_for(c.mode, c.w, c.h, 1);
        ASSERT_EQ(cap.Init(&p), 0);
        EXPECT_EQ(cap.NumBuffers(), 11);
        tvo_omx::Component *comp = Comp(cap);
        ASSERT_NE(comp, nullptr);
        EXPECT_EQ(comp->State(), OMX_StateIdle);
        EXPECT_EQ(comp->BuffersAllocated(0), 11);

        std::vector<uint8_t> r = comp->RecordedParam(OMX_IndexParamPortDefinition, 0);
        ASSERT_EQ(r.size(), sizeof(OMX_PARAM_PORTDEFINITIONTYPE));
        OMX_PARAM_PORTDEFINITIONTYPE d;
        memcpy(&d, r.data(), sizeof d);
        EXPECT_EQ(d.nBufferCountActual, 11u);
        EXPECT_EQ(d.nBufferSize, (OMX_U32)(c.w * c.h * 2));
        EXPECT_EQ(d.format.video.nFrameWidth, (OMX_U32)c.w);
        EXPECT_EQ(d.format.video.nFrameHeight, (OMX_U32)c.h);
        EXPECT_EQ(d.format.video.nStride, c.w * 2);
        EXPECT_EQ(d.format.video.eColorFormat, OMX_COLOR_FormatYCbYCr);

        r = comp->RecordedParam(OMX_TI_IndexParamBuffMemType, 0);
        ASSERT_EQ(r.size(), sizeof(OMX_PARAM_BUFFER_MEMORYTYPE));
        OMX_PARAM_BUFFER_MEMORYTYPE m;
        memcpy(&m, r.data(), sizeof m);
        EXPECT_EQ(m.eBufMemoryType, 1u);

        r = comp->RecordedParam(OMX_TI_IndexParamVFCCHwPortID, 0);
        ASSERT_EQ(r.size(), sizeof(OMX_PARAM_VFCC_HWPORT_ID));
        OMX_PARAM_VFCC_HWPORT_ID id;
        memcpy(&id, r.data(), sizeof id);
        EXPECT_EQ(id.eHwPortId, c.kind);

        r = comp->RecordedParam(OMX_TI_IndexParamVFCCHwPortProperties, 0);
        ASSERT_EQ(r.size(), 44u);
        OMX_PARAM_VFCC_HWPORT_PROPERTIES pp;
        memcpy(&pp, r.data(), sizeof pp);
        EXPECT_EQ(pp.eCaptMode, 1u);
        EXPECT_EQ(pp.eVifMode, c.vif);
        EXPECT_EQ(pp.eInColorFormat, (OMX_U32)OMX_COLOR_FormatYCbYCr);
        EXPECT_EQ(pp.eScanType, c.scan);
        EXPECT_EQ(pp.nMaxWidth, (OMX_U32)c.w);
        EXPECT_EQ(pp.nMaxHeight, (OMX_U32)c.h);
        EXPECT_EQ(pp.nMaxChnlsPerHwPort, 1u);
        EXPECT_EQ(pp.bFieldMerged, 1u);

        EXPECT_EQ(cap.Deinit(), 0);
        EXPECT_EQ(tvo_omx_open_handles(), 0);
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(OmxCaptureTest, AtMostTenBuffersAreWithTheComponentAndFramesArriveStamped)
{
    ASSERT_EQ(tvo_sdi_input_set_standard("720p60"), 0);
    OMXCapture cap;
    tvo_omx_cap_params p = params_for("720p60", 64, 16, 140); /* 150 buffers, small frames */
    ASSERT_EQ(cap.Init(&p), 0);
    ASSERT_EQ(cap.NumBuffers(), 150);
    ASSERT_EQ(cap.Start(), 0);
    /* no frame may land between priming and the counts below, or they race with it */
    tvo_sdi_input_stall(300);
    ASSERT_EQ(cap.Prime(), 0);
    EXPECT_EQ(cap.NumToBeFilled(), 10);
    EXPECT_EQ(cap.NumEmpty(), 140);
    EXPECT_EQ(Comp(cap)->BuffersHeld(0), 10);

    /* frames come in; every buffer given back goes to the component only while it has fewer
     * than ten */
    uint32_t last = 0;
    int got = 0;
    uint64_t end = now_ms() + 1500;
    while (got < 40 && now_ms() < end) {
        OMX_BUFFERHEADERTYPE *h;
        uint64_t t;
        if (cap.GetFilledBuffer(&h, &t) != 0) {
            usleep(2000);
            continue;
        }
        uint32_t n;
        ASSERT_EQ(tvo_frame_stamp_read(h->pBuffer, h->nFilledLen, 64, 0, &n), 1);
        if (got > 0) {
            EXPECT_EQ(n, last + 1);
        }
        EXPECT_GE(now_ms(), t);
        last = n;
        got++;
        cap.FillThisBuffer(h->pBuffer);
        ASSERT_LE(Comp(cap)->BuffersHeld(0), 10);
        ASSERT_LE(cap.NumToBeFilled(), 10);
    }
    EXPECT_EQ(got, 40);
    EXPECT_EQ(cap.NumEmpty() + cap.NumToBeFilled() + cap.NumFilled(), 150);

    /* an address the component never gave out does not reach it */
    std::vector<unsigned char> foreign(64 * 16 * 2);
    int held = cap.NumEmpty() + cap.NumToBeFilled();
    cap.FillThisBuffer(foreign.data());
    EXPECT_EQ(cap.NumEmpty() + cap.NumToBeFilled(), held);

    EXPECT_EQ(cap.Deinit(), 0);
    EXPECT_EQ(tvo_omx_open_handles(), 0);
    EXPECT_TRUE(Messages().empty()) << "the component's way to Idle is no capture fault";
}

TEST_F(OmxCaptureTest, ShortAndOutOfOrderFramesAskForOneResetPerInstance)
{
    ASSERT_EQ(tvo_sdi_input_set_standard("720p60"), 0);
    struct Case {
        const char *fault;
    } cases[] = {{"short"}, {"swap"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        OMXCapture cap;
        tvo_omx_cap_params p = params_for("720p60", 64, 16, 2);
        ASSERT_EQ(cap.Init(&p), 0);
        ASSERT_EQ(cap.Start(), 0);
        ASSERT_EQ(cap.Prime(), 0);
        ASSERT_TRUE(wait_for([&] { return cap.NumFilled() >= 2; }, 1000));
        EXPECT_FALSE(cap.ResetRequested());

        int filled_before = cap.NumFilled();
        if (strcmp(c.fault, "short") == 0)
            tvo_sdi_input_inject_short(2);
        else
            tvo_sdi_input_inject_swap(2);
        ASSERT_TRUE(wait_for([&] { return cap.ResetRequested(); }, 1000));
        usleep(100 * 1000); /* the second fault comes and goes */
        std::vector<std::string> msgs = Messages();
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(msgs[0], std::string("reset", 6)) << "six bytes with the terminating zero";
        if (strcmp(c.fault, "short") == 0) {
            /* the short frames never reach the filled list */
            OMX_BUFFERHEADERTYPE *h;
            uint64_t t;
            int n = 0;
            while (cap.GetFilledBuffer(&h, &t) == 0) {
                EXPECT_EQ(h->nFilledLen, 64u * 16u * 2u);
                n++;
            }
            EXPECT_GE(n, filled_before);
        }
        EXPECT_EQ(cap.Deinit(), 0);
        EXPECT_TRUE(Messages().empty());
    }
}

TEST_F(OmxCaptureTest, FailedInitLeavesNoComponentBehind)
{
    /* 20 frames of 1080 lines do not fit in 16 MB of board memory */
    setenv("TVO_PHYSMEM_MB", "16", 1);
    OMXCapture cap;
    tvo_omx_cap_params p = params_for("1080i50", 1920, 1080, 10);
    EXPECT_EQ(cap.Init(&p), -1);
    EXPECT_EQ(tvo_omx_open_handles(), 0);
    EXPECT_EQ(cap.Deinit(), 0);
    setenv("TVO_PHYSMEM_MB", "64", 1);

    /* without the core there is no component at all */
    OMX_Deinit();
    OMXCapture cap2;
    tvo_omx_cap_params p2 = params_for("576i", 720, 576, 1);
    EXPECT_EQ(cap2.Init(&p2), -1);
    EXPECT_EQ(cap2.Handle(), nullptr);
    OMX_Init();
}
