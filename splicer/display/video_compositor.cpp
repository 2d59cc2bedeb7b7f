#include "video_compositor.h"

#include "cmem.h"
#include "domx_core.h"
#include "tvo_log.h"

#include <algorithm>
#include <cstdio>

#define DE_CAT "com.telvo.rova.display_engine"

namespace {

bool fits_s16(int64_t v)
{
    return v >= -32768 && v <= 32767;
}

} // namespace

VideoCompositor::VideoCompositor(int w, int h)
    : width(w), height(h), line_len(w * 2), num_dmas(0), black_virt(nullptr), black_phys(0)
{
    dma_fd = dmaxfer_init();
    if (dma_fd < 0)
        printf("ERROR: Failed to open device %s\n", DMAXFER_DEVICE);
}

VideoCompositor::~VideoCompositor()
{
    if (dma_fd >= 0)
        dmaxfer_exit(dma_fd);
}

void VideoCompositor::SetBlackFrameAddr(void *virt, uint32_t phys)
{
    black_virt = virt;
    black_phys = phys;
}

VideoCompositor::PortParams VideoCompositor::GetPortParams(int port) const
{
    auto it = port_params.find(port);
    return it == port_params.end() ? PortParams{0, 0} : it->second;
}

void VideoCompositor::RemovePortDMAs(int port)
{
    for (auto it = dma_params.begin(); it != dma_params.end();) {
        if (it->port == port) {
            TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "Erasing element\n");
            it = dma_params.erase(it);
            num_dmas--;
            TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "Erased element\n");
        } else {
            ++it;
        }
    }
}

void VideoCompositor::SortDMAs()
{
    std::stable_sort(dma_params.begin(), dma_params.end(), [](const DMAParamsType &a, const DMAParamsType &b) {
        if (a.dst_offset != b.dst_offset)
            return a.dst_offset < b.dst_offset;
        return a.src_offset > b.src_offset;
    });
}

void VideoCompositor::TogglePortStatus(int port, int enable, int mode)
{
    TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "In %s: Port=%d, Enable=%d inter=%d\n", __func__, port, enable, mode);
    PortParams cur = GetPortParams(port);
    if (cur.enabled == enable) {
        TVO_LOG(DE_CAT, LOG4C_PRIORITY_INFO, "Port %d is is already in status %d\n", port, enable);
        port_params[port].interlace_mode = mode;
    } else if (enable == 0) {
        TVO_LOG(DE_CAT, LOG4C_PRIORITY_INFO, "Disabling Port %d, total DMAs=%d", port, num_dmas);
        port_params[port] = PortParams{0, mode};
        int before = num_dmas;
        RemovePortDMAs(port);
        TVO_LOG(DE_CAT, LOG4C_PRIORITY_INFO, "Disabling Port %d, number of DMAs reduced = %d, total DMA=%d", port,
                before - num_dmas, num_dmas);
        SortDMAs();
    } else {
        port_params[port] = PortParams{1, mode};
    }
    TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "Exiting %s\n", __func__);
}

void VideoCompositor::ComputeLeftOverAreas(int port, std::vector<CompositingArea> &areas)
{
    const CompositingArea a0 = areas[0];
    auto filler = [&](int32_t x, int32_t y, int32_t cw, int32_t ch) {
        CompositingArea f{};
        f.w = width;
        f.h = height;
        f.mpd = 0;
        f.cw = cw;
        f.ch = ch;
        f.ix = 0;
        f.iy = 0;
        f.ox = x;
        f.oy = y;
        f.area_tag = 0;
        f.bf = 1;
        areas.push_back(f);
    };
    if (a0.ox != 0) {
        TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "Rectangle on left is required");
        filler(0, 0, a0.ox, height);
    } else {
        TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "Rectangle on left is not required");
    }
    if (a0.ox + a0.cw != width) {
        TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "Rectangle on right is required");
        filler(a0.ox + a0.cw, 0, width - a0.ox - a0.cw, height);
    } else {
        TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "Rectangle on right is not required");
    }
    if (a0.oy != 0) {
        TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "Rectangle on TOP is required");
        filler(0, 0, width, a0.oy);
    } else {
        TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "Rectangle on TOP is not required");
    }
    if (a0.oy + a0.ch != height) {
        TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "Rectangle on BOTTOM is required");
        filler(0, a0.oy + a0.ch, width, height - a0.oy - a0.ch);
    } else {
        TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "Rectangle on BOTTOM is not required");
    }
    TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "Additional regions are %d", (int)areas.size());
    (void)port;
}

