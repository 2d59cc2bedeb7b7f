/* Filters of the TS device user library's input half (see tppss_filter.h). */
#include "tppss_filter.h"

#include "tvo_dev.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/mman.h>

pthread_mutex_t tppss_api_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

struct Lock {
    Lock() { pthread_mutex_lock(&tppss_api_mutex); }
    ~Lock() { pthread_mutex_unlock(&tppss_api_mutex); }
};

void logf(FILE *log, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void logf(FILE *log, const char *fmt, ...)
{
    if (!log)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(log, fmt, ap);
    va_end(ap);
}

/* First free slot of a table, zeroed, with one reference; NULL when the table is full or
 * memory runs out. */
template <typename T, size_t N>
T *new_slot(T *(&tab)[N])
{
    for (size_t i = 0; i < N; i++)
        if (!tab[i]) {
            T *o = static_cast<T *>(calloc(1, sizeof(T)));
            if (o)
                o->ref_cnt = 1;
            tab[i] = o;
            return o;
        }
    return nullptr;
}

template <typename T, size_t N>
T **slot_of(T *(&tab)[N], T *o)
{
    for (size_t i = 0; i < N; i++)
        if (o && tab[i] == o)
            return &tab[i];
    return nullptr;
}

/* An object whose creation in the kit failed: it never existed there, so only its slot goes. */
template <typename T, size_t N>
void drop_slot(T *(&tab)[N], T *o)
{
    if (T **s = slot_of(tab, o)) {
        *s = nullptr;
        free(o);
    }
}

template <typename T, size_t N, typename Eq>
T *find_shared(T *(&tab)[N], Eq eq)
{
    for (size_t i = 0; i < N; i++)
        if (tab[i] && eq(*tab[i])) {
            tab[i]->ref_cnt++;
            return tab[i];
        }
    return nullptr;
}

/* Drops one reference; at the last one the kit object is deleted (del) and the slot freed.
 * Answers `missing` when the object is not in the table. */
template <typename T, size_t N, typename Del>
int release(T *(&tab)[N], T *o, int missing, FILE *log, const char *negative, Del del)
{
    T **s = slot_of(tab, o);
    if (!s)
        return missing;
    if (--o->ref_cnt < 0)
        logf(log, "%s", negative);
    if (o->ref_cnt <= 0) {
        del(*o);
        *s = nullptr;
        free(o);
    }
    return 0;
}

bool route_templates_equal(const ti_dmx_route &a, const ti_dmx_route &b)
{
    return a.tpp == b.tpp && a.mode == b.mode && a.data_type == b.data_type && a.nonts_size == b.nonts_size &&
           a.ip_node == b.ip_node && a.op_node == b.op_node && a.n_hops == b.n_hops && a.hops[0] == b.hops[0] &&
           a.hops[1] == b.hops[1] && a.scramble_ctrl == b.scramble_ctrl;
}

/* The route is compared too: an instance of another route template (another mode on the same
 * port) is not the same route. */
bool route_instances_equal(const ti_dmx_route_assign &a, const ti_dmx_route_assign &b)
{
    return a.route_id == b.route_id && a.in_num == b.in_num && a.on_num == b.on_num &&
           a.event_flag == b.event_flag && a.encr_key_idx == b.encr_key_idx && a.decr_key_idx == b.decr_key_idx &&
           a.sdecr_key_idx == b.sdecr_key_idx;
}

bool pid_templates_equal(const ti_dmx_pid &a, const ti_dmx_pid &b)
{
    return a.pid_flags == b.pid_flags && a.remap_pid == b.remap_pid && a.splice_cnt == b.splice_cnt &&
           a.scramble_ctrl == b.scramble_ctrl;
}

bool filter_templates_equal(const ti_dmx_filter &a, const ti_dmx_filter &b)
{
    if (a.ftype != b.ftype)
        return false;
    if (a.ftype == TI_DMX_FT_PSI)
        return !memcmp(a.f.psi.pattern, b.f.psi.pattern, 16) && !memcmp(a.f.psi.mask, b.f.psi.mask, 16) &&
               !memcmp(a.f.psi.control, b.f.psi.control, 16) && !memcmp(a.f.psi.offsets, b.f.psi.offsets, 16);
    return a.f.non_psi.content_type == b.f.non_psi.content_type &&
           a.f.non_psi.event_flags == b.f.non_psi.event_flags;
}

int32_t event_handle(const tppss_filter_info *fi)
{
    if (fi->htype == TI_DMX_EVENT_FILTER)
        return fi->filt_inst ? fi->filt_inst->filter_handles[0] : -1;
    return fi->rs_inst ? fi->rs_inst->rs_handle : -1;
}

void print_node(FILE *log, const tppss_priv_buf_info *bi, int format)
{
    static const char *states[] = {"RESET", "DRVR", "USER"};
    const char *st = (unsigned)bi->state < 3 ? states[bi->state] : "UNKN";
    if (format == 0)
        logf(log, "  id:%2d pmem: %x vmem: %p used: %d max %d state: %s\n", bi->id, bi->p_mem_ptr, bi->v_mem_ptr,
             bi->used_size, bi->max_size, st);
    else
        logf(log, "  %2d %x %p %5d %d %s\n", bi->id, bi->p_mem_ptr, bi->v_mem_ptr, bi->used_size, bi->max_size, st);
}

/* ---- registration steps ---- */

int get_route_template(tppss_filter_info *fi)
{
    const tppss_filter_spec &s = fi->fspec;
    ti_dmx_route rt{};
    rt.tpp = (uint8_t)((s.iport & 0xFF) / 2);
    rt.mode = (uint8_t)s.mode;
    rt.data_type = (uint8_t)s.data_type;
    rt.nonts_size = (uint16_t)s.nonts_size;
    rt.ip_node = (ti_dmx_in)(s.iport >> 8);
    rt.op_node = (ti_dmx_on)(s.oport >> 16);
    rt.n_hops = 1;
    rt.hops[0] = (ti_dmx_hop)(s.iport % 2);
    rt.hops[1] = TI_DMX_SLICE0;
    rt.scramble_ctrl = nullptr;
    rt.route_id = -1;
    tppss_tpp_info *t = fi->tpp;
    fi->route_tmpl = find_shared(t->route_tmpl, [&](const tppss_route_template &o) {
        return route_templates_equal(o.dmx_rt, rt);
    });
    if (fi->route_tmpl) {
        logf(fi->logfp, "\tfound an existing route template\n");
    } else {
        logf(fi->logfp, "get a new route template\n");
        tppss_route_template *o = new_slot(t->route_tmpl);
        if (!o)
            return TPPSS_API_MEM_ALLOC_FAILED;
        o->dmx_rt = rt;
        if (int rc = tppss_tpp_ioctl_route_template_create(&o->dmx_rt, fi->logfp)) {
            drop_slot(t->route_tmpl, o);
            return rc;
        }
        fi->route_tmpl = o;
    }
    logf(fi->logfp, "\tfinfo->route_tmpl = %p\n", (void *)fi->route_tmpl);
    return 0;
}

int get_route_instance(tppss_filter_info *fi)
{
    ti_dmx_route_assign ri{};
    ri.route_id = fi->route_tmpl->dmx_rt.route_id;
    ri.in_num = (uint8_t)(fi->fspec.iport & 0xFF);
    ri.on_num = (uint8_t)(fi->fspec.oport & 0xFF);
    ri.event_flag = 0;
    ri.encr_key_idx = ri.decr_key_idx = ri.sdecr_key_idx = -1;
    ri.route_handle = -1;
    tppss_tpp_info *t = fi->tpp;
    fi->route_inst = find_shared(t->route_inst, [&](const tppss_route_instance &o) {
        return route_instances_equal(o.dmx_ri, ri);
    });
    if (fi->route_inst) {
        logf(fi->logfp, "\tfound an existing route instance\n");
        logf(fi->logfp, "\tfinfo->route_inst = %p\n", (void *)fi->route_inst);
        return 0;
    }
    tppss_route_instance *o = new_slot(t->route_inst);
    if (!o)
        return TPPSS_API_MEM_ALLOC_FAILED;
    o->dmx_ri = ri;
    if (int rc = tppss_tpp_ioctl_route_instance_create(&o->dmx_ri, fi->logfp)) {
        drop_slot(t->route_inst, o);
        return rc;
    }
    fi->route_inst = o;
    logf(fi->logfp, "\n\tfinfo->route_inst = %p\n", (void *)fi->route_inst);
    return 0;
}

int get_pid_template(tppss_filter_info *fi)
{
    ti_dmx_pid pt{};
    pt.pid_flags = fi->fspec.pid_flags;
    pt.pid_id = -1;
    tppss_tpp_info *t = fi->tpp;
    fi->pid_tmpl = find_shared(t->pid_tmpl, [&](const tppss_pid_template &o) {
        return pid_templates_equal(o.dmx_pt, pt);
    });
    if (fi->pid_tmpl) {
        logf(fi->logfp, "\tfound an existing pid template\n");
        logf(fi->logfp, "\tfinfo->pid_tmpl = %p\n", (void *)fi->pid_tmpl);
        return 0;
    }
    tppss_pid_template *o = new_slot(t->pid_tmpl);
    if (!o)
        return TPPSS_API_MEM_ALLOC_FAILED;
    o->dmx_pt = pt;
    if (int rc = tppss_tpp_ioctl_pid_template_create(&o->dmx_pt, fi->logfp)) {
        drop_slot(t->pid_tmpl, o);
        return rc;
    }
    fi->pid_tmpl = o;
    logf(fi->logfp, "\n\tfinfo->pid_tmpl = %p\n", (void *)fi->pid_tmpl);
    logf(fi->logfp, "\n\t--- finfo->pid_tmpl->dmx_pt.pid_id = %d\n", o->dmx_pt.pid_id);
    return 0;
}

int get_pid_instance(tppss_filter_info *fi)
{
    tppss_tpp_info *t = fi->tpp;
    tppss_pid_instance *o = new_slot(t->pid_inst);
    if (!o)
        return TPPSS_API_MEM_ALLOC_FAILED;
    uint32_t n = fi->fspec.n_pids;
    o->n_pids = n;
    for (uint32_t i = 0; i < n; i++) {
        o->pid_template_ids[i] = (uint16_t)fi->pid_tmpl->dmx_pt.pid_id;
        o->pids[i] = (uint16_t)fi->fspec.pid[i];
        o->pid_handles[i] = -1;
    }
    o->dmx_pi.n_pids = (uint16_t)n;
    o->dmx_pi.pid_ids = o->pid_template_ids;
    o->dmx_pi.pids = o->pids;
    o->dmx_pi.route_handle = fi->route_inst->dmx_ri.route_handle;
    o->dmx_pi.pid_handles = o->pid_handles;
    if (int rc = tppss_tpp_ioctl_pid_instance_create(&o->dmx_pi, fi->logfp)) {
        drop_slot(t->pid_inst, o);
        return rc;
    }
    logf(fi->logfp, "copy everything to the pid instance\n");
    for (uint32_t i = 0; i < n; i++)
        logf(fi->logfp, "\tlocal_pid_handles[%d] = %d\n", (int)i, o->pid_handles[i]);
    fi->pid_inst = o;
    return 0;
}

void set_psi_filter_template_param(tppss_filter_info *fi, ti_dmx_filter *ft)
{
    memset(ft, 0, sizeof *ft);
    ft->ftype = TI_DMX_FT_PSI;
    unsigned tid = fi->fspec.info.psi.tid;
    ft->f.psi.table_id = tid;
    ft->f.psi.psi_flags = 0x11;
    memset(ft->f.psi.mask, 0xFF, 16);
    memset(ft->f.psi.control, 0xFF, 16);
    if (tid <= TPPSS_TID_OBJ_DESC) {
        ft->f.psi.pattern[0] = (uint8_t)tid;
        ft->f.psi.mask[0] = 0;
    }
    ft->filter_id = -1;
}

void set_nonpsi_filter_template_param(tppss_filter_info *fi, ti_dmx_filter *ft)
{
    memset(ft, 0, sizeof *ft);
    ft->ftype = (ti_dmx_ftype)fi->fspec.type;
    ft->f.non_psi.content_type = 3;
    ft->f.non_psi.event_flags = 0;
    ft->filter_id = -1;
}

int get_filter_template(tppss_filter_info *fi)
{
    ti_dmx_filter ft;
    if (fi->fspec.type == TPPSS_FT_PSI)
        set_psi_filter_template_param(fi, &ft);
    else
        set_nonpsi_filter_template_param(fi, &ft);
    tppss_tpp_info *t = fi->tpp;
    fi->filt_tmpl = find_shared(t->filt_tmpl, [&](const tppss_filter_template &o) {
        return filter_templates_equal(o.dmx_ft, ft);
    });
    if (fi->filt_tmpl) {
        logf(fi->logfp, "\tfound an existing filter template\n");
        logf(fi->logfp, "\tfinfo->filt_tmpl = %p\n", (void *)fi->filt_tmpl);
        return 0;
    }
    tppss_filter_template *o = new_slot(t->filt_tmpl);
    if (!o)
        return TPPSS_API_MEM_ALLOC_FAILED;
    o->dmx_ft = ft;
    if (int rc = tppss_tpp_ioctl_filter_template_create(&o->dmx_ft, fi->logfp)) {
        drop_slot(t->filt_tmpl, o);
        return rc;
    }
    fi->filt_tmpl = o;
    return 0;
}

int get_filter_instance(tppss_filter_info *fi)
{
    logf(fi->logfp, "always get a new filter instance\n");
    tppss_tpp_info *t = fi->tpp;
    tppss_filter_instance *o = new_slot(t->filt_inst);
    if (!o)
        return TPPSS_API_MEM_ALLOC_FAILED;
    o->n_pids = fi->pid_inst->n_pids;
    for (int i = 0; i < TPPSS_MAX_PIDS; i++)
        o->filter_handles[i] = -1;
    o->dmx_fi.n_pids = (uint16_t)o->n_pids;
    o->dmx_fi.pid_handles = fi->pid_inst->pid_handles;
    o->dmx_fi.filter_id = fi->filt_tmpl->dmx_ft.filter_id;
    o->dmx_fi.filter_handles = o->filter_handles;
    logf(fi->logfp, "call tppss_tpp_ioctl_filter_instance_create\n");
    if (int rc = tppss_tpp_ioctl_filter_instance_create(&o->dmx_fi, fi->logfp)) {
        drop_slot(t->filt_inst, o);
        return rc;
    }
    fi->filt_inst = o;
    return 0;
}

int get_record_set_instance(tppss_filter_info *fi)
{
    logf(fi->logfp, "always get a new record set instance\n");
    tppss_tpp_info *t = fi->tpp;
    tppss_record_set_instance *o = new_slot(t->rs_inst);
    if (!o)
        return TPPSS_API_MEM_ALLOC_FAILED;
    ti_dmx_record_set &rs = o->rsi;
    rs.all_pass = fi->fspec.mode == TPPSS_MODE_DDR ? 1 : 0;
    rs.n_pids = (uint8_t)fi->pid_inst->n_pids;
    rs.pid_handles = fi->pid_inst->pid_handles;
    if (fi->fspec.type == TPPSS_FT_TS0) {
        rs.ts_size = 188;
    } else if (fi->fspec.type == TPPSS_FT_TS1) {
        rs.ts_size = 192;
    } else {
        logf(fi->logfp, "defaulting ts_size to 188\n");
        rs.ts_size = 188;
    }
    rs.buf_size = fi->fspec.buf_size;
    rs.route_handle = fi->route_inst->dmx_ri.route_handle;
    rs.rs_handle = -1;
    logf(fi->logfp, "rsi.ts_size = %d\n", rs.ts_size);
    int rc = tppss_tpp_ioctl_record_set_instance_create(&rs, fi->logfp);
    logf(fi->logfp, "rc = %d\n", rc);
    if (rc) {
        drop_slot(t->rs_inst, o);
        return rc;
    }
    o->rs_handle = rs.rs_handle;
    logf(fi->logfp, "finfo->rs_inst->rs_handle = %d\n", o->rs_handle);
    fi->rs_inst = o;
    return 0;
}

int create_buffer_pool(tppss_filter_info *fi)
{
    logf(fi->logfp, "\ncreate the buffer pool\n");
    tppss_buf_pool &pool = fi->buf_pool;
    pool.num_bufs = 0;
    for (uint32_t i = 0; i < fi->fspec.num_bufs; i++) {
        tppss_priv_buf_info &b = pool.bufs[i];
        memset(&b, 0, sizeof b);
        if (int rc = tppss_tpp_ioctl_alloc_buffer(fi->fspec.buf_size, &b))
            return rc;
        pool.num_bufs = i + 1; /* from here on it is the filter's to free */
        void *p = tvo_mmap(nullptr, b.max_size, PROT_READ | PROT_WRITE, MAP_SHARED, g_dmx_fd, (off_t)b.p_mem_ptr);
        if (p == MAP_FAILED) {
            logf(fi->logfp, "mem mapped failed\n");
            return TPPSS_API_ERR_MAP_FAILED;
        }
        b.id = i;
        b.v_mem_ptr = p;
        b.used_size = 0;
        b.state = BUF_USER;
        print_node(fi->logfp, &b, 0);
    }
    return 0;
}

int enqueue_all_bufs(tppss_filter_info *fi)
{
    logf(fi->logfp, "\nenqueue all bufs to the driver\n");
    int32_t h = event_handle(fi);
    for (uint32_t i = 0; i < fi->buf_pool.num_bufs; i++) {
        print_node(fi->logfp, &fi->buf_pool.bufs[i], 0);
        if (int rc = tppss_tpp_ioctl_enqueue_buf(h, fi->htype, &fi->buf_pool.bufs[i], fi->logfp))
            return rc;
        fi->buf_pool.bufs[i].state = BUF_DRVR;
    }
    return 0;
}

int destroy_buffer_pool(tppss_filter_info *fi)
{
    int rc = 0;
    for (uint32_t i = 0; i < fi->buf_pool.num_bufs; i++) {
        tppss_priv_buf_info &b = fi->buf_pool.bufs[i];
        if (b.v_mem_ptr)
            tvo_munmap(b.v_mem_ptr, b.max_size);
        b.v_mem_ptr = nullptr;
        if ((rc = tppss_tpp_ioctl_free_buffer(&b)) != 0)
            break;
        b.state = BUF_RESET;
    }
    return rc;
}

/* Gives back everything the filter holds, in the reverse order of registration. Caller holds
 * the library mutex. */
int release_filter_locked(tppss_filter_info *fi)
{
    tppss_tpp_info *t = fi->tpp;
    FILE *log = fi->logfp;
    if (fi->rs_inst) {
        logf(log, "1. release record set instance\n");
        release(t->rs_inst, fi->rs_inst, TPPSS_API_ERR_RELEASE_RS, log, "ERR: rs ref_cnt negative, you must fix\n",
                [&](tppss_record_set_instance &o) {
                    int rc = tppss_tpp_ioctl_record_set_instance_delete(&o.rsi, log);
                    logf(log, "    rc from tppss_tpp_ioctl_record_set_instance_delete = %d\n", rc);
                });
        fi->rs_inst = nullptr;
    }
    if (fi->filt_inst) {
        logf(log, "2. release filter instance\n");
        if (release(t->filt_inst, fi->filt_inst, TPPSS_API_ERR_RELEASE_FI, log,
                    "ERR: fi ref_cnt negative, you must fix\n", [&](tppss_filter_instance &o) {
                        for (uint32_t i = 0; i < o.n_pids; i++) {
                            logf(log, "    remove filter instance for fi = %d\n", o.filter_handles[i]);
                            int rc = tppss_tpp_ioctl_filter_instance_delete(o.filter_handles[i], log);
                            logf(log, "    rc from tppss_tpp_ioctl_filter_instance_delete = %d\n", rc);
                        }
                    }))
            logf(log, "error releasing Filter Instance, you must fix\n");
        fi->filt_inst = nullptr;
    }
    if (fi->filt_tmpl) {
        logf(log, "3. release filter template\n");
        if (release(t->filt_tmpl, fi->filt_tmpl, TPPSS_API_ERR_RELEASE_FT, log, "",
                    [&](tppss_filter_template &o) { tppss_tpp_ioctl_filter_template_delete(&o.dmx_ft, log); }))
            logf(log, "error releasing Filter Template, you must fix\n");
        fi->filt_tmpl = nullptr;
    }
    if (fi->pid_inst) {
        logf(log, "4. release pid instance\n");
        release(t->pid_inst, fi->pid_inst, TPPSS_API_ERR_RELEASE_RI, log, "ERR: pi ref_cnt negative, you must fix\n",
                [&](tppss_pid_instance &o) {
                    for (uint32_t i = 0; i < o.n_pids; i++) {
                        logf(log, "    remove pid instance for pid=%d. handle=%d\n", o.pids[i], o.pid_handles[i]);
                        int rc = tppss_tpp_ioctl_pid_instance_delete(o.pid_handles[i], log);
                        logf(log, "    rc from tppss_tpp_ioctl_pid_instance_delete = %d\n", rc);
                    }
                });
        fi->pid_inst = nullptr;
    }
    if (fi->pid_tmpl) {
        logf(log, "5. release pid template\n");
        if (release(t->pid_tmpl, fi->pid_tmpl, TPPSS_API_ERR_RELEASE_PT, log, "",
                    [&](tppss_pid_template &o) { tppss_tpp_ioctl_pid_template_delete(o.dmx_pt.pid_id, log); }))
            logf(log, "error releasing PID TEMPLATE, you must fix\n");
        fi->pid_tmpl = nullptr;
    }
    if (fi->route_inst) {
        logf(log, "6. release route instance\n");
        release(t->route_inst, fi->route_inst, TPPSS_API_ERR_RELEASE_RI, log,
                "ERR: ri ref_cnt negative, you must fix\n", [&](tppss_route_instance &o) {
                    tppss_tpp_ioctl_route_instance_delete(o.dmx_ri.route_handle, log);
                });
        fi->route_inst = nullptr;
    }
    if (fi->route_tmpl) {
        logf(log, "7. release route template\n");
        if (release(t->route_tmpl, fi->route_tmpl, TPPSS_API_ERR_RELEASE_RT, log,
                    "ERR, rt ref_cnt negative. you must fix\n", [&](tppss_route_template &o) {
                        tppss_tpp_ioctl_route_template_delete(o.dmx_rt.route_id, log);
                    }))
            logf(log, "error releasing ROUTE TEMPLATE, you must fix\n");
        fi->route_tmpl = nullptr;
    }
    logf(log, "unmap and free the buffers\n");
    destroy_buffer_pool(fi);
    logf(log, "now release the filter info\n");
    tppss_filter_info **s = slot_of(t->filters, fi);
    if (!s)
        return TPPSS_API_ERR_RELEASE_FILTER;
    *s = nullptr;
    free(fi);
    return 0;
}

tppss_filter_info *lookup_locked(tppss_fid fid)
{
    if (!fid)
        return nullptr;
    for (int t = 0; t < TPPSS_MAX_TPP; t++)
        for (tppss_filter_info *f : g_tpp[t].filters)
            if (f == fid)
                return f->magic1 == TPPSS_FILTER_MAGIC1 && f->magic2 == TPPSS_FILTER_MAGIC2 ? f : nullptr;
    return nullptr;
}

/* The filter of an id: ids are looked up among the registered filters, never read blindly, so a
 * stale id after its unregistration is refused. */
tppss_filter_info *filter_of(tppss_fid *fid)
{
    if (!fid)
        return nullptr;
    Lock l;
    return lookup_locked(*fid);
}

int each_filter_handle(tppss_filter_info *fi, int (*req)(int32_t))
{
    if (!fi->filt_inst)
        return TPPSS_API_ERR_FILTER_NOT_VALID;
    for (uint32_t i = 0; i < fi->filt_inst->n_pids; i++)
        if (int rc = req(fi->filt_inst->filter_handles[i]))
            return rc;
    return 0;
}

int psi_or_rs(tppss_fid *fid, int (*filter_req)(int32_t), int (*rs_req)(int32_t))
{
    tppss_filter_info *fi = filter_of(fid);
    if (!fi)
        return TPPSS_API_ERR_BAD_FID;
    if (fi->fspec.type == TPPSS_FT_PSI)
        return each_filter_handle(fi, filter_req);
    if (!fi->rs_inst)
        return TPPSS_API_ERR_FILTER_NOT_VALID;
    return rs_req(fi->rs_inst->rs_handle);
}

} // namespace

