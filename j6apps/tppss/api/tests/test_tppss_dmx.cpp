/* The input half of the TS device user library against the simulated demultiplexer kit: the
 * library's initialisation and framers, and the filter layer's objects as the kit sees them. */
#include "tppss_filter.h"
#include "tvo_dev.h"
#include "tvo_tppss_dmx.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

class Dmx : public ::testing::Test {
protected:
    void SetUp() override
    {
        int rc = tvo_dmx_register();
        ASSERT_TRUE(rc == 0 || rc == -EEXIST);
        tvo_dmx_reset();
        tppss_init_spec is{TPPSS_MODE_NORMAL, TPPSS_NO_LOOPBACK};
        testing::internal::CaptureStdout();
        ASSERT_EQ(tppss_init(&is), 0);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        for (tppss_fid &f : fids) {
            if (f) {
                EXPECT_EQ(tppss_tpp_filter_unregister(&f), 0);
            }
        }
        fids.clear();
        tvo_dmx_counts(&c);
        EXPECT_EQ(c.buffers, 0);
        EXPECT_EQ(c.mappings, 0);
        tvo_dmx_reset();
    }
    static tppss_filter_spec spec(tppss_filter_type type, uint32_t pid, tppss_ip_port port = TPPSS_EXT_PORT_0)
    {
        tppss_filter_spec s{};
        s.iport = port;
        s.oport = TPPSS_ON_MEM;
        s.mode = TPPSS_MODE_NORMAL;
        s.data_type = TPPSS_DT_TS;
        s.n_pids = 1;
        s.pid[0] = pid;
        s.type = type;
        s.num_bufs = 4;
        s.buf_size = 188 * 10;
        return s;
    }
    int reg(tppss_filter_spec s, tppss_fid *out = nullptr)
    {
        tppss_fid f = reinterpret_cast<tppss_fid>(0x1);
        int rc = tppss_tpp_filter_register(&s, &f);
        if (rc == 0)
            fids.push_back(f);
        else
            EXPECT_EQ(f, nullptr) << "a failed registration leaves no id";
        if (out)
            *out = f;
        return rc;
    }
    tppss_filter_info *info(size_t i) { return tppss_fid_to_filter_info(fids.at(i)); }
    void expect_kit_empty()
    {
        tvo_dmx_counts(&c);
        EXPECT_EQ(c.route_templates + c.route_instances + c.pid_templates + c.pids + c.filter_templates +
                      c.filters + c.record_sets + c.buffers + c.mappings,
                  0);
        for (const tppss_tpp_info &t : g_tpp) {
            for (auto *o : t.route_tmpl) EXPECT_EQ(o, nullptr);
            for (auto *o : t.route_inst) EXPECT_EQ(o, nullptr);
            for (auto *o : t.pid_tmpl) EXPECT_EQ(o, nullptr);
            for (auto *o : t.pid_inst) EXPECT_EQ(o, nullptr);
            for (auto *o : t.filt_tmpl) EXPECT_EQ(o, nullptr);
            for (auto *o : t.filt_inst) EXPECT_EQ(o, nullptr);
            for (auto *o : t.rs_inst) EXPECT_EQ(o, nullptr);
            for (auto *o : t.filters) EXPECT_EQ(o, nullptr);
        }
    }
    std::vector<tppss_fid> fids;
    struct tvo_dmx_counts c{};
};

