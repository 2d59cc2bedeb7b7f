#ifndef _KAPI_MEDIA_V4L2_SUBDEV_H
#define _KAPI_MEDIA_V4L2_SUBDEV_H

#include <linux/types.h>
#include <linux/videodev2.h>
#include <kapi/v4l2_subdev.h>

#endif
