/* V4L2 subdevices of the kernel-API layer (kapi/v4l2_subdev.h). */
#include <kapi/v4l2_subdev.h>
#include <kapi/module.h>
#include <kapi/spi.h>

#include "tvo_vcap_dev.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

constexpr int kENOIOCTLCMD = 515;
/* The SPI device of the receiver whose standard the capture driver reports. */
constexpr const char *kCaptureSubdev = "sdirx";

struct Registry {
    std::mutex m;    /* the map */
    std::mutex call; /* held through a call into a subdevice; taken by unregister */
    std::map<std::string, struct v4l2_subdev *> by_spi;
    bool hooked = false;
};

Registry &reg()
{
    static Registry *r = new Registry;
    return *r;
}

int capture_querystd(uint64_t *id)
{
    u64 v = 0;
    int rc = kapi_v4l2_querystd(kCaptureSubdev, &v);
    if (rc == 0)
        *id = v;
    return rc;
}

} // namespace

extern "C" {

void v4l2_subdev_init(struct v4l2_subdev *sd, const struct v4l2_subdev_ops *ops)
{
    memset(sd, 0, sizeof *sd);
    INIT_LIST_HEAD(&sd->list);
    sd->ops = ops;
}

void v4l2_spi_subdev_init(struct v4l2_subdev *sd, struct spi_device *spi, const struct v4l2_subdev_ops *ops)
{
    v4l2_subdev_init(sd, ops);
    sd->flags |= V4L2_SUBDEV_FL_IS_SPI;
    struct spi_driver *drv = spi->kapi_driver;
    sd->owner = drv ? drv->driver.owner : nullptr;
    v4l2_set_subdevdata(sd, spi);
    spi_set_drvdata(spi, sd);
    snprintf(sd->name, sizeof sd->name, "%s", drv ? drv->driver.name : spi->modalias);
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.m);
    r.by_spi[spi->modalias] = sd;
    sd->kapi_registered = 1;
    if (!r.hooked) {
        r.hooked = true;
        tvo_vcap_set_std_query(capture_querystd);
    }
}

void v4l2_device_unregister_subdev(struct v4l2_subdev *sd)
{
    if (!sd || !sd->kapi_registered)
        return;
    Registry &r = reg();
    std::lock_guard<std::mutex> c(r.call); /* a query in progress ends first */
    std::lock_guard<std::mutex> g(r.m);
    for (auto it = r.by_spi.begin(); it != r.by_spi.end(); ++it)
        if (it->second == sd) {
            r.by_spi.erase(it);
            break;
        }
    sd->kapi_registered = 0;
}

} /* extern "C" */

namespace {

/* Calls `op` on the subdevice offered for `spi_name`, holding its module for the call. */
template <typename Op> int call_subdev(const char *spi_name, Op op)
{
    Registry &r = reg();
    std::lock_guard<std::mutex> c(r.call);
    struct v4l2_subdev *sd;
    {
        std::lock_guard<std::mutex> g(r.m);
        auto it = r.by_spi.find(spi_name ? spi_name : "");
        if (it == r.by_spi.end())
            return -ENODEV;
        sd = it->second;
    }
    if (!try_module_get(sd->owner))
        return -ENODEV;
    int rc = sd->ops ? op(sd) : -kENOIOCTLCMD;
    module_put(sd->owner);
    return rc;
}

} // namespace

extern "C" {

int kapi_v4l2_querystd(const char *spi_name, u64 *std)
{
    return call_subdev(spi_name, [&](struct v4l2_subdev *sd) {
        return sd->ops->video && sd->ops->video->querystd ? sd->ops->video->querystd(sd, std) : -kENOIOCTLCMD;
    });
}

int kapi_v4l2_s_std(const char *spi_name, u64 std)
{
    return call_subdev(spi_name, [&](struct v4l2_subdev *sd) {
        return sd->ops->core && sd->ops->core->s_std ? sd->ops->core->s_std(sd, std) : -kENOIOCTLCMD;
    });
}

int kapi_v4l2_s_stream(const char *spi_name, int enable)
{
    return call_subdev(spi_name, [&](struct v4l2_subdev *sd) {
        return sd->ops->video && sd->ops->video->s_stream ? sd->ops->video->s_stream(sd, enable) : -kENOIOCTLCMD;
    });
}

} /* extern "C" */
