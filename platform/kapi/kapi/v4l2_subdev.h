/* V4L2 subdevices of the kernel-API layer.
 *
 * A driver initialises its subdevice on its SPI device (v4l2_spi_subdev_init); the board's
 * capture driver (the /dev/video0 model, platform/tvo_vcap_dev.h) then asks that subdevice
 * for the standard on the SDI input (VIDIOC_QUERYSTD), as the capture driver of the board
 * kernel does, holding a reference on the subdevice's module for the call.
 * v4l2_device_unregister_subdev() withdraws it and waits for a call in progress. */
#ifndef KAPI_V4L2_SUBDEV_H
#define KAPI_V4L2_SUBDEV_H

#include <kapi/types.h>
#include <kapi/list.h>

KAPI_BEGIN_DECLS

struct v4l2_subdev;
struct v4l2_device;
struct spi_device;

struct v4l2_subdev_core_ops {
    int (*s_std)(struct v4l2_subdev *sd, u64 norm);
};

struct v4l2_subdev_video_ops {
    int (*querystd)(struct v4l2_subdev *sd, u64 *std);
    int (*s_stream)(struct v4l2_subdev *sd, int enable);
};

struct v4l2_subdev_ops {
    const struct v4l2_subdev_core_ops *core;
    const struct v4l2_subdev_video_ops *video;
};

#define V4L2_SUBDEV_FL_IS_I2C (1U << 0)
#define V4L2_SUBDEV_FL_IS_SPI (1U << 1)

struct v4l2_subdev {
    struct list_head list;
    struct module *owner;
    u32 flags;
    struct v4l2_device *v4l2_dev;
    const struct v4l2_subdev_ops *ops;
    char name[32];
    u32 grp_id;
    void *dev_priv;
    void *host_priv;
    int kapi_registered; /* the layer's: known to the capture driver */
};

void v4l2_subdev_init(struct v4l2_subdev *sd, const struct v4l2_subdev_ops *ops);
/* Also names the subdevice after the SPI driver and offers it to the capture driver. */
void v4l2_spi_subdev_init(struct v4l2_subdev *sd, struct spi_device *spi, const struct v4l2_subdev_ops *ops);
void v4l2_device_unregister_subdev(struct v4l2_subdev *sd);

static inline void v4l2_set_subdevdata(struct v4l2_subdev *sd, void *p)
{
    sd->dev_priv = p;
}

static inline void *v4l2_get_subdevdata(const struct v4l2_subdev *sd)
{
    return sd->dev_priv;
}

#define v4l2_subdev_call(sd, o, f, args...)                                                       \
    (!(sd) ? -19 /* ENODEV */                                                                     \
           : (((sd)->ops->o && (sd)->ops->o->f) ? (sd)->ops->o->f((sd), ##args) : -515 /* ENOIOCTLCMD */))

/* ---- the board's capture driver ---- */

/* Asks the subdevice offered for SPI device `spi_name` for the standard. 0 with *std set,
 * the subdevice's error, or -ENODEV when none is offered (or its module is going). */
int kapi_v4l2_querystd(const char *spi_name, u64 *std);
/* The same for the subdevice's s_std and s_stream. */
int kapi_v4l2_s_std(const char *spi_name, u64 std);
int kapi_v4l2_s_stream(const char *spi_name, int enable);

KAPI_END_DECLS

#endif