/* Keeps an area inside the output frame and inside its source frame, so no transfer
 * writes outside the output buffer. False when nothing is left of it. */
bool VideoCompositor::ClipArea(int port, int k, CompositingArea &a)
{
    CompositingArea in = a;
    int32_t sw = a.bf ? width : a.w, sh = a.bf ? height : a.h;
    /* left and top edges: the output's, then the source's */
    int32_t dx = std::max({0, -a.ox, -a.ix}), dy = std::max({0, -a.oy, -a.iy});
    a.ox += dx;
    a.ix += dx;
    a.cw -= dx;
    a.oy += dy;
    a.iy += dy;
    a.ch -= dy;
    a.cw = std::min({a.cw, width - a.ox, sw - a.ix});
    a.ch = std::min({a.ch, height - a.oy, sh - a.iy});
    bool empty = a.cw <= 0 || a.ch <= 0;
    if (empty || a.ox != in.ox || a.oy != in.oy || a.cw != in.cw || a.ch != in.ch) {
        TVO_LOG(DE_CAT, LOG4C_PRIORITY_ERROR,
                "PORT %d: area %d (%dx%d at %d,%d from %d,%d of %dx%d) %s the %dx%d output", port, k, in.cw, in.ch,
                in.ox, in.oy, in.ix, in.iy, in.w, in.h, empty ? "dropped: nothing of it fits" : "clipped to", width,
                height);
    }
    return !empty;
}