TEST(DmxInit, WithoutTheDemultiplexerDevicesItFailsBeforeOpeningTheOutput)
{
    tvo_dmx_unregister();
    if (g_dmx_fd >= 0)
        tvo_close(g_dmx_fd);
    if (g_dmx_io_fd >= 0)
        tvo_close(g_dmx_io_fd);
    g_dmx_fd = g_dmx_io_fd = -1;
    tppss_init_spec is{TPPSS_MODE_NORMAL, TPPSS_NO_LOOPBACK};
    testing::internal::CaptureStdout();
    EXPECT_EQ(tppss_init(&is), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Could not open /dev/tppss_dmx.\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("/dev/tsemit"), std::string::npos) << out;
    EXPECT_EQ(g_max_num_tpp, -1);
    ASSERT_EQ(tvo_dmx_register(), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(tppss_init(&is), 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Successfully opened /dev/tppss_dmx device\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Successfully opened /dev/tppss_dmx_io device\n"), std::string::npos) << out;
    EXPECT_NE(out.find("loopback_mode = 0\n"), std::string::npos) << out;
    EXPECT_EQ(g_max_num_tpp, 4);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(tppss_get_tpp_info(i)->tpp_no, i);
    EXPECT_EQ(tppss_get_tpp_info(4), nullptr);
}

TEST_F(Dmx, InitWritesTheControlAndLoopbackRegisters)
{
    const struct {
        loopback_mode lb;
        uint32_t want;
    } rows[] = {{TPPSS_LOOP_TSOUT_TO_TSIN, 0xAA03}, {TPPSS_NO_LOOPBACK, 0}, {TPPSS_LOOP_TSIN_TO_TSOUT, 0}};
    for (const auto &r : rows) {
        tvo_dmx_reset();
        tppss_init_spec is{TPPSS_MODE_NORMAL, r.lb};
        testing::internal::CaptureStdout();
        EXPECT_EQ(tppss_init(&is), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(tvo_dmx_reg(0x800), 1u);
        EXPECT_EQ(tvo_dmx_reg(0x18), r.want) << "mode " << r.lb;
        EXPECT_EQ(g_tpp_loopback_mode, r.lb);
    }
    tppss_init_spec is{TPPSS_MODE_NORMAL, TPPSS_LOOP_TSOUT_TO_TSIN};
    testing::internal::CaptureStdout();
    tvo_dmx_inject(0, 0x24, EIO, 0, 1); /* the first write */
    EXPECT_EQ(tppss_init(&is), TPPSS_API_ERR_WR_ST0CTL);
    tvo_dmx_inject(0, 0x24, EIO, 1, 1); /* the second */
    EXPECT_EQ(tppss_init(&is), -EIO);
    testing::internal::GetCapturedStdout();
    uint32_t v = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(tppss_tpp_ioctl_reg_read(0x800, &v), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nreg_read msg.val = 1\n");
    EXPECT_EQ(v, 1u);
}

TEST_F(Dmx, FramersOutsideTheirRangesAreRefusedWithoutARequest)
{
    tppss_tpp_framer_cfg cfg{};
    tppss_cnt_64 cnt{};
    tvo_dmx_counts(&c);
    unsigned long before = c.requests;
    EXPECT_EQ(tppss_tpp_config_framer(4, 0, &cfg), TPPSS_API_ERR_INPUT_PARAM);
    EXPECT_EQ(tppss_tpp_config_framer(0, 2, &cfg), TPPSS_API_ERR_INPUT_PARAM);
    EXPECT_EQ(tppss_tpp_config_framer(-1, 0, &cfg), TPPSS_API_ERR_INPUT_PARAM);
    EXPECT_EQ(tppss_tpp_read_framer_counter(0, 0, nullptr), TPPSS_API_ERR_NULL_INPUT);
    EXPECT_EQ(tppss_tpp_read_framer_counter(0, 3, &cnt), TPPSS_API_ERR_INPUT_PARAM);
    /* an internal port has no framer: its number would wrap in the framer id's byte */
    EXPECT_EQ(tppss_tpp_start(TPPSS_INT_PORT_0), TPPSS_API_ERR_INPUT_PARAM);
    EXPECT_EQ(tppss_tpp_start(TPPSS_INT_PORT_3), TPPSS_API_ERR_INPUT_PARAM);
    EXPECT_EQ(tppss_tpp_read_framer_counter(TPPSS_INT_PORT_1, 0, &cnt), TPPSS_API_ERR_INPUT_PARAM);
    tvo_dmx_counts(&c);
    EXPECT_EQ(c.requests, before);
    EXPECT_EQ(c.last_enabled_framer, -1);

    testing::internal::CaptureStdout();
    EXPECT_EQ(tppss_tpp_start(TPPSS_EXT_PORT_3), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "start framer, tpp_no = 1, framer_no = 1, port = 3\n");
    tvo_dmx_counts(&c);
    EXPECT_EQ(c.last_enabled_framer, 3);

    cfg.ser = 1;
    cfg.pktlenerr_ctl = 1;
    EXPECT_EQ(tppss_tpp_setup(3, 1, &cfg), 0);
    EXPECT_EQ(g_tpp[3].framer[1].framer_no, 1);
    EXPECT_EQ(g_tpp[3].framer[1].cfg.ser, 1);
    tvo_dmx_inject(1, 0x20, EIO, 1, 1); /* the second counter reset */
    testing::internal::CaptureStdout();
    EXPECT_EQ(tppss_tpp_setup(2, 0, &cfg), -EIO);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("TPPSS TPP Setup failed : "), std::string::npos);
    EXPECT_EQ(tppss_tpp_read_framer_counter(TPPSS_EXT_PORT_3, 0, &cnt), 0);
    EXPECT_EQ(cnt.lsb, 0u);
}

TEST_F(Dmx, EqualFiltersShareTemplatesAndRouteAndTheLastRemovalDeletesThem)
{
    ASSERT_EQ(reg(spec(TPPSS_FT_PES, 0x100)), 0);
    ASSERT_EQ(reg(spec(TPPSS_FT_PES, 0x101)), 0);
    tppss_filter_info *a = info(0), *b = info(1);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->route_tmpl, b->route_tmpl);
    EXPECT_EQ(a->route_inst, b->route_inst);
    EXPECT_EQ(a->pid_tmpl, b->pid_tmpl);
    EXPECT_EQ(a->filt_tmpl, b->filt_tmpl);
    EXPECT_EQ(a->route_tmpl->ref_cnt, 2);
    EXPECT_EQ(a->route_inst->ref_cnt, 2);
    EXPECT_EQ(a->pid_tmpl->ref_cnt, 2);
    EXPECT_EQ(a->filt_tmpl->ref_cnt, 2);
    EXPECT_NE(a->pid_inst, b->pid_inst);
    EXPECT_NE(a->filt_inst, b->filt_inst);
    EXPECT_NE(a->rs_inst, b->rs_inst);
    EXPECT_EQ(a->htype, TI_DMX_EVENT_RS);
    EXPECT_EQ(a->rs_inst->rsi.ts_size, 188) << "PES defaults to 188-byte units";
    EXPECT_EQ(a->buf_pool.num_bufs, 4u);
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(a->buf_pool.bufs[i].state, BUF_DRVR);
    tvo_dmx_counts(&c);
    EXPECT_EQ(c.route_templates, 1);
    EXPECT_EQ(c.route_instances, 1);
    EXPECT_EQ(c.pid_templates, 1);
    EXPECT_EQ(c.pids, 2);
    EXPECT_EQ(c.filter_templates, 1);
    EXPECT_EQ(c.filters, 2);
    EXPECT_EQ(c.record_sets, 2);
    EXPECT_EQ(c.buffers, 8);
    EXPECT_EQ(c.mappings, 8);

    ASSERT_EQ(tppss_tpp_filter_unregister(&fids[0]), 0);
    fids[0] = nullptr;
    EXPECT_EQ(b->route_tmpl->ref_cnt, 1);
    EXPECT_EQ(b->filt_tmpl->ref_cnt, 1);
    tvo_dmx_counts(&c);
    EXPECT_EQ(c.route_templates, 1);
    EXPECT_EQ(c.filter_templates, 1);
    EXPECT_EQ(c.pids, 1);
    EXPECT_EQ(c.filters, 1);
    EXPECT_EQ(c.record_sets, 1);
    EXPECT_EQ(c.buffers, 4);
    ASSERT_EQ(tppss_tpp_filter_unregister(&fids[1]), 0);
    fids[1] = nullptr;
    expect_kit_empty();
}

TEST_F(Dmx, ARouteInstanceServesOneRouteOnly)
{
    ASSERT_EQ(reg(spec(TPPSS_FT_TS0, 0x100)), 0);
    tppss_filter_spec d = spec(TPPSS_FT_TS0, 0x100);
    d.mode = TPPSS_MODE_DDR;
    ASSERT_EQ(reg(d), 0);
    EXPECT_NE(info(0)->route_tmpl, info(1)->route_tmpl);
    EXPECT_NE(info(0)->route_inst, info(1)->route_inst);
    EXPECT_EQ(info(1)->route_inst->dmx_ri.route_id, info(1)->route_tmpl->dmx_rt.route_id);
}

TEST_F(Dmx, PsiFiltersGetTemplatesOfTheirTable)
{
    ASSERT_EQ(reg(spec(TPPSS_FT_PSI, 0x1000)), 0); /* info zero: the PAT */
    tppss_filter_spec pmt = spec(TPPSS_FT_PSI, 0x1000);
    pmt.info.psi.tid = TPPSS_TID_PMT;
    ASSERT_EQ(reg(pmt), 0);
    const ti_dmx_filter &pat_ft = info(0)->filt_tmpl->dmx_ft, &pmt_ft = info(1)->filt_tmpl->dmx_ft;
    EXPECT_NE(info(0)->filt_tmpl, info(1)->filt_tmpl);
    EXPECT_EQ(pmt_ft.ftype, TI_DMX_FT_PSI);
    EXPECT_EQ(pmt_ft.f.psi.pattern[0], 2);
    EXPECT_EQ(pmt_ft.f.psi.mask[0], 0);
    EXPECT_EQ(pmt_ft.f.psi.table_id, 2u);
    EXPECT_EQ(pmt_ft.f.psi.psi_flags, 0x11u);
    for (int i = 1; i < 16; i++) {
        EXPECT_EQ(pmt_ft.f.psi.mask[i], 0xFF);
        EXPECT_EQ(pmt_ft.f.psi.control[i], 0xFF);
        EXPECT_EQ(pmt_ft.f.psi.pattern[i], 0);
    }
    EXPECT_EQ(pat_ft.f.psi.pattern[0], 0);
    EXPECT_EQ(pat_ft.f.psi.mask[0], 0);
    EXPECT_EQ(info(0)->htype, TI_DMX_EVENT_FILTER);
    EXPECT_EQ(info(0)->rs_inst, nullptr) << "sections need no record set";
    tvo_dmx_counts(&c);
    EXPECT_EQ(c.filter_templates, 2);
    EXPECT_EQ(c.record_sets, 0);
    EXPECT_EQ(tppss_tpp_filter_flush_free_bufs(&fids[0]), TPPSS_API_ERR_NOT_IMPLEMENTED);
}

TEST_F(Dmx, SpecsBeyondTheTablesAreRefusedWithoutAnId)
{
    tppss_filter_spec s = spec(TPPSS_FT_TS0, 0x100);
    s.num_bufs = 65;
    EXPECT_EQ(reg(s), TPPSS_API_ERR_TOO_MANY_BUFS_REQUESTED);
    s = spec(TPPSS_FT_TS0, 0x100);
    s.n_pids = 9;
    EXPECT_EQ(reg(s), TPPSS_API_ERR_INPUT_PARAM);
    s.n_pids = 0xFFFFFFFFu;
    EXPECT_EQ(reg(s), TPPSS_API_ERR_INPUT_PARAM);
    expect_kit_empty();
    s = spec(TPPSS_FT_TS0, 0x100);
    s.n_pids = 8;
    for (uint32_t i = 0; i < 8; i++)
        s.pid[i] = 0x100 + i;
    s.num_bufs = 64;
    ASSERT_EQ(reg(s), 0);
    tvo_dmx_counts(&c);
    EXPECT_EQ(c.pids, 8);
    EXPECT_EQ(c.buffers, 64);
}

TEST_F(Dmx, DdrRegistrationRewritesTheSpecIntoAnAllPassRecordSetOf192)
{
    tppss_filter_spec s = spec(TPPSS_FT_PSI, 0x200);
    s.mode = TPPSS_MODE_DDR;
    s.data_type = TPPSS_DT_NONTS;
    s.n_pids = 3;
    s.num_bufs = 8;
    s.buf_size = 192000;
    tppss_fid f;
    ASSERT_EQ(tppss_tpp_filter_register(&s, &f), 0);
    fids.push_back(f);
    EXPECT_EQ(s.data_type, TPPSS_DT_TS);
    EXPECT_EQ(s.n_pids, 1u);
    EXPECT_EQ(s.pid[0], 0u);
    EXPECT_EQ(s.type, TPPSS_FT_TS1);
    tppss_filter_info *fi = info(0);
    ASSERT_NE(fi->rs_inst, nullptr);
    EXPECT_EQ(fi->rs_inst->rsi.all_pass, 1);
    EXPECT_EQ(fi->rs_inst->rsi.ts_size, 192);
    EXPECT_EQ(fi->rs_inst->rsi.buf_size, 192000u);
    EXPECT_EQ(fi->htype, TI_DMX_EVENT_RS);
    EXPECT_EQ(fi->route_tmpl->dmx_rt.mode, TPPSS_MODE_DDR);
}

TEST_F(Dmx, GetAnswersNoBufferThenTeardownAndBadIdsAreRefused)
{
    tppss_fid f;
    ASSERT_EQ(reg(spec(TPPSS_FT_TS0, 0x100), &f), 0);
    user_tpp_buf bi;
    EXPECT_EQ(tppss_tpp_filter_start(&f), 0);
    EXPECT_EQ(tppss_tpp_filter_get_buf(&f, &bi, 100), TPPSS_API_WARN_NO_BUF);
    EXPECT_EQ(tppss_tpp_filter_stop(&f), 0);
    EXPECT_EQ(tppss_tpp_filter_teardown(&f), 0);
    EXPECT_EQ(tppss_tpp_filter_get_buf(&f, &bi, 0), TPPSS_API_TEARDOWN_COMPLETE);
    EXPECT_EQ(tppss_tpp_filter_flush_free_bufs(&f), 0);

    tppss_fid none = nullptr;
    EXPECT_EQ(tppss_tpp_filter_unregister(&none), TPPSS_API_ERR_BAD_FID);
    EXPECT_EQ(tppss_tpp_filter_start(&none), TPPSS_API_ERR_BAD_FID);
    EXPECT_EQ(tppss_tpp_filter_get_buf(&none, &bi, 0), TPPSS_API_ERR_BAD_FID);
    EXPECT_EQ(tppss_tpp_filter_unregister(nullptr), TPPSS_API_ERR_BAD_FID);

    /* an id kept after its unregistration */
    tppss_fid stale = f;
    tppss_filter_info *fi = info(0);
    ASSERT_EQ(tppss_tpp_filter_unregister(&fids[0]), 0);
    fids.clear();
    (void)fi;
    EXPECT_EQ(tppss_tpp_filter_get_buf(&stale, &bi, 0), TPPSS_API_ERR_BAD_FID);
    EXPECT_EQ(tppss_tpp_filter_start(&stale), TPPSS_API_ERR_BAD_FID);
    EXPECT_EQ(tppss_tpp_filter_release_buf(&stale, &bi, 0), TPPSS_API_ERR_BAD_FID);
    EXPECT_EQ(tppss_tpp_filter_unregister(&stale), TPPSS_API_ERR_BAD_FID);
    /* a record whose magics are gone */
    tppss_fid g;
    ASSERT_EQ(reg(spec(TPPSS_FT_TS0, 0x100), &g), 0);
    tppss_filter_info *gi = info(0);
    gi->magic2 = 0;
    EXPECT_EQ(tppss_tpp_filter_start(&g), TPPSS_API_ERR_BAD_FID);
    gi->magic2 = TPPSS_FILTER_MAGIC2;
    EXPECT_EQ(tppss_tpp_filter_start(&g), 0);
}

/* Every request of a registration failing in turn: the registration answers the kit's error and
 * gives back all it took, in the kit and in the tables, also beside a filter that shares them. */
TEST_F(Dmx, AFailedRegistrationGivesBackWhatItTook)
{
    const struct {
        unsigned nr, skip;
        tppss_filter_type type;
    } rows[] = {{0x01, 0, TPPSS_FT_TS0}, {0x02, 0, TPPSS_FT_TS0}, {0x03, 0, TPPSS_FT_TS0},
                {0x04, 0, TPPSS_FT_TS0}, {0x05, 0, TPPSS_FT_TS0}, {0x06, 0, TPPSS_FT_TS0},
                {0x07, 0, TPPSS_FT_TS0}, {0x22, 2, TPPSS_FT_TS0}, {0x09, 1, TPPSS_FT_TS0},
                {0x06, 0, TPPSS_FT_PSI}, {0x22, 0, TPPSS_FT_PSI}, {0x09, 3, TPPSS_FT_PSI}};
    for (const auto &r : rows) {
        SCOPED_TRACE("request " + std::to_string(r.nr) + " type " + std::to_string(r.type));
        tvo_dmx_inject(0, r.nr, ENOMEM, r.skip, 1);
        EXPECT_EQ(reg(spec(r.type, 0x100)), -ENOMEM);
        expect_kit_empty();
    }
    /* beside a registered filter the shared objects keep their count */
    ASSERT_EQ(reg(spec(TPPSS_FT_TS0, 0x100)), 0);
    tvo_dmx_inject(0, 0x07, EIO, 0, 1);
    EXPECT_EQ(reg(spec(TPPSS_FT_TS0, 0x101)), -EIO);
    EXPECT_EQ(info(0)->route_tmpl->ref_cnt, 1);
    EXPECT_EQ(info(0)->filt_tmpl->ref_cnt, 1);
    tvo_dmx_counts(&c);
    EXPECT_EQ(c.pids, 1);
    EXPECT_EQ(c.filters, 1);
    EXPECT_EQ(c.buffers, 4);
    /* failures never fill the tables */
    tvo_dmx_inject(0, 0x22, ENOMEM, 1, 40);
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(reg(spec(TPPSS_FT_TS0, 0x102)), -ENOMEM) << i;
    EXPECT_EQ(reg(spec(TPPSS_FT_TS0, 0x102)), 0);
    tvo_dmx_counts(&c);
    EXPECT_EQ(c.record_sets, 2);
    EXPECT_EQ(c.buffers, 8);
}

TEST_F(Dmx, TheTablesOfATppHoldEightRecordSets)
{
    for (int i = 0; i < 8; i++)
        ASSERT_EQ(reg(spec(TPPSS_FT_TS0, 0x100 + i)), 0) << i;
    EXPECT_EQ(reg(spec(TPPSS_FT_TS0, 0x200)), TPPSS_API_MEM_ALLOC_FAILED);
    /* another TPP has tables of its own */
    EXPECT_EQ(reg(spec(TPPSS_FT_TS0, 0x200, TPPSS_EXT_PORT_2)), 0);
    tvo_dmx_counts(&c);
    EXPECT_EQ(c.record_sets, 9);
    EXPECT_EQ(c.route_templates, 2);
}

} // namespace
