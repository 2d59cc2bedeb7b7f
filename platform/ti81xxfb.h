/* Region parameters of the graphics planes of the video processing subsystem's framebuffer
 * driver (/dev/fb0 ... /dev/fb2): the two driver requests beside the standard framebuffer
 * ones, with the 48-byte record they carry. Declared here for the simulated board; the
 * model in tvo_fbdev.cpp answers them. */
#ifndef TVO_TI81XXFB_H
#define TVO_TI81XXFB_H

#include <linux/ioctl.h>
#include <linux/types.h>

struct ti81xxfb_region_params {
    __u16 ridx;         /* region index (one region per plane) */
    __u16 pos_x;        /* position of the region on the output */
    __u16 pos_y;
    __u16 priority;
    __u32 firstregion;
    __u32 lastregion;
    __u32 scalaren;
    __u32 stencilingen;
    __u32 bben;         /* boundary box */
    __u32 transen;      /* transparency key */
    __u32 blendtype;    /* byte offset 32: TI81XXFB_BLENDING_* */
    __u32 transtype;
    __u32 blendalpha;   /* global alpha */
    __u32 bbalpha;
};

#define TI81XXFB_BLENDING_NO 0
#define TI81XXFB_BLENDING_GLOBAL 1
#define TI81XXFB_BLENDING_PALETTE 2
#define TI81XXFB_BLENDING_PIXEL 3 /* per-pixel alpha of ARGB pixels */

#define TIFB_SET_PARAMS _IOW('N', 2, struct ti81xxfb_region_params) /* 0x40304E02 */
#define TIFB_GET_PARAMS _IOR('N', 3, struct ti81xxfb_region_params) /* 0x80304E03 */

#ifdef __cplusplus
static_assert(sizeof(struct ti81xxfb_region_params) == 48, "record of the driver");
static_assert(TIFB_SET_PARAMS == 0x40304E02u, "request of the driver");
static_assert(TIFB_GET_PARAMS == 0x80304E03u, "request of the driver");
#endif

#endif