void VideoCompositor::ConfigureArea(int port, int mode, int k, const CompositingArea &a, int32_t P,
                                    std::vector<DMAParamsType> &out)
{
    const int32_t L = line_len;
    DMAParamsType t{};
    t.port = port;
    t.area_tag = a.area_tag;
    t.black_filler = a.bf == 1;
    t.src_offset = a.ix * 2 + P * a.iy;
    t.dst_offset = a.ox * 2 + L * a.oy;
    t.dma.acnt = (uint32_t)(a.cw * 2);
    t.dma.src_bidx = (a.w - a.cw) * 2;
    t.dma.src_vaddr = a.bf == 1 ? (uint32_t)(uintptr_t)black_virt : 0;
    t.dma.dst_vaddr = 0;
    if (a.bf == 1)
        t.dma.src_bidx = (width - a.cw) * 2;

    if (mode == 0) {
        t.dma.dst_bidx = (width - a.cw) * 2;
        t.dma.bcnt = (uint32_t)a.ch;
        TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "PORT %d:Area configure --> %d is_black_filler=%d\n", port, k, a.bf);
        TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "Inp:Area::w=%d h=%d cw:%d ch:%d, ix:%d iy:%d ox:%d oy:%d bf:%d", a.w,
                a.h, a.cw, a.ch, a.ix, a.iy, a.ox, a.oy, a.bf);
        TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "Out:Area::stride=%d from:%d skip:%d :: to:%d skip:%d lines:%d",
                t.dma.acnt, t.src_offset, t.dma.src_bidx, t.dst_offset, t.dma.dst_bidx, t.dma.bcnt);
        out.push_back(t);
        return;
    }

    int32_t second_field = P * (a.mpd + (a.h - a.mpd) / 2);
    DMAParamsType u = t;
    t.dma.bcnt = u.dma.bcnt = (uint32_t)(a.ch / 2);
    u.src_offset = t.src_offset + second_field;
    if (mode == 1) {
        /* each field writes every other output line */
        t.dma.dst_bidx = u.dma.dst_bidx = a.cw * 2 + (width - a.cw) * 4;
        u.dst_offset = t.dst_offset + L;
        TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "PORT %d:Area configure --> %d\n", port, k);
        TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "Area::w=%d h=%d cw:%d ch:%d, ix:%d iy:%d ox:%d oy:%d bf:%d mpd=%d\n",
                a.w, a.h, a.cw, a.ch, a.ix, a.iy, a.ox, a.oy, a.bf, a.mpd);
        TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "EVEN:Area::stride=%d from:%d skip:%d :: to:%d skip:%d lines:%d\n",
                t.dma.acnt, t.src_offset, t.dma.src_bidx, t.dst_offset, t.dma.dst_bidx, t.dma.bcnt);
        TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "StartY:%d stride:%d from:%d to:%d\n",
                a.mpd + (a.h - a.mpd) / 2, P, u.src_offset, u.dst_offset);
        TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "ODD:Area::stride=%d from:%d skip:%d :: to:%d skip:%d lines:%d\n",
                u.dma.acnt, u.src_offset, u.dma.src_bidx, u.dst_offset, u.dma.dst_bidx, u.dma.bcnt);
    } else {
        /* the second field goes below the first */
        t.dma.dst_bidx = u.dma.dst_bidx = (width - a.cw) * 2;
        u.dst_offset = t.dst_offset + a.ch * L / 2;
        TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "PORT %d:Area configure --> %d\n", port, k);
        TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "Area::w=%d h=%d cw:%d ch:%d, ix:%d iy:%d ox:%d oy:%d\n", a.w, a.h,
                a.cw, a.ch, a.ix, a.iy, a.ox, a.oy);
        TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "StartY:%d stride:%d from:%d to:%d\n",
                a.mpd + (a.h - a.mpd) / 2, P, u.src_offset, u.dst_offset);
    }
    out.push_back(t);
    out.push_back(u);
}

void VideoCompositor::ModifyCompositorPortParams(int port, const CompositingParamsType *params)
{
    RemovePortDMAs(port);
    int n = params->num_areas;
    if (n < 0 || n > TVO_MAX_COMPOSITING_AREAS) {
        TVO_LOG(DE_CAT, LOG4C_PRIORITY_ERROR, "PORT %d: %d areas in a compositing message, reading %d", port, n,
                n < 0 ? 0 : TVO_MAX_COMPOSITING_AREAS);
        n = n < 0 ? 0 : TVO_MAX_COMPOSITING_AREAS;
    }
    std::vector<CompositingArea> areas(params->areas, params->areas + n);
    bool under_everything = false;
    if (port == 0) {
        if (areas.empty()) {
            /* live off: nothing of port 0 to show; black the whole output beneath the
             * other port's areas */
            CompositingArea f{};
            f.w = f.cw = width;
            f.h = f.ch = height;
            f.bf = 1;
            areas.push_back(f);
            under_everything = true;
        } else {
            ComputeLeftOverAreas(port, areas);
        }
    }

    int mode = GetPortParams(port).interlace_mode;
    std::vector<DMAParamsType> created;
    for (size_t k = 0; k < areas.size(); k++) {
        CompositingArea a = areas[k];
        if (!ClipArea(port, (int)k, a))
            continue;
        int32_t P = a.bf ? line_len : params->line_length;
        int64_t sstride = a.bf ? (int64_t)width * 2 : (int64_t)a.w * 2;
        if (!fits_s16(sstride) || !fits_s16((int64_t)width * 4)) {
            TVO_LOG(DE_CAT, LOG4C_PRIORITY_ERROR, "PORT %d: area %d: line strides beyond the DMA's reach", port, (int)k);
            continue;
        }
        ConfigureArea(port, mode, (int)k, a, P, created);
    }
    if (under_everything)
        dma_params.insert(dma_params.begin(), created.begin(), created.end());
    else
        dma_params.insert(dma_params.end(), created.begin(), created.end());
    num_dmas += (int32_t)created.size();
    SortDMAs();
}

