#ifndef _KAPI_MEDIA_V4L2_DEVICE_H
#define _KAPI_MEDIA_V4L2_DEVICE_H

#include <media/v4l2-subdev.h>

#endif
