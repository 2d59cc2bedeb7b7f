/* VideoCompositor: builds each output frame of the display controller by DMA.
 *
 * Per input port it keeps the rectangular areas of the port's last compositing message
 * (DisplayEngineMsgInterface kind 1) as DMA transfers from the port's frame into the
 * output frame; CompositeFrame() fills in the physical addresses and runs them one after
 * the other through /dev/dmaxfer0. The parts of the output that port 0's first area
 * leaves uncovered are filled from the black frame. Frames are YUYV, 2 bytes a pixel.
 *
 * Transfers run in list order, sorted by destination offset (equal: larger source offset
 * first, then creation order), so where areas overlap the later one is on top.
 * Used by the display controller thread only; no locks.
 *
 * Physical addresses: the output buffer and the black frame must be CMEM memory
 * (cmem.h); port frames are looked up with DomxCore_mapUsrVirtualAddr2phy (domx_core.h),
 * which knows every CMEM block and every buffer registered with tvo_phys_register_virt. */
#ifndef VIDEO_COMPOSITOR_H
#define VIDEO_COMPOSITOR_H

#include "dmaxfer_client.h"
#include "tvo_buf_records.h"
#include "tvo_display_msg.h"

#include <cstdint>
#include <map>
#include <vector>

class VideoCompositor {
public:
    typedef ::CompositingParamsType CompositingParamsType;

    struct PortParams {
        int32_t enabled;        /* 0 or 1 */
        int32_t interlace_mode; /* 0 progressive, 1 woven fields, 2 stacked fields */
    };

    struct DMAParamsType {
        int32_t src_offset; /* bytes into the port's frame */
        int32_t dst_offset; /* bytes into the output frame */
        int32_t port;
        int32_t area_tag;
        dmaxfer_copy_params dma; /* the record handed to the device */
        /* not part of the device record: */
        int32_t black_filler; /* 1: copied from the black frame */
        int32_t run;          /* set per frame: 0 when the port has no frame to copy from */
    };

    /* Opens the DMA device; a failed open is reported ("ERROR: Failed to open device
     * /dev/dmaxfer0") and every later copy fails. */
    VideoCompositor(int width, int height);
    ~VideoCompositor();
    VideoCompositor(const VideoCompositor &) = delete;
    VideoCompositor &operator=(const VideoCompositor &) = delete;

    void SetBlackFrameAddr(void *virt, uint32_t phys);
    /* Display message kind 0: switches a port on (its transfers come with the next kind-1
     * message) or off (its transfers go). Enabling an enabled port only stores the mode. */
    void TogglePortStatus(int port, int enable, int mode);
    /* Display message kind 1: rebuilds the port's transfers from the areas. Areas are
     * clipped to the output frame and to their source frame; at most 16 are read. A
     * port-0 message without areas blacks the whole output under the other port. */
    void ModifyCompositorPortParams(int port, const CompositingParamsType *params);
    /* SetupDMAParamsAddr then TriggerDMA. f1 may be null (port 1 without a frame: its
     * areas keep what the output buffer held). 0, or -1 when a copy failed or the output
     * has no physical address. */
    int CompositeFrame(VideoBufferInfo *f0, VideoBufferInfo *f1, VideoBufferInfo *out);
    int SetupDMAParamsAddr(VideoBufferInfo *f0, VideoBufferInfo *f1, VideoBufferInfo *out);
    int TriggerDMA();
    /* Display reset: no transfers, every port {0, 0}. */
    void ResetCompositor();

    int GetNumDMAs() const { return num_dmas; }
    const std::vector<DMAParamsType> &GetDMAParams() const { return dma_params; }
    PortParams GetPortParams(int port) const;
    int GetDeviceFd() const { return dma_fd; }
    int GetWidth() const { return width; }
    int GetHeight() const { return height; }

private:
    void RemovePortDMAs(int port);
    void ComputeLeftOverAreas(int port, std::vector<CompositingArea> &areas);
    bool ClipArea(int port, int k, CompositingArea &a);
    void ConfigureArea(int port, int mode, int k, const CompositingArea &a, int32_t src_line_len,
                       std::vector<DMAParamsType> &out);
    void SortDMAs();

    int32_t width;
    int32_t height;
    int32_t line_len; /* width x 2 */
    int dma_fd;
    int32_t num_dmas;
    std::vector<DMAParamsType> dma_params;
    std::map<int, PortParams> port_params;
    void *black_virt;
    uint32_t black_phys;
};

#endif