int VideoCompositor::SetupDMAParamsAddr(VideoBufferInfo *f0, VideoBufferInfo *f1, VideoBufferInfo *out)
{
    uint32_t base[2] = {0, 0};
    VideoBufferInfo *frames[2] = {f0, f1};
    for (int p = 0; p < 2; p++) {
        VideoBufferInfo *f = frames[p];
        if (!GetPortParams(p).enabled || !f || !f->buffer)
            continue;
        base[p] = (black_virt && f->buffer == black_virt) ? black_phys : DomxCore_mapUsrVirtualAddr2phy(f->buffer);
        if (!base[p])
            TVO_LOG(DE_CAT, LOG4C_PRIORITY_ERROR, "Port %d frame %p has no physical address: its areas are left out",
                    p, (void *)f->buffer);
    }
    uint32_t dst_base = out && out->buffer ? (uint32_t)CMEM_getPhys(out->buffer) : 0;
    if (!dst_base) {
        TVO_LOG(DE_CAT, LOG4C_PRIORITY_ERROR, "Output buffer %p has no physical address",
                out ? (void *)out->buffer : nullptr);
        return -1;
    }
    for (DMAParamsType &t : dma_params) {
        bool enabled = GetPortParams(t.port).enabled;
        t.dma.dst = dst_base + (uint32_t)t.dst_offset;
        if (t.black_filler) {
            t.dma.src = black_phys;
            t.run = enabled && black_phys != 0;
        } else if (t.port == 0 || t.port == 1) {
            t.dma.src = base[t.port] + (uint32_t)t.src_offset;
            t.run = base[t.port] != 0;
            if (t.port == 1)
                TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "P1: In %s: addr %x off %d \n", __func__, base[1],
                        t.src_offset);
            else
                TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "P0: In %s: addr %x off %d \n", __func__, base[0],
                        t.src_offset);
        } else {
            t.run = 0; /* a port without frames */
        }
    }
    return 0;
}

int VideoCompositor::TriggerDMA()
{
    TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "In %s: num DMAs = %d\n", __func__, num_dmas);
    int rc = 0;
    for (DMAParamsType &t : dma_params) {
        if (!t.run || (t.dma.acnt & 0xffff) == 0 || (t.dma.bcnt & 0xffff) == 0)
            continue;
        TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "src:%x off=%d dest:%x off=%d\t", t.dma.src, t.src_offset, t.dma.dst,
                t.dst_offset);
        TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "PORT:%d Area %d %d %d %d\n", t.port, t.dma.acnt, t.dma.bcnt,
                t.dma.src_bidx, t.dma.dst_bidx);
        if (dmaxfer_trigger_dma(dma_fd, &t.dma) == -1) {
            TVO_LOG(DE_CAT, LOG4C_PRIORITY_ERROR, "ERRORRRR> dmaxfer_trigger_dma FAILED\n");
            rc = -1;
            break;
        }
    }
    TVO_LOG(DE_CAT, LOG4C_PRIORITY_DEBUG, "Exiting %s\n", __func__);
    return rc;
}

int VideoCompositor::CompositeFrame(VideoBufferInfo *f0, VideoBufferInfo *f1, VideoBufferInfo *out)
{
    if (SetupDMAParamsAddr(f0, f1, out) != 0)
        return -1;
    return TriggerDMA();
}

void VideoCompositor::ResetCompositor()
{
    dma_params.clear();
    num_dmas = 0;
    for (auto &p : port_params)
        p.second = PortParams{0, 0};
}
