/* Input half of the TS device user library: initialisation, framers and the requests to the
 * demultiplexer kit. */
#include "tppss_api.h"

#include "tvo_dev.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

int g_dmx_fd = -1;
int g_dmx_io_fd = -1;
int g_max_num_tpp = -1;
loopback_mode g_tpp_loopback_mode = TPPSS_NO_LOOPBACK;
tppss_tpp_info g_tpp[TPPSS_MAX_TPP];

namespace {

/* The kit answers -1 and errno; callers compare results, so the errno comes back negated. */
int request(int fd, unsigned long code, void *arg)
{
    int rc = tvo_ioctl(fd, code, arg);
    return rc < 0 ? -errno : rc;
}

int request_handle(unsigned long code, int32_t h)
{
    return request(g_dmx_fd, code, &h);
}

bool framer_ok(int tpp, int framer)
{
    return tpp >= 0 && tpp < TPPSS_MAX_TPP && framer >= 0 && framer < 2;
}

int open_dev(const char *path)
{
    int fd = tvo_open(path, O_RDWR | O_SYNC);
    if (fd < 0)
        printf("Could not open %s.\n", path);
    else
        printf("Successfully opened %s device\n", path);
    return fd;
}

/* A creation request with its record traced before it and, when it succeeds, after it. */
template <typename Rec>
int traced_request(unsigned long code, Rec *rec, void (*print)(Rec *, int, FILE *), FILE *log)
{
    print(rec, 0, log);
    int rc = request(g_dmx_fd, code, rec);
    if (!rc)
        print(rec, 1, log);
    return rc;
}

} // namespace