extern "C" {

tppss_filter_info *tppss_fid_to_filter_info(tppss_fid fid)
{
    Lock l;
    return lookup_locked(fid);
}

tppss_fid tppss_filter_info_to_fid(tppss_filter_info *finfo)
{
    if (!finfo || finfo->magic1 != TPPSS_FILTER_MAGIC1 || finfo->magic2 != TPPSS_FILTER_MAGIC2)
        return nullptr;
    return finfo;
}

int tppss_tpp_filter_register(tppss_filter_spec *fspec, tppss_fid *fid)
{
    if (fid)
        *fid = nullptr;
    if (!fspec || !fid)
        return TPPSS_API_ERR_NULL_INPUT;
    if (fspec->num_bufs > TPPSS_MAX_BUFS)
        return TPPSS_API_ERR_TOO_MANY_BUFS_REQUESTED;
    /* the object records hold 8 PIDs */
    if (fspec->mode != TPPSS_MODE_DDR && fspec->n_pids > TPPSS_MAX_PIDS)
        return TPPSS_API_ERR_INPUT_PARAM;
    Lock l;
    tppss_tpp_info *t = tppss_get_tpp_info((int)((fspec->iport & 0xFF) / 2));
    if (!t)
        return TPPSS_API_TPP_STRUCT_ERROR;
    tppss_filter_info *fi = nullptr;
    for (tppss_filter_info *&slot : t->filters)
        if (!slot) {
            slot = fi = static_cast<tppss_filter_info *>(calloc(1, sizeof(tppss_filter_info)));
            break;
        }
    if (!fi)
        return TPPSS_API_MEM_ALLOC_FAILED;
    fi->logfp = fspec->logfp;
    fi->magic1 = TPPSS_FILTER_MAGIC1;
    fi->magic2 = TPPSS_FILTER_MAGIC2;
    fi->tpp = t;
    if (fspec->mode == TPPSS_MODE_DDR) {
        fspec->data_type = TPPSS_DT_TS;
        fspec->n_pids = 1;
        fspec->pid[0] = 0;
        fspec->type = TPPSS_FT_TS1;
    }
    fi->htype = fspec->type == TPPSS_FT_PSI ? TI_DMX_EVENT_FILTER : TI_DMX_EVENT_RS;
    fi->fspec = *fspec;
    FILE *log = fi->logfp;

    int rc;
    logf(log, "\nget route template ...\n");
    if (!(rc = get_route_template(fi))) {
        logf(log, "\nget route instance  ...\n");
        rc = get_route_instance(fi);
    }
    if (!rc) {
        logf(log, "\nget pid template ...\n");
        rc = get_pid_template(fi);
    }
    if (!rc) {
        logf(log, "\nget pid instance ...\n");
        rc = get_pid_instance(fi);
    }
    if (!rc) {
        logf(log, "\nget filter template ...\n");
        rc = get_filter_template(fi);
    }
    if (!rc) {
        logf(log, "\nget filter instance ...\n");
        rc = get_filter_instance(fi);
    }
    if (!rc && fi->fspec.type != TPPSS_FT_PSI) {
        logf(log, "\nget record set instance ...\n");
        rc = get_record_set_instance(fi);
    }
    if (!rc)
        rc = create_buffer_pool(fi);
    if (!rc)
        rc = enqueue_all_bufs(fi);
    if (rc) {
        /* a failed registration gives back what it took, so failures never fill the tables */
        logf(log, "need to tear down the filter\n");
        fi->magic1 = fi->magic2 = 0;
        release_filter_locked(fi);
        return rc;
    }
    logf(log, "compute fid ...\n");
    *fid = tppss_filter_info_to_fid(fi);
    logf(log, "fid = %p\n", *fid);
    return 0;
}

int tppss_tpp_filter_unregister(tppss_fid *fid)
{
    if (!fid)
        return TPPSS_API_ERR_BAD_FID;
    Lock l;
    tppss_filter_info *fi = lookup_locked(*fid);
    if (!fi)
        return TPPSS_API_ERR_BAD_FID;
    fi->magic1 = fi->magic2 = 0; /* no call with this id gets through from here on */
    return release_filter_locked(fi);
}

int tppss_tpp_filter_start(tppss_fid *fid)
{
    return psi_or_rs(fid, tppss_tpp_ioctl_filter_start, tppss_tpp_ioctl_record_set_start);
}

int tppss_tpp_filter_stop(tppss_fid *fid)
{
    return psi_or_rs(fid, tppss_tpp_ioctl_filter_stop, tppss_tpp_ioctl_record_set_stop);
}

int tppss_tpp_filter_teardown(tppss_fid *fid)
{
    return psi_or_rs(fid, tppss_tpp_ioctl_filter_teardown, tppss_tpp_ioctl_record_set_teardown);
}

int tppss_tpp_filter_flush_free_bufs(tppss_fid *fid)
{
    tppss_filter_info *fi = filter_of(fid);
    if (!fi)
        return TPPSS_API_ERR_BAD_FID;
    if (fi->fspec.type == TPPSS_FT_PSI || !fi->rs_inst)
        return TPPSS_API_ERR_NOT_IMPLEMENTED;
    return tppss_tpp_ioctl_record_set_flush_free_bufs(fi->rs_inst->rs_handle);
}

int tppss_tpp_filter_get_buf(tppss_fid *fid, user_tpp_buf *bi, int timeout)
{
    (void)timeout;
    tppss_filter_info *fi = filter_of(fid);
    if (!fi)
        return TPPSS_API_ERR_BAD_FID;
    if (!bi)
        return TPPSS_API_ERR_NULL_INPUT;
    ti_dmx_read_hevent ev{};
    ev.event.htype = fi->htype;
    ev.event.handle = event_handle(fi);
    ev.timeout = 0;
    if (int rc = tppss_tpp_ioctl_read_hevent(&ev))
        return rc;
    if (ev.event.abuf.abuf_val_size && ev.event.abuf.abuf)
        logf(fi->logfp, "what do we do with the abuf stuff\n");
    memset(bi, 0, sizeof *bi);
    if (ev.event.flags & TI_DMX_EVENT_FLAG_TEARDOWN)
        return TPPSS_API_TEARDOWN_COMPLETE;
    if (!ev.event.sbuf || !ev.event.sbuf_val_size)
        return TPPSS_API_WARN_NO_BUF;
    uint32_t phys = (uint32_t)(uintptr_t)ev.event.sbuf;
    for (uint32_t i = 0; i < fi->buf_pool.num_bufs; i++) {
        tppss_priv_buf_info &b = fi->buf_pool.bufs[i];
        if (b.p_mem_ptr == phys) {
            b.state = BUF_USER;
            b.used_size = ev.event.sbuf_val_size;
            bi->id = i;
            bi->mem_ptr = b.v_mem_ptr;
            bi->max_size = ev.event.sbuf_size;
            bi->used_size = ev.event.sbuf_val_size;
            return 0;
        }
    }
    return TPPSS_API_ERR_BUF_NOT_FOUND;
}

int tppss_tpp_filter_release_buf(tppss_fid *fid, user_tpp_buf *ubi, int timeout)
{
    (void)timeout;
    tppss_filter_info *fi = filter_of(fid);
    if (!fi)
        return TPPSS_API_ERR_BAD_FID;
    if (!ubi)
        return TPPSS_API_ERR_NULL_INPUT;
    tppss_priv_buf_info b{};
    b.id = ubi->id;
    b.v_mem_ptr = ubi->mem_ptr;
    b.max_size = ubi->max_size;
    int rc = tppss_tpp_ioctl_enqueue_buf(event_handle(fi), fi->htype, &b, fi->logfp);
    if (rc == 0 && ubi->id < fi->buf_pool.num_bufs && fi->buf_pool.bufs[ubi->id].v_mem_ptr == ubi->mem_ptr) {
        fi->buf_pool.bufs[ubi->id].state = BUF_DRVR;
        fi->buf_pool.bufs[ubi->id].used_size = 0;
    }
    return rc;
}

} /* extern "C" */