extern "C" {

int tppss_init(const tppss_init_spec *ispec)
{
    if (!ispec)
        return TPPSS_API_ERR_NULL_INPUT;
    if (g_dmx_fd < 0 && (g_dmx_fd = open_dev(TPPSS_DMX_DEVICE)) < 0)
        return -1;
    if (g_dmx_io_fd < 0 && (g_dmx_io_fd = open_dev(TPPSS_DMX_IO_DEVICE)) < 0)
        return -1;
    if (tsemit_open() != 0)
        printf("Could not open %s.\n", "/dev/tsemit");
    else
        printf("Successfully opened %s device\n", "/dev/tsemit");
    g_max_num_tpp = TPPSS_MAX_TPP;
    memset(g_tpp, 0, sizeof g_tpp);
    for (int i = 0; i < TPPSS_MAX_TPP; i++)
        g_tpp[i].tpp_no = i;
    g_tpp_loopback_mode = ispec->lb_mode;
    printf("init spec.mode = %d\n", ispec->mode);
    printf("loopback_mode = %d\n", ispec->lb_mode);
    if (tppss_tpp_ioctl_reg_write(0x800, 1) != 0)
        return TPPSS_API_ERR_WR_ST0CTL;
    return tppss_tpp_ioctl_reg_write(0x18, ispec->lb_mode == TPPSS_LOOP_TSOUT_TO_TSIN ? 0xAA03u : 0u);
}

tppss_tpp_info *tppss_get_tpp_info(int tpp)
{
    if (tpp < 0 || tpp >= TPPSS_MAX_TPP || g_tpp[tpp].tpp_no != tpp)
        return nullptr;
    return &g_tpp[tpp];
}

int tppss_tpp_ioctl_config_framer(int tpp, int framer, tppss_tpp_framer_cfg *cfg)
{
    if (!framer_ok(tpp, framer))
        return TPPSS_API_ERR_INPUT_PARAM;
    if (!cfg)
        return TPPSS_API_ERR_NULL_INPUT;
    ti_dmx_framer_cfg m{};
    m.framer_cfg = *cfg;
    m.framer = (uint8_t)(tpp * 2 + framer);
    return request(g_dmx_io_fd, DMXIOC_CONFIG_FRAMER, &m);
}

int tppss_tpp_config_framer(int tpp, int framer, tppss_tpp_framer_cfg *cfg)
{
    if (!framer_ok(tpp, framer))
        return TPPSS_API_ERR_INPUT_PARAM;
    if (!cfg)
        return TPPSS_API_ERR_NULL_INPUT;
    tppss_framer_info &fi = g_tpp[tpp].framer[framer];
    fi.framer_no = framer;
    fi.cfg = *cfg;
    return tppss_tpp_ioctl_config_framer(tpp, framer, cfg);
}

int tppss_ioctl_enable_framer(int tpp, int framer)
{
    if (!framer_ok(tpp, framer))
        return TPPSS_API_ERR_INPUT_PARAM;
    uint8_t id = (uint8_t)(tpp * 2 + framer);
    return request(g_dmx_io_fd, DMXIOC_ENABLE_FRAMER, &id);
}

int tppss_tpp_enable_framer(int tpp, int framer)
{
    return tppss_ioctl_enable_framer(tpp, framer);
}

int tppss_tpp_ioctl_reset_framer_cntr(int tpp, int framer, int n)
{
    if (!framer_ok(tpp, framer) || n < 0 || n > 2)
        return TPPSS_API_ERR_INPUT_PARAM;
    ti_dmx_framer_resetcntr m{(uint8_t)n, (uint8_t)(tpp * 2 + framer)};
    return request(g_dmx_io_fd, DMXIOC_RESET_FRAMER_CNTR, &m);
}

int tppss_tpp_ioctl_read_framer_cntr(int tpp, int framer, int n, tppss_cnt_64 *c)
{
    if (!framer_ok(tpp, framer) || n < 0 || n > 2)
        return TPPSS_API_ERR_INPUT_PARAM;
    if (!c)
        return TPPSS_API_ERR_NULL_INPUT;
    ti_dmx_framer_readcntr m{};
    m.which_cntr = (uint8_t)n;
    m.framer = (uint8_t)(tpp * 2 + framer);
    int rc = request(g_dmx_io_fd, DMXIOC_READ_FRAMER_CNTR, &m);
    if (rc == 0)
        *c = m.cnt64;
    return rc;
}

int tppss_tpp_reset_counters(int tpp, int framer)
{
    for (int n = 0; n < 3; n++)
        if (int rc = tppss_tpp_ioctl_reset_framer_cntr(tpp, framer, n))
            return rc;
    return 0;
}

int tppss_tpp_read_framer_counters(int tpp, int framer)
{
    if (!framer_ok(tpp, framer))
        return TPPSS_API_ERR_INPUT_PARAM;
    for (int n = 0; n < 3; n++)
        if (int rc = tppss_tpp_ioctl_read_framer_cntr(tpp, framer, n, &g_tpp[tpp].framer[framer].cntr[n]))
            return rc;
    return 0;
}

int tppss_tpp_read_framer_counter(unsigned iport, int n, tppss_cnt_64 *cnt)
{
    if (!cnt)
        return TPPSS_API_ERR_NULL_INPUT;
    if (iport > TPPSS_EXT_PORT_7 || n < 0 || n > 2)
        return TPPSS_API_ERR_INPUT_PARAM;
    int tpp = (int)iport / 2, framer = (int)iport % 2;
    tppss_cnt_64 &c = g_tpp[tpp].framer[framer].cntr[n];
    int rc = tppss_tpp_ioctl_read_framer_cntr(tpp, framer, n, &c);
    if (rc == 0)
        *cnt = c;
    return rc;
}

int tppss_tpp_setup(int tpp, int framer, tppss_tpp_framer_cfg *fcfg)
{
    int rc = tppss_tpp_config_framer(tpp, framer, fcfg);
    if (!rc)
        rc = tppss_tpp_reset_counters(tpp, framer);
    if (!rc)
        rc = tppss_tpp_read_framer_counters(tpp, framer);
    if (rc)
        printf("TPPSS TPP Setup failed : %s[%d]\n", strerror(errno), rc);
    return rc;
}

/* Only external ports have a framer: an internal port's number (256 and up) would not fit the
 * framer id's byte. */
int tppss_tpp_start(unsigned iport)
{
    if (iport > TPPSS_EXT_PORT_7)
        return TPPSS_API_ERR_INPUT_PARAM;
    int tpp = (int)iport / 2, framer = (int)iport % 2;
    printf("start framer, tpp_no = %d, framer_no = %d, port = %d\n", tpp, framer, (int)iport);
    int rc = tppss_tpp_enable_framer(tpp, framer);
    if (rc)
        printf("error, enabling framer, \n");
    return rc;
}

/* ---- requests ---- */

int tppss_tpp_ioctl_route_template_create(struct ti_dmx_route *rt, FILE *log)
{
    return traced_request(DMXIOC_CREATE_ROUTE_TEMPLATE, rt, print_ti_dmx_route, log);
}

int tppss_tpp_ioctl_route_instance_create(struct ti_dmx_route_assign *ri, FILE *log)
{
    return traced_request(DMXIOC_CREATE_ROUTE_INSTANCE, ri, print_ti_dmx_route_assign, log);
}

int tppss_tpp_ioctl_pid_template_create(struct ti_dmx_pid *pt, FILE *log)
{
    return traced_request(DMXIOC_CREATE_PID_TEMPLATE, pt, print_ti_dmx_pid, log);
}

int tppss_tpp_ioctl_pid_instance_create(struct ti_dmx_pid_add *pi, FILE *log)
{
    return traced_request(DMXIOC_ADD_PID, pi, print_ti_dmx_pid_add, log);
}

int tppss_tpp_ioctl_filter_template_create(struct ti_dmx_filter *ft, FILE *log)
{
    return traced_request(DMXIOC_CREATE_FILTER_TEMPLATE, ft, print_ti_dmx_filter, log);
}

int tppss_tpp_ioctl_filter_instance_create(struct ti_dmx_filter_add *fi, FILE *log)
{
    print_ti_dmx_filter_add(fi, 0, log);
    int rc = request(g_dmx_fd, DMXIOC_ADD_FILTER, fi);
    if (!rc) {
        if (log)
            fprintf(log, "results of DMXIOC_ADD_FILTER are:\n");
        print_ti_dmx_filter_add(fi, 1, log);
    }
    return rc;
}

int tppss_tpp_ioctl_record_set_instance_create(struct ti_dmx_record_set *rs, FILE *log)
{
    return traced_request(DMXIOC_CREATE_RECORD_SET, rs, print_ti_dmx_record_set, log);
}

int tppss_tpp_ioctl_enqueue_buf(int32_t handle, enum ti_dmx_htype htype, tppss_priv_buf_info *bi, FILE *log)
{
    (void)log;
    if (!bi)
        return TPPSS_API_ERR_NULL_INPUT;
    ti_dmx_sbuf_enq m{};
    m.htype = htype;
    m.handle = handle;
    m.size = bi->max_size;
    m.sbuf = bi->v_mem_ptr;
    return request(g_dmx_fd, DMXIOC_SBUF_ENQ, &m);
}

int tppss_tpp_ioctl_filter_start(int32_t h) { return request_handle(DMXIOC_FILTER_START, h); }
int tppss_tpp_ioctl_filter_stop(int32_t h) { return request_handle(DMXIOC_FILTER_STOP, h); }
int tppss_tpp_ioctl_record_set_start(int32_t h) { return request_handle(DMXIOC_RECORD_SET_START, h); }
int tppss_tpp_ioctl_record_set_stop(int32_t h) { return request_handle(DMXIOC_RECORD_SET_STOP, h); }
int tppss_tpp_ioctl_record_set_teardown(int32_t h) { return request_handle(DMXIOC_RECORD_SET_TEARDOWN, h); }
int tppss_tpp_ioctl_filter_teardown(int32_t h) { return request_handle(DMXIOC_FILTER_TEARDOWN, h); }
int tppss_tpp_ioctl_record_set_flush_free_bufs(int32_t h)
{
    return request_handle(DMXIOC_RECORD_SET_FLUSH_FREE_BUFS, h);
}

int tppss_tpp_ioctl_read_hevent(struct ti_dmx_read_hevent *ev)
{
    return request(g_dmx_fd, DMXIOC_READ_HEVENT, ev);
}

int tppss_tpp_ioctl_filter_instance_delete(int32_t h, FILE *log)
{
    if (log)
        fprintf(log, "    deleting filter instance handle = %d\n", h);
    return request_handle(DMXIOC_DELETE_FILTER, h);
}

int tppss_tpp_ioctl_pid_instance_delete(int32_t h, FILE *log)
{
    if (log)
        fprintf(log, "    deleting pid instance handle = %d\n", h);
    return request_handle(DMXIOC_DELETE_PID, h);
}

int tppss_tpp_ioctl_route_instance_delete(int32_t h, FILE *log)
{
    if (log)
        fprintf(log, "    deleting route instance handle = %d\n", h);
    return request_handle(DMXIOC_DELETE_ROUTE_INSTANCE, h);
}

int tppss_tpp_ioctl_filter_template_delete(struct ti_dmx_filter *ft, FILE *log)
{
    (void)log;
    return request_handle(DMXIOC_DELETE_FILTER_TEMPLATE, ft->filter_id);
}

int tppss_tpp_ioctl_pid_template_delete(int32_t id, FILE *log)
{
    if (log)
        fprintf(log, "    deleting pid template handle = %d\n", id);
    return request_handle(DMXIOC_DELETE_PID_TEMPLATE, id);
}

int tppss_tpp_ioctl_route_template_delete(int32_t id, FILE *log)
{
    (void)log;
    return request_handle(DMXIOC_DELETE_ROUTE_TEMPLATE, id);
}

int tppss_tpp_ioctl_record_set_instance_delete(struct ti_dmx_record_set *rs, FILE *log)
{
    if (log)
        fprintf(log, "   delete record set instance rsi->rs_handle = %d\n", rs->rs_handle);
    return request_handle(DMXIOC_DELETE_RECORD_SET, rs->rs_handle);
}

int tppss_tpp_ioctl_alloc_buffer(uint32_t size, tppss_priv_buf_info *bi)
{
    if (!bi)
        return TPPSS_API_ERR_NULL_INPUT;
    ti_dmx_buf_desc m{size, 0};
    int rc = request(g_dmx_fd, DMXIOC_ALLOC_BUFFER, &m);
    if (rc == 0) {
        bi->p_mem_ptr = m.buf_ptr;
        bi->max_size = size;
    }
    return rc;
}

int tppss_tpp_ioctl_free_buffer(tppss_priv_buf_info *bi)
{
    if (!bi)
        return TPPSS_API_ERR_NULL_INPUT;
    ti_dmx_buf_desc m{bi->max_size, bi->p_mem_ptr};
    return request(g_dmx_fd, DMXIOC_FREE_BUFFER, &m);
}

int tppss_tpp_ioctl_reg_write(uint32_t offset, uint32_t val)
{
    ti_dmx_reg_write m{offset, val};
    return request(g_dmx_fd, DMXIOC_REG_WRITE, &m);
}

int tppss_tpp_ioctl_reg_read(uint32_t offset, uint32_t *val)
{
    if (!val)
        return TPPSS_API_ERR_NULL_INPUT;
    ti_dmx_reg_write m{offset, 0};
    int rc = request(g_dmx_fd, DMXIOC_REG_READ, &m);
    if (rc == 0) {
        printf("\nreg_read msg.val = %x\n", m.val);
        *val = m.val;
    }
    return rc;
}

/* ---- trace ---- */

void print_ti_dmx_route(struct ti_dmx_route *rt, int mode, FILE *log)
{
    if (!log || !rt)
        return;
    if (mode == 0) {
        fprintf(log, "\tinput:\n");
        fprintf(log, "\trt->tpp = %d\n", rt->tpp);
        fprintf(log, "\trt->mode = %d\n", rt->mode);
        fprintf(log, "\trt->data_type = %d\n", rt->data_type);
        fprintf(log, "\trt->nonts_size = %d\n", rt->nonts_size);
        fprintf(log, "\trt->ip_node = %d\n", rt->ip_node);
        fprintf(log, "\trt->op_node = %d\n", rt->op_node);
        fprintf(log, "\trt->n_hops = %d\n", rt->n_hops);
        for (int i = 0; i < 2; i++)
            fprintf(log, "\t\trt->hops[%d] = %d\n", i, rt->hops[i]);
        fprintf(log, "\trt->scramble_ctrl = %p\n", rt->scramble_ctrl);
    } else {
        fprintf(log, "\n\toutput:\n");
        fprintf(log, "\trt->route_id = %d\n\n", rt->route_id);
    }
}

void print_ti_dmx_route_assign(struct ti_dmx_route_assign *ri, int mode, FILE *log)
{
    if (!log || !ri)
        return;
    if (mode == 0) {
        fprintf(log, "\tinput:\n");
        fprintf(log, "\tri->route_id = %d\n", ri->route_id);
        fprintf(log, "\tri->in_num = %d\n", ri->in_num);
        fprintf(log, "\tri->on_num = %d\n", ri->on_num);
        fprintf(log, "\tri->event_flag = %d\n", ri->event_flag);
        fprintf(log, "\tri->encr_key_idx = %d\n", ri->encr_key_idx);
        fprintf(log, "\tri->decr_key_idx = %d\n", ri->decr_key_idx);
        fprintf(log, "\tri->sdecr_key_idx = %d\n", ri->sdecr_key_idx);
    } else {
        fprintf(log, "\n\toutput:\n");
        fprintf(log, "\tri->route_handle = %d\n\n", ri->route_handle);
    }
}

void print_ti_dmx_pid(struct ti_dmx_pid *pt, int mode, FILE *log)
{
    if (!log || !pt)
        return;
    if (mode == 0) {
        fprintf(log, "\tinput:\n");
        fprintf(log, "\tpt->pid_flags = %d\n", pt->pid_flags);
        fprintf(log, "\tpt->remap_pid = %d\n", pt->remap_pid);
        fprintf(log, "\tpt->splice_cnt = %d\n", pt->splice_cnt);
        fprintf(log, "\tpt->scramble_ctrl = %p\n", pt->scramble_ctrl);
    } else {
        fprintf(log, "\n\toutput:\n");
        fprintf(log, "\tpt->pid_id = %d\n\n", pt->pid_id);
    }
}

void print_ti_dmx_pid_add(struct ti_dmx_pid_add *pi, int mode, FILE *log)
{
    if (!log || !pi)
        return;
    fprintf(log, mode == 0 ? "\tinput:\n" : "\n\toutput:\n");
    fprintf(log, "\tpi->n_pids = %d\n", pi->n_pids);
    for (int i = 0; i < pi->n_pids; i++) {
        if (pi->pid_ids)
            fprintf(log, "\t\tpid_ids[%d] = %d\n", i, pi->pid_ids[i]);
        if (pi->pids)
            fprintf(log, "\t\tpids[%d] = %d\n", i, pi->pids[i]);
        if (pi->encr_key_idxs)
            fprintf(log, "\t\tencr_key_idxs[%d] = %d\n", i, pi->encr_key_idxs[i]);
        if (pi->decr_key_idxs)
            fprintf(log, "\t\tdecr_key_idxs[%d] = %d\n", i, pi->decr_key_idxs[i]);
        if (pi->sdecr_key_idxs)
            fprintf(log, "\t\tsdecr_key_idxs[%d] = %d\n", i, pi->sdecr_key_idxs[i]);
        if (mode == 1 && pi->pid_handles)
            fprintf(log, "\t\tpid_handles[%d] = %d\n", i, pi->pid_handles[i]);
    }
    fprintf(log, "\tpi->route_handle = %d\n", pi->route_handle);
    if (mode == 1)
        fprintf(log, "\tpi->pid_handles = %p\n\n", (void *)pi->pid_handles);
}

void print_ti_dmx_filter(struct ti_dmx_filter *ft, int mode, FILE *log)
{
    if (!log || !ft)
        return;
    if (mode == 0) {
        fprintf(log, "\tinput:\n");
        fprintf(log, "\tft->ftype = %d\n", ft->ftype);
        if (ft->ftype == TI_DMX_FT_PSI) {
            const ti_dmx_psi_filter &p = ft->f.psi;
            for (int i = 0; i < 16; i++)
                fprintf(log, "\t\t pattern[%2d] = %2x\n", i, p.pattern[i]);
            for (int i = 0; i < 16; i++)
                fprintf(log, "\t\t mask[%2d] = %2x\n", i, p.mask[i]);
            for (int i = 0; i < 16; i++)
                fprintf(log, "\t\t control[%2d] = %2x\n", i, p.control[i]);
            for (int i = 0; i < 16; i++)
                fprintf(log, "\t\t offsets[%2d] = %2x\n", i, p.offsets[i]);
            fprintf(log, "\t\t table_id = %d\n", p.table_id);
        } else {
            fprintf(log, "\t\t content_type = %x\n", ft->f.non_psi.content_type);
            fprintf(log, "\t\t event_flags = %x\n", ft->f.non_psi.event_flags);
        }
    } else {
        fprintf(log, "\n\toutput:\n");
        fprintf(log, "\tft->filter_id = %d\n\n", ft->filter_id);
    }
}

void print_ti_dmx_filter_add(struct ti_dmx_filter_add *fi, int mode, FILE *log)
{
    if (!log || !fi)
        return;
    if (mode == 0) {
        fprintf(log, "\tinput:\n");
        fprintf(log, "\tfi->n_pids = %d\n", fi->n_pids);
        for (int i = 0; i < fi->n_pids && fi->pid_handles; i++)
            fprintf(log, "\t\tfi->pid_handles[%d] = %d\n", i, fi->pid_handles[i]);
        fprintf(log, "\tfi->filter_id = %d\n", fi->filter_id);
    } else {
        fprintf(log, "\n\toutput:\n");
        for (int i = 0; i < fi->n_pids && fi->filter_handles; i++)
            fprintf(log, "\tfi->filter_handles[%d] = %d\n", i, fi->filter_handles[i]);
        fprintf(log, "\n");
    }
}

void print_ti_dmx_record_set(struct ti_dmx_record_set *rs, int mode, FILE *log)
{
    if (!log || !rs)
        return;
    if (mode == 0) {
        fprintf(log, "\tinput:\n");
        fprintf(log, "\trs->all_pass = %d\n", rs->all_pass);
        fprintf(log, "\trs->n_pids = %d\n", rs->n_pids);
        for (int i = 0; i < rs->n_pids && rs->pid_handles; i++)
            fprintf(log, "\t\trs->pid_handles[%d] = %d\n", i, rs->pid_handles[i]);
        fprintf(log, "\trs->ts_size = %d\n", rs->ts_size);
        fprintf(log, "\trs->buf_size = %d\n", rs->buf_size);
        fprintf(log, "\trs->route_handle = %d\n", rs->route_handle);
    } else {
        fprintf(log, "\n\toutput:\n");
        fprintf(log, "\trs->rs_handle = %d\n\n", rs->rs_handle);
    }
}

} /* extern "C" */
